#version 330 core
// The detail stage's recombination: a luminance split into three progressively
// smoother bands is rebuilt coarse to fine, each band difference amplified or
// flattened by a gain and an exponent that differ in shadows and highlights,
// then the black and white points roll off the ends.
in vec2 vUV;
uniform sampler2D tIm;   // luminance
uniform sampler2D tIm1;  // small band (least smoothed)
uniform sampler2D tIm2;  // medium band
uniform sampler2D tIm3;  // large band (most smoothed)
uniform vec3 sgain;      // gains (overall, shadow, highlight)
uniform vec3 mgain;
uniform vec3 lgain;
uniform vec4 sboost;     // exponents (overall, shadow, highlight), threshold of the power curve
uniform vec4 mboost;
uniform vec4 lboost;
uniform vec4 uMidxyKsKh; // large band's pivot x, pivot y, slope below, slope above
uniform vec4 uBWpoint;   // black point, black slope, white point, white slope
out float outC;

// A negative gain (a slider below -1) inverts the difference; the power keeps
// that sign instead of raising a negative base, which GLSL leaves undefined.
vec3 signedPow(vec3 x, vec3 p)
{
    return sign(x) * pow(abs(x), p);
}

float dadj(float value, float base, vec3 k, vec4 g, float gl)
{
    float d = value - base;
    float n = abs(d);
    float s = sign(d);
    vec3 nl = n * k;
    vec3 ng = signedPow(nl, g.xyz);
    vec3 nb = mix(ng, nl, smoothstep(0.0, g.w, n));
    // Tiny differences (noise) never grow: they tend to the smallest of the
    // power value, the linear value and the difference itself.
    vec3 r = mix(min(ng, min(nl, vec3(n))), nb, smoothstep(0.0, gl, n));
    float o = mix(r.y, r.x, smoothstep(0.1, 0.6, base));
    o = mix(o, r.z, smoothstep(0.4, 0.9, base));
    return o * s;
}

void main()
{
    float y = texture(tIm, vUV).r;
    float b1 = texture(tIm1, vUV).r;
    float b2 = texture(tIm2, vUV).r;
    float b3 = texture(tIm3, vUV).r;

    float dY = b3 - uMidxyKsKh.x;
    float k = mix(uMidxyKsKh.z, uMidxyKsKh.w, smoothstep(-0.05, 0.05, dY));
    float acc = uMidxyKsKh.y + k * dY;
    acc += dadj(b2, b3, lgain, lboost, 0.002);
    acc += dadj(b1, b2, mgain, mboost, 0.005);
    acc += dadj(y, b1, sgain, sboost, 0.01);

    float yb = acc - uBWpoint.x;
    yb = yb * mix(uBWpoint.y, 1.0, smoothstep(-0.02, 0.02, yb)) + uBWpoint.x;
    float yw = acc - uBWpoint.z;
    yw = yw * mix(1.0, uBWpoint.w, smoothstep(-0.02, 0.02, yw)) + uBWpoint.z;
    outC = acc < uBWpoint.x ? yb : (acc > uBWpoint.z ? yw : acc);
}
