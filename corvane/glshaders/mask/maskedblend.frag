#version 330 core
// tIn over tCanvas where tMask is.
in vec2 vUV;
uniform sampler2D tCanvas;
uniform sampler2D tIn;
uniform sampler2D tMask;
out vec4 vColor;

void main()
{
    vColor = mix(texture(tCanvas, vUV), texture(tIn, vUV), texture(tMask, vUV).r);
}
