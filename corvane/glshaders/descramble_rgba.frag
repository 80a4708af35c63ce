#version 330 core
// Restores images stored channel-mixed and complemented; the rows are those of
// the inverse of the mixing table the CPU scrambler uses.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform bool invAlpha;
out vec4 vColor;

const vec3 kRow0 = vec3(0.0, 0.0, 1.0);
const vec3 kRow1 = vec3(1.0, 0.0, 0.0);
const vec3 kRow2 = vec3(0.0, 1.0, 0.0);

void main()
{
    vec4 s = clamp(texture(inputTexture0, vUV), 0.0, 1.0);
    vec3 m = vec3(1.0) - s.rgb;
    vColor = vec4(dot(kRow0, m), dot(kRow1, m), dot(kRow2, m), invAlpha ? 1.0 - s.a : s.a);
}
