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
    vec3 t = pureHue(s.r) * s.g;
    vColor = vec4(t + (s.b - dot(vec3(0.2126, 0.7152, 0.0722), t)), s.a);
}
