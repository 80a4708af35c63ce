#version 330 core
// Weighted mean of the chroma with the centre pixel weighted by the largest patch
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
    vec3 rgb = texture(inRGB, vtUV.xy).rgb;
    vec2 c = vec2(dot(rgb, vec3(-0.09991, -0.33609, 0.436)), dot(rgb, vec3(0.615, -0.55861, -0.05639)));
    vec3 acc = texture(accYorUVW, vtUV.xy).rgb;
    float k = texture(maxW, vtUV.zw).r * centerW + 0.00001;
    vColor = vec4(mix((c * k + acc.xy) / (acc.z + k), c, mixOriginal), 0.0, 1.0);
}
