#version 330 core
// Tone pre-adjustment: power, black and white, then the range of reference levels.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputImage;
uniform vec4 uBWPS;  // black, white, power, pre-scale

void main()
{
    float y = texture(inputImage, vUV).r;
    float o = (uBWPS.y - uBWPS.x) * pow(max(y, 0.0), uBWPS.z) + uBWPS.x;
    o = clamp(uBWPS.w * (o - 0.5) + 0.5, 0.0, 1.0);
    vColor = vec4(o, o, o, 1.0);
}
