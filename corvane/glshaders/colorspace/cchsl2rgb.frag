#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

vec3 pureHue(float h)
{
    return clamp(abs(fract(h + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
}

void main()
{
    vec4 s = texture(inputTexture0, vUV);
    float c = (1.0 - abs(2.0 * s.b - 1.0)) * s.g;
    vColor = vec4(pureHue(s.r) * c + (s.b - c * 0.5), s.a);
}
