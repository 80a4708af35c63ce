#version 330 core
// One Van Cittert step against a 5x5 Gaussian blur: x + K (b - H x), with H the
// nine-tap bilinear form of the blur.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputY;
uniform sampler2D bluredY;
uniform vec2 inPixelDxDy;
uniform float cOffset;
uniform float cWt;
uniform float dOffset;
uniform float dWt;
uniform float totalWt;
uniform float K;

void main()
{
    vec2 c = cOffset * inPixelDxDy;
    vec2 d = dOffset * inPixelDxDy;
    float x = texture(inputY, vUV).r;
    float axis = texture(inputY, vUV + vec2(c.x, 0.0)).r + texture(inputY, vUV - vec2(c.x, 0.0)).r
               + texture(inputY, vUV + vec2(0.0, c.y)).r + texture(inputY, vUV - vec2(0.0, c.y)).r;
    float diag = texture(inputY, vUV + d).r + texture(inputY, vUV - d).r
               + texture(inputY, vUV + vec2(d.x, -d.y)).r + texture(inputY, vUV + vec2(-d.x, d.y)).r;
    float hx = totalWt * (x + cWt * axis + dWt * diag);
    float o = x + K * (texture(bluredY, vUV).r - hx);
    vColor = vec4(o, o, o, 1.0);
}
