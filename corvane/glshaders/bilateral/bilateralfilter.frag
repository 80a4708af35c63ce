#version 330 core
// Bilateral filter: separable spatial kernel times a Gaussian of the colour distance
// to the centre. Alpha is set to 1.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform float rangeCons; // -0.5 / sigmaRange^2
uniform vec2 inPixelDxDy;
uniform int MSIZE;
uniform float kernel[35];

void main()
{
    vec3 c = texture(inputTexture0, vUV).rgb;
    int k = (MSIZE - 1) / 2;
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int j = -k; j <= k; ++j) {
        for (int i = -k; i <= k; ++i) {
            vec3 n = texture(inputTexture0, vUV + vec2(float(i), float(j)) * inPixelDxDy).rgb;
            vec3 d = n - c;
            float w = exp(rangeCons * dot(d, d)) * kernel[k + j] * kernel[k + i];
            sum += w * n;
            total += w;
        }
    }
    vColor = vec4(sum / total, 1.0);
}
