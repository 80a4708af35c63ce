#version 330 core
// 3x3 median per channel by forgetful selection: keep a group of 6 samples,
// drop its minimum and maximum and take the next sample in, until three remain.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;

void sort2(inout float a, inout float b)
{
    float t = a;
    a = min(t, b);
    b = max(t, b);
}

float sampleAt(int k)
{
    // Whole texels, read exactly; the window is clamped at the image's edges.
    ivec2 q = ivec2(gl_FragCoord.xy) + ivec2(k % 3 - 1, k / 3 - 1);
    q = clamp(q, ivec2(0), textureSize(inputTexture0, 0) - 1);
    return texelFetch(inputTexture0, q, 0).r;
}

void main()
{
    float w[6];
    for (int i = 0; i < 6; ++i)
        w[i] = sampleAt(i);
    int n = 6;
    for (int k = 6; k < 9; ++k) {
        // Minimum to w[0], maximum to w[n-1]; both leave the group.
        for (int i = 1; i < n; ++i)
            sort2(w[0], w[i]);
        for (int i = 1; i < n - 1; ++i)
            sort2(w[i], w[n - 1]);
        w[0] = sampleAt(k);
        n -= 1;
    }
    sort2(w[0], w[1]);
    sort2(w[1], w[2]);
    sort2(w[0], w[1]);
    float m = w[1];
    vColor = vec4(m, m, m, 1.0);
}
