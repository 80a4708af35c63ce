#version 330 core
// 8 by 8 box mean of four distances with bilinear taps, written at reduced size.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 inputPixelDxDy;

void main()
{
    const float taps[4] = float[4](-3.5, -1.5, 0.5, 2.5);
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            sum += texture(inputTexture0, vtUV.zw + vec2(taps[i], taps[j]) * inputPixelDxDy);
    vColor = sum / float(4 * 4);
}
