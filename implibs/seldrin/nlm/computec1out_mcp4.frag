#version 330 core
// Linear minimum-mean-square-error estimate of a four-pixel patch from its
// weighted mean and 4 by 4 covariance; component k estimates pixel k.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D minDistDs;
uniform sampler2D accM_0_1_2_3;
uniform sampler2D accC_00_01_02_03;
uniform sampler2D accC_11_12_13_22;
uniform sampler2D accC_23_33_W;
uniform sampler2D inC1;
uniform vec2 uDxDy;
uniform float minDistK;
uniform float gSigma;
uniform float mixOriginal;

void main()
{
    const float cw = 0.0001;
    vec2 p = vtUV.xy;
    vec4 c = vec4(texture(inC1, p).r, texture(inC1, p + vec2(uDxDy.x, 0.0)).r, texture(inC1, p + vec2(0.0, uDxDy.y)).r,
                  texture(inC1, p - uDxDy).r);
    vec4 c0 = texture(accC_00_01_02_03, p);
    vec4 c1 = texture(accC_11_12_13_22, p);
    vec4 c2 = texture(accC_23_33_W, p);
    float wsum = c2.z + cw;
    vec4 m = (texture(accM_0_1_2_3, p) + cw * c) / wsum;
    mat4 C = mat4(c0.x, c0.y, c0.z, c0.w,
                  c0.y, c1.x, c1.y, c1.z,
                  c0.z, c1.y, c1.w, c2.x,
                  c0.w, c1.z, c2.x, c2.y);
    C = (C + cw * outerProduct(c, c)) * (1.0 / wsum);
    mat4 r = C - outerProduct(m, m);
    for (int i = 0; i < 4; ++i)
        r[i][i] = max(r[i][i], 0.000001);
    float sigma = min(gSigma, (texture(minDistDs, vtUV.zw).r + 0.0005) * minDistK);
    vec4 est = clamp(m + r * inverse(r + sigma * sigma * mat4(1.0)) * (c - m), 0.0, 1.0);
    vColor = mix(est, c, mixOriginal);
}
