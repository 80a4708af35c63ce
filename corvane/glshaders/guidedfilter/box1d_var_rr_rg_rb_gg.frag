#version 330 core
// Horizontal pass of a decimating box statistic: the means of R*R, R*G, R*B and G*G over 2R+1 samples
// around the matching point of the full-resolution image.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform float radius;
uniform vec2 offset;

vec4 terms(vec2 q)
{
    vec3 c = texture(inputTexture0, q).rgb;
    return vec4(c.r * c.r, c.r * c.g, c.r * c.b, c.g * c.g);
}

void main()
{
    vec4 sum = vec4(0.0);
    int r = int(radius + 0.5);
    for (int i = -r; i <= r; ++i)
        sum += terms(vtUV.zw + float(i) * offset);
    vColor = sum / float(2 * r + 1);
}
