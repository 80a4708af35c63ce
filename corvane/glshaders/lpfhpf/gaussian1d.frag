#version 330 core
// One direction of a separable Gaussian: radiusLen2 = (sigma, radius), offset = one
// input pixel along the direction.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 radiusLen2;
uniform vec2 offset;

void main()
{
    float k = -1.0 / (2.0 * radiusLen2.x * radiusLen2.x);
    vec4 sum = texture(inputTexture0, vUV);
    float total = 1.0;
    for (int i = 1; float(i) <= radiusLen2.y; ++i) {
        float fi = float(i);
        float w = exp(fi * fi * k);
        sum += w * (texture(inputTexture0, vUV + fi * offset) + texture(inputTexture0, vUV - fi * offset));
        total += 2.0 * w;
    }
    vColor = sum / total;
}
