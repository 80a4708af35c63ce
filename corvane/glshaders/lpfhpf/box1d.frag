#version 330 core
// One direction of a box mean, read around the matching point of the source so the
// same pass can decimate.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform float radius;
uniform vec2 offset;

void main()
{
    vec4 sum = vec4(0.0);
    int r = int(radius + 0.5);
    for (int i = -r; i <= r; ++i)
        sum += texture(inputTexture0, vtUV.zw + float(i) * offset);
    vColor = sum / float(2 * r + 1);
}
