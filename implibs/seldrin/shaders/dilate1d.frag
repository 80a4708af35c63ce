#version 330 core
// One direction of a square-window maximum: every channel over the texel and
// halfKernalSize texels on either side along offset.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 offset;
uniform int halfKernalSize;

void main()
{
    vec4 m = texture(inputTexture0, vUV);
    for (int i = 1; i <= halfKernalSize; ++i) {
        m = max(m, texture(inputTexture0, vUV + float(i) * offset));
        m = max(m, texture(inputTexture0, vUV - float(i) * offset));
    }
    vColor = m;
}
