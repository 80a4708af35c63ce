#version 330 core
// Four-channel form of the displacement clamp: one factor per channel.
in vec2 vUV;
uniform sampler2D in_dx_x;
uniform sampler2D in_dy_y;
uniform float in_m;
out vec4 vColor;

void main()
{
    vec4 dx = texture(in_dx_x, vUV);
    vec4 dy = texture(in_dy_y, vUV);
    vec4 n = sqrt(dx * dx + dy * dy);
    vColor = mix(vec4(1.0), in_m / max(n, vec4(1e-30)), greaterThan(n, vec4(in_m)));
}
