#version 330 core
// Running minimum of the box-filtered patch distances.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D newW;
uniform sampler2D minInW;

void main()
{
    vec4 n = texture(newW, vUV);
    vColor = vec4(min(texture(minInW, vUV).r, min(min(n.x, n.y), min(n.z, n.w))), 0.0, 0.0, 1.0);
}
