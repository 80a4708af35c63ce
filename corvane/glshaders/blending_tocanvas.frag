#version 330 core
in vec2 vUV;
uniform sampler2D tSrc;
uniform sampler2D tDst;
uniform float opacity;
out vec4 vColor;

void main()
{
    vec4 layer = texture(tSrc, vUV);
    vColor = mix(texture(tDst, vUV), layer, layer.a * opacity);
}
