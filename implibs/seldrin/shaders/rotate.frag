#version 330 core
// Mirroring: 1 left-right, 2 top-bottom, 3 both (a half turn), anything else copies.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform float theta;

void main()
{
    vec2 uv = vUV;
    if (theta == 1.0 || theta == 3.0)
        uv.x = 1.0 - uv.x;
    if (theta == 2.0 || theta == 3.0)
        uv.y = 1.0 - uv.y;
    vColor = texture(inputTexture0, uv);
}
