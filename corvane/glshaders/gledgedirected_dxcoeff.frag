#version 330 core
// Displacement coefficient: minus sigma squared times the Laplacian over the
// squared gradient length.
in vec2 vUV;
uniform sampler2D inLapacian;
uniform sampler2D inGradient_x;
uniform sampler2D inGradient_y;
uniform float inSigma_sqr;
out vec4 vColor;

void main()
{
    vec3 L = texture(inLapacian, vUV).rgb;
    vec3 gx = texture(inGradient_x, vUV).rgb;
    vec3 gy = texture(inGradient_y, vUV).rgb;
    vColor = vec4(-inSigma_sqr * L / (gx * gx + gy * gy + 0.0000001), 1.0);
}
