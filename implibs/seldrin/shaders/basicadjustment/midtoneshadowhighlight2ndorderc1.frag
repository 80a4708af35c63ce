#version 330 core
// Second-order luma curve a*y^2 + b*y + c on the first channel, clamped to 0..1.
in vec2 vUV;
out float vColor;
uniform sampler2D inputTexture0;
uniform vec3 uABC;

void main()
{
    float y = texture(inputTexture0, vUV).r;
    vColor = clamp(uABC.x * y * y + uABC.y * y + uABC.z, 0.0, 1.0);
}
