#version 330 core
// A linear gradient: 1 on the start side of the line y = slope x + b, falling
// smoothly to 0 at the parallel line through the end point, where the line's
// function reaches maxD (pixel units).
in vec2 vUV;
uniform float slope;
uniform float b;
uniform float maxD;
uniform float width;
uniform float height;
uniform bool selInvert;
out vec4 vColor;

void main()
{
    float rho = clamp((slope * vUV.x * width - vUV.y * height + b) / maxD, 0.0, 1.0);
    rho = rho * rho * (3.0 - 2.0 * rho);
    float v = selInvert ? rho : 1.0 - rho;
    vColor = vec4(v, 0.0, 0.0, 1.0);
}
