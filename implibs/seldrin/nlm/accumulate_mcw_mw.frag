#version 330 core
// Adds (sum w v, sum w v^2, sum w, 0) of four shifted values, the weight limited by
// the local minimum patch distance.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inC1;
uniform sampler2D bluredDistDs2;
uniform sampler2D minDistDs;
uniform vec3 dxxyOffset;
uniform float minDistK;
uniform float hSigma;

void main()
{
    float lSigma = (texture(minDistDs, vtUV.zw).r + 0.0005) * minDistK;
    vec4 w = exp(-texture(bluredDistDs2, vtUV.zw) * 0.7071 / min(hSigma, lSigma));
    vec4 v;
    for (int k = 0; k < 4; ++k)
        v[k] = texture(inC1, vtUV.xy + vec2(dxxyOffset.y + float(k) * dxxyOffset.x, dxxyOffset.z)).r;
    vColor = vec4(dot(w, v), dot(w, v * v), w.x + w.y + w.z + w.w, 0.0);
}
