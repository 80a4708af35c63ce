#version 330 core
// Per-channel guided filter in one pass: every neighbour is weighted by its colour
// distance to the centre in the guide and by a spatial Gaussian. The sums start at -0.95 times
// the centre so that it keeps a net weight of 0.05.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D imInput;
uniform sampler2D imGuide;
uniform vec2 inPixelDxDy;
uniform vec2 sigmaIV; // -1/(6 sigma^2), eps^2
uniform vec2 radius;  // half-width in pixels, -1/(2 sigmaSpace^2)

void main()
{
    const float w0 = -0.95;
    vec4 p0 = texture(imInput, vUV);
    vec3 i0 = texture(imGuide, vUV).rgb;
    float sw = w0;
    vec3 sp = w0 * p0.rgb;
    vec3 spi = w0 * p0.rgb * i0;
    vec3 si = w0 * i0;
    vec3 sii = w0 * i0 * i0;
    int r = int(radius.x + 0.5);
    for (int j = -r; j <= r; ++j) {
        for (int i = -r; i <= r; ++i) {
            vec2 q = vUV + vec2(float(i), float(j)) * inPixelDxDy;
            float spatial = exp(float(i * i + j * j) * radius.y);
            vec3 p = texture(imInput, q).rgb;
            vec3 g = texture(imGuide, q).rgb;
            vec3 d = g - i0;
            float wt = exp(dot(d, d) * sigmaIV.x) * spatial;
            sw += wt;
            sp += wt * p;
            spi += wt * p * g;
            si += wt * g;
            sii += wt * g * g;
        }
    }
    vec3 mp = sp / sw;
    vec3 mi = si / sw;
    vec3 a = (spi / sw - mp * mi) / (sii / sw - mi * mi + sigmaIV.y);
    vec3 b = mp - a * mi;
    vColor = vec4(a * i0 + b, p0.a);
}
