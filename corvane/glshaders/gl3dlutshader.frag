#version 330 core
// The table's width runs along blue and its depth along red.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform sampler3D lookUpTableTexture;
uniform float scaleValue;
uniform float offsetValue;
out vec4 vColor;

void main()
{
    vec4 c = texture(inputTexture0, vUV);
    vec3 t = scaleValue * c.rgb + offsetValue;
    vColor = vec4(texture(lookUpTableTexture, vec3(t.b, t.g, t.r)).rgb, c.a);
}
