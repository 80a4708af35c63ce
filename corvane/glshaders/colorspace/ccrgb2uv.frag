#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec2 vColor;

void main()
{
    vec3 c = texture(inputTexture0, vUV).rgb;
    vColor = vec2(dot(vec3(-0.09991, -0.33609, 0.436), c) + 0.5, dot(vec3(0.615, -0.55861, -0.05639), c) + 0.5);
}
