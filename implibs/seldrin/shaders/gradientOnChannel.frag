#version 330 core
// Sobel gradient of one colour channel: quantised direction in RG, magnitude in B.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 imageScale;

uniform int channel;

float at(float dx, float dy)
{
    return texture(inputTexture0, vUV + vec2(dx, dy) * imageScale)[channel];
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
