#version 330 core
// Restores the true colours of a disguised texture file: the disguise mixed the
// colours and then raised them to a power, so the power is undone first and
// then the mix. Alpha passes through.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform mat3 inverseMix;
uniform float inversePower;
out vec4 vColor;

void main()
{
    vec4 c = texture(inputTexture0, vUV);
    vec3 mixed = pow(max(c.rgb, vec3(0.0)), vec3(inversePower));
    vColor = vec4(clamp(inverseMix * mixed, 0.0, 1.0), c.a);
}
