#version 330 core
// Grey edge: per channel the squared gradient of the linearised image raised to
// norm / 2, for well-exposed pixels (mask in alpha).
in vec2 vUV;
out vec4 vColor;
uniform sampler2D uInRGB;
uniform vec2 inPixelDxDy;
uniform vec3 uInTNorm; // black level, white level, norm / 2

vec3 lin(vec2 d)
{
    return pow(max(texture(uInRGB, vUV + d * inPixelDxDy).rgb, 0.0), vec3(2.2));
}

void main()
{
    vec3 s = lin(vec2(0.0));
    vec3 sx = lin(vec2(2.0, 0.0));
    vec3 sy = lin(vec2(0.0, 2.0));
    vec3 sxy = lin(vec2(-1.0, -1.0));
    vec3 dx = sx - s, dy = sy - s, dxy = sxy - s;
    vec3 edge = dx * dx + dy * dy + 2.0 * dxy * dxy;
    float lo = min(s.r, min(s.g, s.b));
    vec3 m4 = max(max(s, sx), max(sy, sxy));
    float hi = max(m4.r, max(m4.g, m4.b));
    float mask = (lo > uInTNorm.x && hi < uInTNorm.y) ? 1.0 : 0.0;
    vColor = vec4(pow(edge, vec3(uInTNorm.z)) * mask, mask);
}
