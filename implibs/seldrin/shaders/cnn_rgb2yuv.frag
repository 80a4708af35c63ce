#version 330 core
// RGB to YUV with the colour differences offset by 0.5; alpha unchanged.
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    vec4 c = texture(inputTexture0, vUV);
    float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    float u = dot(c.rgb, vec3(-0.147, -0.289, 0.436)) + 0.5;
    float v = dot(c.rgb, vec3(0.615, -0.515, -0.100)) + 0.5;
    vColor = vec4(y, u, v, c.a);
}
