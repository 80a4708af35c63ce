#version 330 core
// Collapse of a colour level from a luminance band: the colour is scaled to the new
// luminance and pulled towards grey where a channel would exceed 1.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inLaplacianY;
uniform sampler2D inImageDs2;

const vec3 kY = vec3(0.2126, 0.7152, 0.0722);

void main()
{
    float detail = texture(inLaplacianY, vtUV.xy).x - 0.5;
    vec4 c = texture(inImageDs2, vtUV.zw);
    float yIn = dot(c.rgb, kY);
    float yOut = yIn + detail;
    vec3 rgb = (max(yOut, 0.01) / max(yIn, 0.01)) * c.rgb;
    float maxV = max(rgb.r, max(rgb.g, rgb.b));
    float t = clamp((maxV - 1.0) / (maxV - yOut + 0.0001), 0.0, 1.0);
    vColor = vec4(rgb + t * (yOut - rgb), c.a);
}
