#version 330 core
// The image moved by dxy (normalised coordinates).
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 dxy;

void main()
{
    vColor = texture(inputTexture0, vUV + dxy);
}
