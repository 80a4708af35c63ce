#version 330 core
// Sobel gradient of the luma: quantised direction in RG (0, 0.5, 1), magnitude in B.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 imageScale;

float at(float dx, float dy)
{
    return dot(texture(inputTexture0, vUV + vec2(dx, dy) * imageScale).rgb, vec3(0.299, 0.587, 0.114));
}

void main()
{
    float gx = at(1.0, -1.0) + 2.0 * at(1.0, 0.0) + at(1.0, 1.0) - at(-1.0, -1.0) - 2.0 * at(-1.0, 0.0) - at(-1.0, 1.0);
    float gy = at(-1.0, 1.0) + 2.0 * at(0.0, 1.0) + at(1.0, 1.0) - at(-1.0, -1.0) - 2.0 * at(0.0, -1.0) - at(1.0, -1.0);
    vec2 g = vec2(gx, gy);
    float len = length(g);
    vec2 n = len > 0.0 ? g / len : vec2(0.0);
    // Each component of the direction quantised to -1, 0 or 1 (eight directions).
    vec2 q = sign(n) * floor(abs(n) + 0.617316);
    vColor = vec4((q + 1.0) / 2.0, len, 1.0);
}
