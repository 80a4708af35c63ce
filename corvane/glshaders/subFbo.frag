#version 330 core
// Colour difference of two images (optionally absolute); alpha from the first.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D A;
uniform sampler2D B;
uniform bool doabs;

void main()
{
    vec4 a = texture(A, vUV);
    vec3 d = a.rgb - texture(B, vUV).rgb;
    vColor = vec4(doabs ? abs(d) : d, a.a);
}
