#version 330 core
// Paints uValue into the mask where the stroke's weight is.
in vec2 vUV;
uniform sampler2D tCanvas;
uniform sampler2D tStroke;
uniform float uValue;
out vec4 vColor;

void main()
{
    vColor = mix(texture(tCanvas, vUV), vec4(uValue), texture(tStroke, vUV).r);
}
