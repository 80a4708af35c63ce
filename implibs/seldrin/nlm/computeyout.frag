#version 330 core
// Weighted mean of the luma with the centre pixel weighted by the largest patch
// distance met times centerW.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inRGB;
uniform sampler2D accYorUVW;
uniform sampler2D maxW;
uniform float centerW;
uniform float mixOriginal;

void main()
{
    float c = dot(texture(inRGB, vtUV.xy).rgb, vec3(0.2126, 0.7152, 0.0722));
    vec2 acc = texture(accYorUVW, vtUV.xy).rg;
    float k = texture(maxW, vtUV.zw).r * centerW + 0.00001;
    vColor = vec4(mix((c * k + acc.x) / (acc.y + k), c, mixOriginal), 0.0, 0.0, 1.0);
}
