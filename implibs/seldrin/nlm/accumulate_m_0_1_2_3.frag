#version 330 core
// Weighted sums of the shifted four-pixel patches.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inC1;
uniform sampler2D bluredDistDs2;
uniform sampler2D minDistDs;
uniform vec4 dxdyOffset; // one texel, first shift and vertical shift
uniform float minDistK;
uniform float hSigma;

// The four-pixel patch x, x + (1, 0), x + (0, 1), x - (1, 1) at shift k.
vec4 patchAt(float k)
{
    vec2 p = vtUV.xy + vec2(dxdyOffset.z + k * dxdyOffset.x, dxdyOffset.w);
    vec2 t = dxdyOffset.xy;
    return vec4(texture(inC1, p).r, texture(inC1, p + vec2(t.x, 0.0)).r, texture(inC1, p + vec2(0.0, t.y)).r,
                texture(inC1, p - t).r);
}

vec4 weights()
{
    float lSigma = (texture(minDistDs, vtUV.zw).r + 0.0005) * minDistK;
    return exp(-texture(bluredDistDs2, vtUV.zw) * 0.7071 / min(hSigma, lSigma));
}

void main()
{
    vec4 w = weights();
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 4; ++k) {
        vec4 v = patchAt(float(k));
        sum += w[k] * v;
    }
    vColor = sum;
}
