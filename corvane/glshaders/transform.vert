#version 330 core
// zw is the quad position moved by vTransform in clip coordinates (-1..1).
layout(location = 0) in vec3 vPosition;
uniform mat3 vTransform;
out vec4 vtUV;

void main()
{
    vec2 uv = vPosition.xy * 0.5 + 0.5;
    vec3 t = vTransform * vec3(vPosition.x, vPosition.y, 1.0);
    vtUV = vec4(uv, t.xy * 0.5 + 0.5);
    gl_Position = vec4(vPosition, 1.0);
}
