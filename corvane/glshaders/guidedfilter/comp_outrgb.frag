#version 330 core
// Self-guided colour filter evaluated per full-resolution pixel:
// out = mu + (Sigma + diag(eps^2))^-1 Sigma (x - mu), statistics read bilinearly.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D tex_in;
uniform sampler2D tex_i;  // mean R, G, B
uniform sampler2D tex_c1; // mean RR, RG, RB, GG
uniform sampler2D tex_c2; // mean GB, BB
uniform vec3 epsSqr;

mat3 inverseSym(float rr, float rg, float rb, float gg, float gb, float bb)
{
    float crr = gg * bb - gb * gb;
    float crg = gb * rb - rg * bb;
    float crb = rg * gb - gg * rb;
    float cgg = rr * bb - rb * rb;
    float cgb = rb * rg - rr * gb;
    float cbb = rr * gg - rg * rg;
    float invD = 1.0 / (crr * rr + crg * rg + crb * rb);
    return mat3(crr, crg, crb, crg, cgg, cgb, crb, cgb, cbb) * invD;
}

void main()
{
    vec4 x = texture(tex_in, vUV);
    vec3 mu = texture(tex_i, vUV).rgb;
    vec4 c1 = texture(tex_c1, vUV);
    vec2 c2 = texture(tex_c2, vUV).xy;

    float srr = c1.x - mu.r * mu.r;
    float srg = c1.y - mu.r * mu.g;
    float srb = c1.z - mu.r * mu.b;
    float sgg = c1.w - mu.g * mu.g;
    float sgb = c2.x - mu.g * mu.b;
    float sbb = c2.y - mu.b * mu.b;
    mat3 sigma = mat3(srr, srg, srb, srg, sgg, sgb, srb, sgb, sbb);
    mat3 inv = inverseSym(srr + epsSqr.r, srg, srb, sgg + epsSqr.g, sgb, sbb + epsSqr.b);
    vColor = vec4(mu + inv * (sigma * (x.rgb - mu)), x.a);
}
