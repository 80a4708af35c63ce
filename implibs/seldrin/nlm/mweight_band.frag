#version 330 core
// The minimum patch distance sorted into four intensity bands (1.0 elsewhere):
// (0.05, r1], (r1, r2], (r2, r3], (r3, 0.95].
in vec2 vUV;
out vec4 vColor;
uniform sampler2D imageIn;
uniform sampler2D minVar;
uniform vec3 ranges;

float inBand(float v, float lo, float hi)
{
    return (v > lo && v <= hi) ? 1.0 : 0.0;
}

void main()
{
    float v = texture(imageIn, vUV).r;
    float d = texture(minVar, vUV).r;
    vec4 m = vec4(inBand(v, 0.05, ranges.x), inBand(v, ranges.x, ranges.y), inBand(v, ranges.y, ranges.z),
                  inBand(v, ranges.z, 0.95));
    vColor = mix(vec4(1.0), vec4(d), m);
}
