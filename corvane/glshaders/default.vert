#version 330 core
// The unit quad: positions in clip space, vUV runs 0..1 over the target.
layout(location = 0) in vec2 position;
out vec2 vUV;

void main()
{
    vUV = position * 0.5 + 0.5;
    gl_Position = vec4(position, 0.0, 1.0);
}
