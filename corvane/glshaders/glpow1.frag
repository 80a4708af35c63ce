#version 330 core
// Per-channel power, alpha included.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec4 power;

void main()
{
    vColor = pow(texture(inputTexture0, vUV), power);
}
