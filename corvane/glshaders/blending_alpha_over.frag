#version 330 core
// "Over" compositing; the small terms keep fully transparent pixels finite.
in vec2 vUV;
uniform sampler2D tSrc;
uniform sampler2D tDst;
uniform float opacity;
out vec4 vColor;

void main()
{
    vec4 src = texture(tSrc, vUV);
    vec4 dst = texture(tDst, vUV);
    float As = src.a * opacity;
    float Ao = mix(dst.a, 1.0, As);
    vec3 Co = mix(dst.rgb * (dst.a + 0.0001), src.rgb, As) / (Ao + 0.0001);
    vColor = vec4(Co, Ao);
}
