#version 330 core
// Running maximum of the box-filtered patch distances.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D newW;
uniform sampler2D maxInW;

void main()
{
    vec4 n = texture(newW, vUV);
    vColor = vec4(max(texture(maxInW, vUV).r, max(max(n.x, n.y), max(n.z, n.w))), 0.0, 0.0, 1.0);
}
