#version 330 core
// kx*x + ky*y + b in all four channels.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D tX;
uniform sampler2D tY;
uniform vec3 kXYB;

void main()
{
    vColor = kXYB.x * texture(tX, vUV) + kXYB.y * texture(tY, vUV) + kXYB.z;
}
