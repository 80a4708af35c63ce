#version 330 core
// High-pass against the 5x5 Gaussian of gaussian5x5.frag, offset by 0.5.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 inPixelDxDy;
uniform float cOffset;
uniform float cWt;
uniform float dOffset;
uniform float dWt;
uniform float totalWt;

vec4 blur5x5()
{
    vec2 c = cOffset * inPixelDxDy;
    vec2 d = dOffset * inPixelDxDy;
    vec4 axis = texture(inputTexture0, vUV + vec2(c.x, 0.0)) + texture(inputTexture0, vUV - vec2(c.x, 0.0))
              + texture(inputTexture0, vUV + vec2(0.0, c.y)) + texture(inputTexture0, vUV - vec2(0.0, c.y));
    vec4 diag = texture(inputTexture0, vUV + d) + texture(inputTexture0, vUV - d)
              + texture(inputTexture0, vUV + vec2(d.x, -d.y)) + texture(inputTexture0, vUV + vec2(-d.x, d.y));
    return totalWt * (texture(inputTexture0, vUV) + cWt * axis + dWt * diag);
}

void main()
{
    vColor = clamp(texture(inputTexture0, vUV) - blur5x5() + 0.5, 0.0, 1.0);
}
