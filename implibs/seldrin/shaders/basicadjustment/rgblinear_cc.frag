#version 330 core
// Per-channel gain and offset, overflow pulled toward grey.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec3 uK;
uniform vec3 uB;

vec3 protectedClamp(vec3 rgb, float y)
{
    float m = max(max(rgb.r, rgb.g), rgb.b);
    float a = m > 1.0 ? clamp((m - 1.0) / (m - y), 0.0, 1.0) : 0.0;
    return mix(rgb, vec3(y), a);
}

void main()
{
    vec4 src = texture(inputTexture0, vUV);
    vec3 rgb = src.rgb * uK + uB;
    vColor = vec4(protectedClamp(rgb, dot(vec3(0.2126, 0.7152, 0.0722), rgb)), src.a);
}
