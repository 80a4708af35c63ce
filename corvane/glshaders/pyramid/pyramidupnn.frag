#version 330 core
// Guided up-step: each new pixel takes the coarse candidate whose full-size
// neighbour is closest to it in colour.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D simplified;
uniform sampler2D image2x;
uniform vec4 uDxy; // full-size pixel step (xy), coarse candidate step (zw)

void main()
{
    vec4 c = texture(image2x, vtUV.xy);
    vec2 e = mod(vtUV.xy / uDxy.xy - 0.4999, 2.0);
    vec4 p0 = texture(simplified, vtUV.zw);
    vec4 p1 = texture(simplified, vtUV.zw + vec2(uDxy.z, 0.0));
    vec4 p2 = texture(simplified, vtUV.zw + vec2(0.0, uDxy.w));
    vec4 p3 = texture(simplified, vtUV.zw + uDxy.zw);
    vec2 dx = vec2(uDxy.x, 0.0);
    vec2 dy = vec2(0.0, uDxy.y);

    vec4 o = p0;
    if (e.x > 0.7 && e.y < 0.3) {
        float d0 = distance(c, texture(image2x, vtUV.xy - dx));
        float d1 = distance(c, texture(image2x, vtUV.xy + dx));
        o = (d0 < d1) ? p0 : p1;
    } else if (e.x < 0.3 && e.y > 0.7) {
        float d0 = distance(c, texture(image2x, vtUV.xy - dy));
        float d1 = distance(c, texture(image2x, vtUV.xy + dy));
        o = (d0 < d1) ? p0 : p2;
    } else if (e.x > 0.7 && e.y > 0.7) {
        float d0 = distance(c, texture(image2x, vtUV.xy - dx - dy));
        float d1 = distance(c, texture(image2x, vtUV.xy + dx - dy));
        float d2 = distance(c, texture(image2x, vtUV.xy - dx + dy));
        float d3 = distance(c, texture(image2x, vtUV.xy + dx + dy));
        o = p0;
        float best = d0;
        if (d1 < best) { best = d1; o = p1; }
        if (d2 < best) { best = d2; o = p2; }
        if (d3 < best) { best = d3; o = p3; }
    }
    vColor = o;
}
