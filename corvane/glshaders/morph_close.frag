#version 330 core
// Window maximum of the first channel; samples land on texel centres, so the
// linear filter returns exact texel values. Other channels pass through.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform float radius;
uniform vec2 offset;
out vec4 vColor;

void main()
{
    float v = -100000.0;
    for (float dy = -radius; dy <= radius; dy += 1.0)
        for (float dx = -radius; dx <= radius; dx += 1.0)
            v = max(v, texture(inputTexture0, vUV + vec2(dx, dy) * offset).r);
    vec4 centre = texture(inputTexture0, vUV);
    vColor = vec4(v, centre.gba);
}
