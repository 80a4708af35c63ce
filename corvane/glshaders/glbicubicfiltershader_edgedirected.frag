#version 330 core
// Bicubic sampling at a position displaced along the local gradient, so that
// samples next to an edge come from further inside their own side.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform vec2 inOffsetXY1Pixel;
uniform vec2 uvLeftUpmatchOffset;
uniform vec2 uvLeftUpmatchScale;
uniform float infWidth;
uniform float infHeight;
uniform sampler2D in_dx_clamp_x;
uniform sampler2D in_dx_clamp_y;
out vec4 vColor;

float keys(float x)
{
    const float A = -0.75;
    x = abs(x);
    if (x < 1.0)
        return ((A + 2.0) * x - (A + 3.0)) * x * x + 1.0;
    if (x < 2.0)
        return ((A * x - 5.0 * A) * x + 8.0 * A) * x - 4.0 * A;
    return 0.0;
}

vec4 bicubic(vec2 u)
{
    float j = u.x * infWidth - 0.5;
    float i = u.y * infHeight - 0.5;
    // The base pixel truncates toward zero while the fraction is fract().
    vec2 base = vec2(float(int(j)), float(int(i)));
    float a = fract(j);
    float b = fract(i);
    vec2 centre = (base + 0.5) * inOffsetXY1Pixel;
    vec4 sum = vec4(0.0);
    for (int n = -1; n <= 2; ++n) {
        vec4 r = vec4(0.0);
        for (int m = -1; m <= 2; ++m)
            r += keys(float(m) - a) * texture(inputTexture0, centre + vec2(float(m), float(n)) * inOffsetXY1Pixel);
        sum += keys(float(n) - b) * r;
    }
    return sum;
}

void main()
{
    vec2 u = vUV * uvLeftUpmatchScale + uvLeftUpmatchOffset;
    // The displacement is read at the undisplaced position, in input pixels.
    u += vec2(texture(in_dx_clamp_x, u).r / infWidth, texture(in_dx_clamp_y, u).r / infHeight);
    vColor = bicubic(u);
}
