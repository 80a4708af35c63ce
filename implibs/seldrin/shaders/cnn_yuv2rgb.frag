#version 330 core
// YUV (colour differences offset by 0.5) back to RGB; alpha unchanged.
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    vec4 c = texture(inputTexture0, vUV);
    float u = c.g - 0.5, v = c.b - 0.5;
    vColor = vec4(c.r + 1.140 * v, c.r - 0.395 * u - 0.581 * v, c.r + 2.032 * u, c.a);
}
