#version 330 core
// Guided coefficients of a one-channel guide: a = cov(I, p) / (var(I) + eps^2).
in vec2 vUV;
out vec4 vColor;
uniform sampler2D tII_I_IP_P;
uniform float epsSqr;

void main()
{
    vec4 s = texture(tII_I_IP_P, vUV);
    float cov = s.z - s.y * s.w;
    float var = s.x - s.y * s.y;
    float a = cov / (var + epsSqr);
    vColor = vec4(a, s.w - a * s.y, 0.0, 1.0);
}
