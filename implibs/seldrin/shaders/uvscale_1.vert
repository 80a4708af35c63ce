#version 330 core
// As uvscale.vert, with the position mapped to uv around 0.4995 instead of 0.5.
layout(location = 0) in vec3 vPosition;
uniform vec4 texXY0K;
out vec4 vtUV;

void main()
{
    vec2 uv = vPosition.xy * 0.5 + 0.4995;
    vtUV = vec4(uv, texXY0K.xy + texXY0K.zw * uv);
    gl_Position = vec4(vPosition, 1.0);
}
