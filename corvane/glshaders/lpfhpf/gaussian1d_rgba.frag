#version 330 core
// As gaussian1d.frag on the colour channels; alpha stays the centre's.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec2 radiusLen2;
uniform vec2 offset;

void main()
{
    float k = -1.0 / (2.0 * radiusLen2.x * radiusLen2.x);
    vec4 centre = texture(inputTexture0, vUV);
    vec3 sum = centre.rgb;
    float total = 1.0;
    for (int i = 1; float(i) <= radiusLen2.y; ++i) {
        float fi = float(i);
        float w = exp(fi * fi * k);
        sum += w * (texture(inputTexture0, vUV + fi * offset).rgb + texture(inputTexture0, vUV - fi * offset).rgb);
        total += 2.0 * w;
    }
    vColor = vec4(sum / total, centre.a);
}
