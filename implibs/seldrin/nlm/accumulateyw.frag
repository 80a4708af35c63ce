#version 330 core
// Adds the luma of four shifted pixels weighted by their patch similarity:
// (sum w Y, sum w), blended additively.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inRGB;
uniform sampler2D bluredDistDs2;
uniform vec3 dxxyOffset;
uniform float sigma2Inverse;

vec3 shifted(float k)
{
    return texture(inRGB, vtUV.xy + vec2(dxxyOffset.y + k * dxxyOffset.x, dxxyOffset.z)).rgb;
}

void main()
{
    vec4 w = exp(-texture(bluredDistDs2, vtUV.zw) * sigma2Inverse);
    const vec3 k709 = vec3(0.2126, 0.7152, 0.0722);
    vec4 y = vec4(dot(shifted(0.0), k709), dot(shifted(1.0), k709), dot(shifted(2.0), k709), dot(shifted(3.0), k709));
    vColor = vec4(dot(w, y), w.x + w.y + w.z + w.w, 0.0, 0.0);
}
