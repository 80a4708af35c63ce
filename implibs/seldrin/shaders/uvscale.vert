#version 330 core
// Passes whose input and output differ in size: zw maps each output pixel
// centre onto the other image (texXY0K = origin xy, scale zw).
layout(location = 0) in vec3 vPosition;
uniform vec4 texXY0K;
out vec4 vtUV;

void main()
{
    vec2 uv = vPosition.xy * 0.5 + 0.5;
    vtUV = vec4(uv, texXY0K.xy + texXY0K.zw * uv);
    gl_Position = vec4(vPosition, 1.0);
}
