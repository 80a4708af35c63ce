#version 330 core
// Adds the chroma of four shifted pixels weighted by their patch similarity:
// (sum w U, sum w V, sum w, 0), blended additively.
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

vec2 uv(vec3 c)
{
    return vec2(dot(c, vec3(-0.09991, -0.33609, 0.436)), dot(c, vec3(0.615, -0.55861, -0.05639)));
}

void main()
{
    vec4 w = exp(-texture(bluredDistDs2, vtUV.zw) * sigma2Inverse);
    vec2 s = w.x * uv(shifted(0.0)) + w.y * uv(shifted(1.0)) + w.z * uv(shifted(2.0)) + w.w * uv(shifted(3.0));
    vColor = vec4(s, w.x + w.y + w.z + w.w, 0.0);
}
