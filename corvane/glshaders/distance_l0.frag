#version 330 core
// Absolute difference of two images in all four channels.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inTex0;
uniform sampler2D inTex1;

void main()
{
    vColor = abs(texture(inTex0, vUV) - texture(inTex1, vUV));
}
