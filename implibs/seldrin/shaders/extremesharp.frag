#version 330 core
// Every colour channel moved toward the nearer of its local maximum and minimum.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D origImage;
uniform sampler2D maxImage;
uniform sampler2D minImage;
uniform float gain;

void main()
{
    vec4 o = texture(origImage, vUV);
    vec3 maxE = (texture(maxImage, vUV).rgb - o.rgb) * gain;
    vec3 minE = (o.rgb - texture(minImage, vUV).rgb) * gain;
    vec3 e = mix(o.rgb - minE, o.rgb + maxE, vec3(lessThanEqual(maxE, minE)));
    vColor = vec4(e, o.a);
}
