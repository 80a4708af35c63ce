#version 330 core
// Coefficients of the adaptive one-channel guided up-sampling. Window statistics are
// weighted by how close each neighbour's input value is to the centre's; the sums
// start at -0.9 times the centre so that it keeps a net weight of 0.1.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D imInput;
uniform sampler2D imGuide;
uniform vec2 inPixelDxDy;
uniform vec2 sigmaIV; // -1/(2 sigma^2), eps^2
uniform vec2 radius;  // window half-width in texture units

void main()
{
    const float w0 = -0.9;
    float vc = texture(imInput, vUV).r;
    float gc = texture(imGuide, vUV).r;
    float sw = w0;
    float sv = w0 * vc;
    float sg = w0 * gc;
    float svg = w0 * vc * gc;
    float sgg = w0 * gc * gc;
    // Half a step of slack keeps the float loops at 2r+1 taps despite rounding.
    vec2 lim = radius + 0.5 * inPixelDxDy;
    for (float y = -radius.y; y <= lim.y; y += inPixelDxDy.y) {
        for (float x = -radius.x; x <= lim.x; x += inPixelDxDy.x) {
            vec2 q = vUV + vec2(x, y);
            float v = texture(imInput, q).r;
            float g = texture(imGuide, q).r;
            float dv = v - vc;
            float wt = exp(dv * dv * sigmaIV.x);
            sw += wt;
            sv += wt * v;
            sg += wt * g;
            svg += wt * v * g;
            sgg += wt * g * g;
        }
    }
    float mv = sv / sw;
    float mg = sg / sw;
    float a = clamp((svg / sw - mv * mg) / (sgg / sw - mg * mg + sigmaIV.y), -4.0, 4.0);
    vColor = vec4(a, mv - a * mg, 0.0, 1.0);
}
