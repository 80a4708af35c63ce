#version 330 core
// One direction of the logarithmic-weight blur: the centre counts ten times, a pair
// at distance i with weight 1/ln(i * step).
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform float radius;
uniform vec2 offset;

void main()
{
    float stepLen = max(offset.x, offset.y);
    vec4 sum = 10.0 * texture(inputTexture0, vUV);
    float total = 10.0;
    int r = int(radius + 0.5);
    for (int i = 1; i <= r; ++i) {
        float fi = float(i);
        float w = 1.0 / log(fi * stepLen);
        sum += w * (texture(inputTexture0, vUV + fi * offset) + texture(inputTexture0, vUV - fi * offset));
        total += 2.0 * w;
    }
    vColor = sum / total;
}
