#version 330 core
// One direction of the combined maximum and minimum of the red channel: red keeps
// the maximum, green the minimum of the seeds (red on the first pass, the first
// pass's minimum on the second).
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 offset;
uniform int halfKernalSize;
uniform bool oneCh;

vec2 pairAt(vec2 uv)
{
    vec4 t = texture(inputTexture0, uv);
    return vec2(t.r, oneCh ? t.r : t.g);
}

void main()
{
    vec2 m = pairAt(vUV);
    for (int i = 1; i <= halfKernalSize; ++i) {
        vec2 a = pairAt(vUV + float(i) * offset);
        vec2 b = pairAt(vUV - float(i) * offset);
        m = vec2(max(m.x, max(a.x, b.x)), min(m.y, min(a.y, b.y)));
    }
    vColor = vec4(m, 0.0, 1.0);
}
