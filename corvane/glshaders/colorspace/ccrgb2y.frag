#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
out float vColor;

void main()
{
    vColor = dot(vec3(0.2126, 0.7152, 0.0722), texture(inputTexture0, vUV).rgb);
}
