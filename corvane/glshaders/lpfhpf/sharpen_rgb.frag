#version 330 core
// Unsharp masking: detail above the threshold is shaped by a power and a gain.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D image;
uniform sampler2D imlpf;
uniform vec3 dPwrGainT; // power, gain, threshold

void main()
{
    vec4 c = texture(image, vUV);
    vec3 d = c.rgb - texture(imlpf, vUV).rgb;
    vec3 n = abs(d);
    vec3 boosted = c.rgb + sign(d) * pow(n, vec3(dPwrGainT.x)) * dPwrGainT.y;
    vec3 keep = step(vec3(dPwrGainT.z), n); // 1 where |d| >= threshold
    vColor = vec4(mix(c.rgb, boosted, keep), c.a);
}
