#version 330 core
// Adds a detail image stored around 0.5, shaped by gain and power and capped.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform sampler2D detailTexture;
uniform vec3 gainPowerMax;

void main()
{
    vec4 c = texture(inputTexture0, vUV);
    vec3 d = texture(detailTexture, vUV).rgb - 0.5;
    vec3 shaped = min(vec3(gainPowerMax.z), gainPowerMax.x * pow(abs(d), vec3(gainPowerMax.y)));
    vColor = vec4(c.rgb + sign(d) * shaped, c.a);
}
