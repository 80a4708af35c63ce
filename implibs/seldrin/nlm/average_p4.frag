#version 330 core
// Each pixel's four patch estimates averaged: x at x, y at x - (1, 0), z at
// x - (0, 1), w at x + (1, 1).
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inP4;
uniform vec2 uDxy;

void main()
{
    float v = texture(inP4, vUV).x + texture(inP4, vUV - vec2(uDxy.x, 0.0)).y + texture(inP4, vUV - vec2(0.0, uDxy.y)).z
              + texture(inP4, vUV + uDxy).w;
    vColor = vec4(vec3(0.25 * v), 1.0);
}
