#version 330 core
// The opacity travels as alpha so that fixed-function blending mixes.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform float opacity;
out vec4 vColor;

void main()
{
    vColor = clamp(vec4(texture(inputTexture0, vUV).rgb, opacity), 0.0, 1.0);
}
