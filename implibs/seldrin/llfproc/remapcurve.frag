#version 330 core
// As remapcurvefbo.frag with the curve in a 1D texture.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputImage;
uniform sampler1D remapTex;
uniform vec4 refs;

void main()
{
    float y = texture(inputImage, vUV).r;
    vec4 diff = y - refs;
    vec4 ad = abs(diff);
    vec4 v = vec4(texture(remapTex, ad.x).r, texture(remapTex, ad.y).r, texture(remapTex, ad.z).r,
                  texture(remapTex, ad.w).r);
    vColor = 2.0 * sign(diff) * (v - 0.5) + 0.5;
}
