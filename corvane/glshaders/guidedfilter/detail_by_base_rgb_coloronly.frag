#version 330 core
// As detail_by_base_rgb.frag on the chroma (U, V) only; luminance stays the image's.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D image;
uniform sampler2D imBase;
uniform vec3 uThPwrML; // threshold, powerAbove, powerBelow

vec3 toYUV(vec3 c)
{
    return vec3(0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b,
                -0.09991 * c.r - 0.33609 * c.g + 0.436 * c.b,
                0.615 * c.r - 0.55861 * c.g - 0.05639 * c.b);
}

vec3 toRGB(vec3 c)
{
    return vec3(c.x - 0.000005767485569 * c.y + 1.280324266293523 * c.z,
                c.x - 0.214819843611307 * c.y - 0.380589675732042 * c.z,
                c.x + 2.127983079199983 * c.y + 0.000011039744505 * c.z);
}

void main()
{
    vec4 c = texture(image, vUV);
    vec3 yuv = toYUV(c.rgb);
    vec3 base = toYUV(texture(imBase, vUV).rgb);
    vec2 d = yuv.yz - base.yz;
    vec2 n = abs(d);
    vec2 shaped = sign(d) * mix(pow(n, vec2(uThPwrML.z)), pow(n, vec2(uThPwrML.y)), smoothstep(0.0, uThPwrML.x, n));
    vColor = vec4(clamp(toRGB(vec3(yuv.x, base.yz + shaped)), 0.0, 1.0), c.a);
}
