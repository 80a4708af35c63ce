#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform sampler2D inputTexture1;
uniform vec3 k0k1b;
out vec4 vColor;

void main()
{
    vec4 in0 = texture(inputTexture0, vUV);
    vec4 in1 = texture(inputTexture1, vUV);
    vColor = vec4(k0k1b.x * in0.rgb + k0k1b.y * in1.rgb + k0k1b.z, in0.a);
}
