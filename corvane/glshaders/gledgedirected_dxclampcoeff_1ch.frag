#version 330 core
// Factor that shortens the red displacement to at most in_m pixels.
in vec2 vUV;
uniform sampler2D in_dx_x;
uniform sampler2D in_dx_y;
uniform float in_m;
out vec4 vColor;

void main()
{
    float dx = texture(in_dx_x, vUV).r;
    float dy = texture(in_dx_y, vUV).r;
    float n = sqrt(dx * dx + dy * dy);
    float f = n > in_m ? in_m / n : 1.0;
    vColor = vec4(f, 0.0, 0.0, 1.0);
}
