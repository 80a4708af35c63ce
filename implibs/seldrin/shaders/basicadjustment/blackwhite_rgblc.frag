#version 330 core
// Black and white levels as a linear map of the colour, overflow pulled toward grey.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputImage;
uniform vec3 uBWA;
uniform vec3 uBWB;

vec3 protectedClamp(vec3 rgb, float y)
{
    float m = max(max(rgb.r, rgb.g), rgb.b);
    float a = m > 1.0 ? clamp((m - 1.0) / (m - y), 0.0, 1.0) : 0.0;
    return mix(rgb, vec3(y), a);
}

void main()
{
    vec3 rgb = uBWA * texture(inputImage, vUV).rgb + uBWB;
    vColor = vec4(protectedClamp(rgb, dot(vec3(0.2126, 0.7152, 0.0722), rgb)), 1.0);
}
