#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform sampler2D lookUpTableTexture;
uniform float scaleValue;
uniform float offsetValue;
out vec4 vColor;

void main()
{
    float v = texture(lookUpTableTexture, vec2(scaleValue * texture(inputTexture0, vUV).r + offsetValue, 0.5)).r;
    vColor = vec4(v, v, v, 1.0);
}
