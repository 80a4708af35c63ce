#version 330 core
// Structure tensor (Gx Gx, Gy Gy, Gx Gy) summed over the colour channels.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 uDxDy;

vec3 at(float dx, float dy)
{
    return texture(inputTexture0, vUV + vec2(dx, dy) * uDxDy).rgb;
}

void main()
{
    vec3 ul = at(-1.0, 1.0), u = at(0.0, 1.0), ur = at(1.0, 1.0);
    vec3 l = at(-1.0, 0.0), r = at(1.0, 0.0);
    vec3 bl = at(-1.0, -1.0), b = at(0.0, -1.0), br = at(1.0, -1.0);
    vec3 gx = (ur - ul + 2.0 * (r - l) + br - bl) / 4.0;
    vec3 gy = (ul - bl + 2.0 * (u - b) + ur - br) / 4.0;
    vColor = vec4(dot(gx, gx), dot(gy, gy), dot(gx, gy), 1.0);
}
