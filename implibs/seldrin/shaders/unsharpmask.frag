#version 330 core
// Unsharp mask with a power on the edge: above the threshold band the edge is
// raised to the power (damping small edges for powers above 1), below it kept.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D origImage;
uniform sampler2D lpfImage;
uniform float power;
uniform float threshold;

vec3 sstep(float e0, float e1, vec3 x)
{
    if (e1 == e0)
        return step(vec3(e0), x);
    vec3 t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void main()
{
    vec4 o = texture(origImage, vUV);
    vec3 lpf = texture(lpfImage, vUV).rgb;
    vec3 edge = o.rgb - lpf;
    vec3 enh = sign(edge) * pow(abs(edge), vec3(power));
    enh = mix(edge, enh, sstep(0.5 * threshold, 1.5 * threshold, abs(edge)));
    vColor = vec4(clamp(lpf + enh, 0.0, 1.0), o.a);
}
