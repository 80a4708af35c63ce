#version 330 core
// The noisy image's luma taken back where the local luma difference to the clean
// image is small against the signal level; colour always from the clean image.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D clean;
uniform sampler2D noisy;
uniform sampler2D ref;
uniform float signal;
uniform float saturation;

vec3 rgb2yuv(vec3 c)
{
    return vec3(dot(c, vec3(0.2126, 0.7152, 0.0722)), dot(c, vec3(-0.09991, -0.33609, 0.436)),
                dot(c, vec3(0.615, -0.55861, -0.05639)));
}

vec3 yuv2rgb(vec3 c)
{
    return vec3(c.x - 0.000005767485569 * c.y + 1.280324266293523 * c.z,
                c.x - 0.214819843611307 * c.y - 0.380589675732042 * c.z,
                c.x + 2.127983079199983 * c.y + 0.000011039744505 * c.z);
}

void main()
{
    vec3 c = rgb2yuv(texture(clean, vUV).rgb);
    vec3 n = rgb2yuv(texture(noisy, vUV).rgb);
    float level = 0.00001 + texture(ref, vUV).r;
    float q = signal / level;
    float a = clamp(q * q / (q * q + 1.0), 0.0, 1.0);
    vColor = vec4(yuv2rgb(vec3(mix(c.x, n.x, a), c.yz)), 1.0);
}
