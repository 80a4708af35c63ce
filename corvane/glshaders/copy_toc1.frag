#version 330 core
// One channel of the input as grey: 0 red, 1 green, 2 blue, anything else alpha.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform int fromChannel;
out vec4 vColor;

void main()
{
    vec4 s = texture(inputTexture0, vUV);
    float v = fromChannel == 0 ? s.r : (fromChannel == 1 ? s.g : (fromChannel == 2 ? s.b : s.a));
    vColor = vec4(v, v, v, 1.0);
}
