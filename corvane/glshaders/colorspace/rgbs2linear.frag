#version 330 core
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    vec4 s = texture(inputTexture0, vUV);
    vec3 lin = s.rgb * 0.0773993808;
    vec3 curve = pow(s.rgb * 0.94786729857 + 0.05213270142, vec3(2.4));
    // Both branches are evaluated; values at or below the knee (negative ones
    // included) take the linear one.
    vColor = vec4(mix(curve, lin, lessThanEqual(s.rgb, vec3(0.04045))), s.a);
}
