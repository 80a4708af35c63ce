#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    vec4 c = texture(inputTexture0, vUV);
    float y = dot(vec3(0.2126, 0.7152, 0.0722), c.rgb);
    float u = dot(vec3(-0.09991, -0.33609, 0.436), c.rgb);
    float v = dot(vec3(0.615, -0.55861, -0.05639), c.rgb);
    vColor = vec4(y, u + 0.5, v + 0.5, c.a);
}
