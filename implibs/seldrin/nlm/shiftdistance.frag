#version 330 core
// Squared RGB difference to the pixel shifted by four neighbouring horizontal
// shifts: dxxyOffset = (one texel, first shift, vertical shift) in texture units.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inRGB;
uniform vec3 dxxyOffset;

float dist(float k)
{
    vec3 d = texture(inRGB, vUV + vec2(dxxyOffset.y + k * dxxyOffset.x, dxxyOffset.z)).rgb - texture(inRGB, vUV).rgb;
    return dot(d, d);
}

void main()
{
    vColor = vec4(dist(0.0), dist(1.0), dist(2.0), dist(3.0));
}
