#version 330 core
// Central difference along inXYOffset.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform vec2 inXYOffset;
out vec4 vColor;

void main()
{
    vec4 s1 = texture(inputTexture0, vUV + inXYOffset);
    vec4 s2 = texture(inputTexture0, vUV - inXYOffset);
    vColor = vec4((s1 - s2).rgb * 0.5, s1.a);
}
