#version 330 core
// Self-guided coefficients: a = var / (var + eps^2), b = mean - a * mean.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D ii_i;
uniform float epsSqr;

void main()
{
    vec2 s = texture(ii_i, vUV).xy;
    float var = s.x - s.y * s.y;
    float a = var / (var + epsSqr);
    vColor = vec4(a, s.y - a * s.y, 0.0, 1.0);
}
