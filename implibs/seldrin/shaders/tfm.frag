#version 330 core
// The flow: the eigenvector of the smoothed tensor's smaller eigenvalue, along
// the edges. Of the eigenvector's two forms the longer is taken: the first alone
// vanishes on vertical edges (no cross term, lambda equal to the vertical term).
in vec2 vUV;
out vec4 vColor;
uniform sampler2D img;

void main()
{
    vec3 g = texture(img, vUV).rgb;
    float lambda = 0.5 * (g.y + g.x - sqrt((g.y - g.x) * (g.y - g.x) + 4.0 * g.z * g.z));
    vec2 v = vec2(lambda - g.y, g.z);
    vec2 w = vec2(g.z, lambda - g.x);
    if (dot(w, w) > dot(v, v))
        v = w;
    if (v.x == 0.0 && v.y == 0.0)
        v = vec2(0.5, 0.5);
    vColor = vec4(normalize(v), 0.0, 1.0);
}
