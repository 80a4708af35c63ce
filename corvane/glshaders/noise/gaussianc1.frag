#version 330 core
// Uniform noise of width sigma from a hash of position and value: the same
// input at the same place always gets the same noise.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform float sigma;
out float outY;

float rand(vec2 p)
{
    return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}

void main()
{
    float v = texture(inputTexture0, vUV).r;
    outY = v + sigma * (rand(vUV + v) - 0.5);
}
