#version 330 core
// Luminance band image (Rec. 709 weights), offset by 0.5.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inImage;
uniform sampler2D inImageDs2;

void main()
{
    vec3 d = texture(inImage, vtUV.xy).rgb - texture(inImageDs2, vtUV.zw).rgb;
    float y = dot(d, vec3(0.2126, 0.7152, 0.0722)) + 0.5;
    vColor = vec4(y, y, y, 1.0);
}
