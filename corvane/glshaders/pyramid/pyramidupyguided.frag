#version 330 core
// Up-step of a colour image whose luminance comes from a full-size one-channel image.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D fullY;
uniform sampler2D inImageDs2;

const vec3 kY = vec3(0.2126, 0.7152, 0.0722);

void main()
{
    float yOut = texture(fullY, vtUV.xy).x;
    vec4 c = texture(inImageDs2, vtUV.zw);
    float yIn = dot(c.rgb, kY);
    vec3 rgb = ((yOut + 0.01) / (yIn + 0.01)) * c.rgb;

    float maxV = max(rgb.r, max(rgb.g, rgb.b));
    float t = (maxV > 1.0) ? clamp((maxV - 1.0) / (maxV - yOut), 0.0, 1.0) : 0.0;
    rgb = rgb + t * (yOut - rgb);

    float inM = max(c.r, max(c.g, c.b));
    float inm = min(c.r, min(c.g, c.b));
    float incl = (1.0 - smoothstep(0.0, 0.4, 1.0 - inM)) * (1.0 - smoothstep(0.0, 0.3, inM - inm));
    float k = 1.0 + 3.0 * smoothstep(1.0, 3.0, inM / (yOut + 0.01));
    k = 1.0 + incl * (k - 1.0);
    rgb = yOut + k * (rgb - yOut);
    vColor = vec4(rgb, c.a);
}
