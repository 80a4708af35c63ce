#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

// q.x is the largest component, min(q.w, q.y) the smallest, q.z the hue sector.
vec4 hueOrder(vec3 c)
{
    vec4 p = c.g < c.b ? vec4(c.b, c.g, -1.0, 2.0 / 3.0) : vec4(c.g, c.b, 0.0, -1.0 / 3.0);
    return c.r < p.x ? vec4(p.x, p.y, p.w, c.r) : vec4(c.r, p.y, p.z, p.x);
}

void main()
{
    vec4 s = texture(inputTexture0, vUV);
    vec4 q = hueOrder(s.rgb);
    float d = q.x - min(q.w, q.y);
    float h = abs(q.z + (q.w - q.y) / (6.0 * d + 1e-5));
    vColor = vec4(h, d / (q.x + 1e-5), q.x, s.a);
}
