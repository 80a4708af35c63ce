#version 330 core
// Cross bilateral filter: spatial Gaussian times a Gaussian of the guide's colour
// distance. The sums start at -0.95 times the centre so the centre keeps only a small
// net weight and isolated pixels are pulled towards their like neighbours.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D imInput;
uniform sampler2D imGuide;
uniform vec2 inPixelDxDy;
uniform vec3 sigmaVSR; // -1/(6 sigmaRange^2), -1/(2 sigmaSpace^2), radius

void main()
{
    vec4 p0 = texture(imInput, vUV);
    vec3 g0 = texture(imGuide, vUV).rgb;
    vec3 sum = -0.95 * p0.rgb;
    float total = -0.95;
    int r = int(sigmaVSR.z + 0.5);
    for (int j = -r; j <= r; ++j) {
        for (int i = -r; i <= r; ++i) {
            vec2 o = vec2(float(i), float(j)) * inPixelDxDy;
            vec3 dg = texture(imGuide, vUV + o).rgb - g0;
            float wt = exp(dot(dg, dg) * sigmaVSR.x) * exp(float(i * i + j * j) * sigmaVSR.y);
            sum += wt * texture(imInput, vUV + o).rgb;
            total += wt;
        }
    }
    vColor = vec4(sum / total, p0.a);
}
