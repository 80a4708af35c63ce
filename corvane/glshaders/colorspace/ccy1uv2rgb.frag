#version 330 core
in vec2 vUV;
uniform sampler2D inputY;
uniform sampler2D inputUV;
out vec4 vColor;

vec3 yuv2rgb(float y, float u, float v)
{
    return vec3(y - 0.000005767485569 * u + 1.280324266293523 * v,
                y - 0.214819843611307 * u - 0.380589675732042 * v,
                y + 2.127983079199983 * u + 0.000011039744505 * v);
}

void main()
{
    vec2 uv = texture(inputUV, vUV).rg - 0.5;
    vColor = vec4(yuv2rgb(texture(inputY, vUV).r, uv.x, uv.y), 1.0);
}
