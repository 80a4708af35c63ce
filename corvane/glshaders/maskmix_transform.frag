#version 330 core
// As maskmix.frag, with the mask placed like the layer.
in vec4 vtUV;
uniform sampler2D canvasTexture;
uniform sampler2D imageTexture;
uniform sampler2D maskTexture;
uniform bool maskAsAlpha;
out vec4 vColor;

void main()
{
    vec4 dst = texture(canvasTexture, vtUV.xy);
    vec4 src = texture(imageTexture, vtUV.xy);
    float sA = texture(maskTexture, vtUV.zw).r * src.a;
    vColor = vec4(mix(dst.rgb, src.rgb, sA), maskAsAlpha ? sA : dst.a);
}
