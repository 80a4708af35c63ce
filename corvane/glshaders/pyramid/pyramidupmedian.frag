#version 330 core
// Guided up-step: each new pixel keeps its full-size value clamped into the range
// of the coarse candidates around it.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D simplified;
uniform sampler2D image2x;
uniform vec4 uDxy; // full-size pixel step (xy), coarse candidate step (zw)

void sort2(inout vec4 a, inout vec4 b)
{
    vec4 t = a;
    a = min(t, b);
    b = max(t, b);
}

void main()
{
    vec4 c = texture(image2x, vtUV.xy);
    vec2 e = mod(vtUV.xy / uDxy.xy - 0.4999, 2.0);
    vec4 p0 = texture(simplified, vtUV.zw);
    vec4 p1 = texture(simplified, vtUV.zw + vec2(uDxy.z, 0.0));
    vec4 p2 = texture(simplified, vtUV.zw + vec2(0.0, uDxy.w));
    vec4 p3 = texture(simplified, vtUV.zw + uDxy.zw);

    vec4 o = p0;
    if (e.x > 0.7 && e.y < 0.3) {
        o = clamp(c, min(p0, p1), max(p0, p1));
    } else if (e.x < 0.3 && e.y > 0.7) {
        o = clamp(c, min(p0, p2), max(p0, p2));
    } else if (e.x > 0.7 && e.y > 0.7) {
        // Sort the four candidates per channel; clamp between the middle two.
        sort2(p0, p1);
        sort2(p2, p3);
        sort2(p0, p2);
        sort2(p1, p3);
        sort2(p1, p2);
        o = clamp(c, p1, p2);
    }
    vColor = o;
}
