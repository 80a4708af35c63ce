#version 330 core
// uOffsetK = (0.5 / N, (N - 1) / N) puts 0 and 1 on the centres of the first
// and last entries, so linear filtering never blends in the border.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform sampler1D lutC1;
uniform vec2 uOffsetK;
out float vColor;

void main()
{
    float v = texture(inputTexture0, vUV).r;
    vColor = texture(lutC1, v * uOffsetK.y + uOffsetK.x).r;
}
