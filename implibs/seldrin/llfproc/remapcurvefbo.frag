#version 330 core
// Remapped detail around four reference levels at once (one per channel): the
// curve gives the detail for the magnitude of the difference, the sign follows it;
// stored offset by 0.5. The curve is a 128x1 image.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputImage;
uniform sampler2D remapTex;
uniform vec4 refs;

void main()
{
    float y = texture(inputImage, vUV).r;
    vec4 diff = y - refs;
    vec4 ad = abs(diff);
    vec4 v = vec4(texture(remapTex, vec2(ad.x, 0.0)).r, texture(remapTex, vec2(ad.y, 0.0)).r,
                  texture(remapTex, vec2(ad.z, 0.0)).r, texture(remapTex, vec2(ad.w, 0.0)).r);
    vColor = 2.0 * sign(diff) * (v - 0.5) + 0.5;
}
