#version 330 core
// k*x + b with a gain and an offset per channel, alpha included.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec4 uKRGBA;
uniform vec4 uBRGBA;

void main()
{
    vColor = texture(inputTexture0, vUV) * uKRGBA + uBRGBA;
}
