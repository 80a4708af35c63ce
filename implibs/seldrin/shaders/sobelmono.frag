#version 330 core
// Sobel magnitude of the luma, mapped by smoothstep(threshold, 1), in R, G and B.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 imageScale;

uniform float threshold;

// Meeting or crossed edges make a step at the first edge.
vec3 sstep(float e0, float e1, vec3 x)
{
    if (e1 <= e0)
        return step(vec3(e0), x);
    return smoothstep(vec3(e0), vec3(e1), x);
}

float at(float dx, float dy)
{
    return dot(texture(inputTexture0, vUV + vec2(dx, dy) * imageScale).rgb, vec3(0.299, 0.587, 0.114));
}

void main()
{
    float gx = at(1.0, -1.0) + 2.0 * at(1.0, 0.0) + at(1.0, 1.0) - at(-1.0, -1.0) - 2.0 * at(-1.0, 0.0) - at(-1.0, 1.0);
    float gy = at(-1.0, 1.0) + 2.0 * at(0.0, 1.0) + at(1.0, 1.0) - at(-1.0, -1.0) - 2.0 * at(0.0, -1.0) - at(1.0, -1.0);
    vColor = vec4(sstep(threshold, 1.0, vec3(sqrt(gx * gx + gy * gy))), 1.0);
}
