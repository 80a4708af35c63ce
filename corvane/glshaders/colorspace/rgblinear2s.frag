#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    vec4 l = texture(inputTexture0, vUV);
    vec3 lin = l.rgb * 12.92;
    vec3 curve = 1.055 * pow(l.rgb, vec3(0.41666666666)) - 0.055;
    vColor = vec4(mix(curve, lin, lessThanEqual(l.rgb, vec3(0.0031308))), l.a);
}
