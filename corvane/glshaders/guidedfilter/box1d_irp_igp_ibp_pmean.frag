#version 330 core
// Horizontal pass of a decimating box statistic: the means of R*p, G*p, B*p and p (colour guide, one-channel input) over 2R+1 samples
// around the matching point of the full-resolution image.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D tInput; // p
uniform sampler2D tGuide; // I
uniform float radius;
uniform vec2 offset;

vec4 terms(vec2 q)
{
    float p = texture(tInput, q).r;
    vec3 c = texture(tGuide, q).rgb;
    return vec4(c * p, p);
}

void main()
{
    vec4 sum = vec4(0.0);
    int r = int(radius + 0.5);
    for (int i = -r; i <= r; ++i)
        sum += terms(vtUV.zw + float(i) * offset);
    vColor = sum / float(2 * r + 1);
}
