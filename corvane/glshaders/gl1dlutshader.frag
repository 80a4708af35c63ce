#version 330 core
// One tone curve (the table's red) applied to red, green and blue alike.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform sampler2D lookUpTableTexture;
uniform float scaleValue;
uniform float offsetValue;
out vec4 vColor;

void main()
{
    vec4 c = texture(inputTexture0, vUV);
    float r = texture(lookUpTableTexture, vec2(scaleValue * c.r + offsetValue, 0.5)).r;
    float g = texture(lookUpTableTexture, vec2(scaleValue * c.g + offsetValue, 0.5)).r;
    float b = texture(lookUpTableTexture, vec2(scaleValue * c.b + offsetValue, 0.5)).r;
    vColor = vec4(r, g, b, c.a);
}
