#version 330 core
// Per channel: an edge pixel stays when its 3x3 neighbourhood (itself included)
// sums to at least 1.5.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 imageScale;

void main()
{
    vec3 sum = vec3(0.0);
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            sum += texture(inputTexture0, vUV + vec2(i, j) * imageScale).rgb;
    vec3 c = texture(inputTexture0, vUV).rgb;
    vColor = vec4(step(0.01, c) * step(1.5, sum), 1.0);
}
