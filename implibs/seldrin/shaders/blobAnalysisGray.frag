#version 330 core
// The red channel's edge pixels kept when their 3x3 neighbourhood (itself
// included) sums to at least 1.5; written to R, G and B.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 imageScale;

void main()
{
    float sum = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            sum += texture(inputTexture0, vUV + vec2(i, j) * imageScale).r;
    float c = texture(inputTexture0, vUV).r;
    vColor = vec4(vec3(step(0.01, c) * step(1.5, sum)), 1.0);
}
