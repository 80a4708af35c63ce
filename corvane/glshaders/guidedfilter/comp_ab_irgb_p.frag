#version 330 core
// Coefficients of the colour-guided filter: a = (Sigma + eps^2 I)^-1 cov(I, p),
// b = mean(p) - a . mean(I), from the box statistics on the reduced grid.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D tex_i;   // mean R, G, B
uniform sampler2D tex_ic1; // mean RR, RG, RB, GG
uniform sampler2D tex_ic2; // mean GB, BB
uniform sampler2D tex_ipm; // mean Rp, Gp, Bp, p
uniform float epsilonSqr;

void main()
{
    vec3 mu = texture(tex_i, vUV).rgb;
    vec4 c1 = texture(tex_ic1, vUV);
    vec2 c2 = texture(tex_ic2, vUV).xy;
    vec4 ip = texture(tex_ipm, vUV);

    float srr = c1.x - mu.r * mu.r + epsilonSqr;
    float srg = c1.y - mu.r * mu.g;
    float srb = c1.z - mu.r * mu.b;
    float sgg = c1.w - mu.g * mu.g + epsilonSqr;
    float sgb = c2.x - mu.g * mu.b;
    float sbb = c2.y - mu.b * mu.b + epsilonSqr;

    float crr = sgg * sbb - sgb * sgb;
    float crg = sgb * srb - srg * sbb;
    float crb = srg * sgb - sgg * srb;
    float cgg = srr * sbb - srb * srb;
    float cgb = srb * srg - srr * sgb;
    float cbb = srr * sgg - srg * srg;
    float invD = 1.0 / (crr * srr + crg * srg + crb * srb);
    mat3 inv = mat3(crr, crg, crb,
                    crg, cgg, cgb,
                    crb, cgb, cbb) * invD;

    vec3 cov = ip.xyz - ip.w * mu;
    vec3 a = inv * cov;
    vColor = vec4(a, ip.w - dot(a, mu));
}
