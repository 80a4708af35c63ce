#version 330 core
// Details added back onto a modified base, their gain growing with the square root
// of how much the base was brightened (never below dGain). The original base is
// the image less its details.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D baseOrig;
uniform sampler2D baseMod;
uniform sampler2D details;
uniform float dGain;

void main()
{
    vec4 o = texture(baseOrig, vUV);
    vec3 m = texture(baseMod, vUV).rgb;
    vec3 d = texture(details, vUV).rgb;
    vec3 base = o.rgb - (d - 0.5);
    vec3 k = dGain * max(vec3(1.0), sqrt((m + 0.01) / (base + 0.01)));
    vColor = vec4(m + k * (d - 0.5), o.a);
}
