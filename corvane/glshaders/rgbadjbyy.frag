#version 330 core
// A colour image rebuilt around an adjusted luma: scaled to the new luma, with the
// saturation that darkening would wash out given back, overflow pulled toward grey.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputRGBA;
uniform sampler2D adjustedY;
uniform float satAlpha;
uniform bool satComp;

void main()
{
    vec4 src = texture(inputRGBA, vUV);
    float yOut = clamp(texture(adjustedY, vUV).r, 0.0, 1.0);
    float yIn = dot(vec3(0.299, 0.518, 0.183), src.rgb);
    float gain = (yOut + 0.01) / (yIn + 0.01);
    vec3 rgb = gain * src.rgb;
    float gL = clamp(gain, 0.25, 1.0);
    float k = satComp ? satAlpha / gL : satAlpha;
    rgb = mix(vec3(yOut), rgb, k);
    float m = max(max(rgb.r, rgb.g), rgb.b);
    float a = m > 1.0 ? clamp((m - 1.0) / (m - yOut), 0.0, 1.0) : 0.0;
    vColor = vec4(mix(rgb, vec3(yOut), a), src.a);
}
