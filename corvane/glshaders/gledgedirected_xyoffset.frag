#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform vec2 inXYOffset;
uniform float inScale;
out vec4 vColor;

void main()
{
    vec4 s = texture(inputTexture0, vUV + inXYOffset);
    vColor = vec4(inScale * s.rgb, s.a);
}
