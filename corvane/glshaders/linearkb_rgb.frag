#version 330 core
// k*x + b on the colour channels; alpha passes.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 uKB;

void main()
{
    vec4 c = texture(inputTexture0, vUV);
    vColor = vec4(c.rgb * uKB.x + uKB.y, c.a);
}
