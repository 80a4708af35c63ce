#version 330 core
// Absolute difference of one channel to the pixel shifted by four neighbouring
// horizontal shifts (dxxyOffset as in shiftdistance.frag).
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inC1;
uniform vec3 dxxyOffset;

float dist(float k)
{
    return abs(texture(inC1, vUV + vec2(dxxyOffset.y + k * dxxyOffset.x, dxxyOffset.z)).r - texture(inC1, vUV).r);
}

void main()
{
    vColor = vec4(dist(0.0), dist(1.0), dist(2.0), dist(3.0));
}
