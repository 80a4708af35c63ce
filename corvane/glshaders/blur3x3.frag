#version 330 core
// Four bilinear taps: with offsets of about 2/3 texel each tap averages a 2x2
// neighbourhood, so the four of them cover 3x3 texels.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform float pixelStepx;
uniform float pixelStepy;
out vec4 vColor;

void main()
{
    vec4 s = texture(inputTexture0, vUV + vec2(-pixelStepx, -pixelStepy))
           + texture(inputTexture0, vUV + vec2( pixelStepx, -pixelStepy))
           + texture(inputTexture0, vUV + vec2(-pixelStepx,  pixelStepy))
           + texture(inputTexture0, vUV + vec2( pixelStepx,  pixelStepy));
    vColor = s * 0.25;
}
