#version 330 core
// Vignette: a superellipse distance from the centre, in image coordinates, blends
// the colour toward the vignette colour between amin and amax.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 toFullOffset;
uniform vec2 toFullScale;
uniform vec2 fullCenter;
uniform float amount;
uniform vec4 selectedColor;
uniform float vpower;
uniform float amin;
uniform float amax;

float sstep(float e0, float e1, float x)
{
    if (e1 == e0)
        return x < e0 ? 0.0 : 1.0;
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void main()
{
    vec4 src = texture(inputTexture0, vUV);
    vec2 q = vUV * toFullScale + toFullOffset;
    vec2 a = abs(q - fullCenter);
    float d = pow(pow(a.x, vpower) + pow(a.y, vpower), 1.0 / vpower);
    float v = smoothstep(0.0, 1.0, sstep(amin, amax, d));
    vColor = vec4(mix(src.rgb, selectedColor.rgb, amount * v), src.a);
}
