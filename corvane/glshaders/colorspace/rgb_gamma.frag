#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform float uGamma; // the reciprocal of the gamma
out vec4 vColor;

void main()
{
    vec4 s = texture(inputTexture0, vUV);
    vColor = vec4(pow(s.rgb, vec3(uGamma)), s.a);
}
