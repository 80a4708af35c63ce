#version 330 core
// The unit quad: positions in clip space, vUV runs 0..1 over the target.
layout(location = 0) in vec3 vPosition;
out vec2 vUV;

void main()
{
    vUV = vPosition.xy * 0.5 + 0.5;
    gl_Position = vec4(vPosition, 1.0);
}
