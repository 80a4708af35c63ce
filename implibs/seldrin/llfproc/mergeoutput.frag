#version 330 core
// The remapped detail of the reference levels around the pixel's Gaussian value,
// weighted by hat functions one reference spacing wide; added to the band by
// additive blending.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D gauss;
uniform sampler2D remap;
uniform vec4 refs;
uniform float stepInv;

void main()
{
    float g = texture(gauss, vUV).r;
    vec4 w = 1.0 - min(abs(g - refs) * stepInv, 1.0);
    float ao = dot(texture(remap, vUV) - 0.5, w);
    vColor = vec4(ao, ao, ao, dot(w, vec4(1.0)));
}
