#version 330 core
// Working space to display through a 3-D table, over a checkerboard where the
// picture is transparent. Over-range colours are compressed towards their
// darkest channel first, so the table is never sampled outside its cube.
in vec2 vUV;
out vec4 fragColor;

uniform sampler2D inputTexture0;
uniform sampler3D lut;
uniform int lutSize;
// Checker cells across and down the target: ten pixels a cell.
uniform vec2 uStepXY;

void main()
{
    vec4 texel = texture(inputTexture0, vUV);
    vec3 rgb = texel.rgb;

    float maxV = max(1.000001, max(rgb.r, max(rgb.g, rgb.b)));
    float minV = clamp(min(rgb.r, min(rgb.g, rgb.b)), 0.0, 1.0);
    float gain = (1.0 - minV) / (maxV - minV);
    rgb = (rgb - minV) * gain + minV;

    // Texel centres: node 0 at 0.5/n, node n-1 at 1 - 0.5/n.
    float n = float(lutSize);
    vec3 index = rgb * (n - 1.0) / n + 0.5 / n;
    vec3 display = texture(lut, index).rgb;

    // Interleaved gradient noise keeps 8-bit targets free of banding.
    float noise = fract(52.9829189 * fract(0.06711056 * gl_FragCoord.x + 0.00583715 * gl_FragCoord.y));
    display += (2.0 * noise - 1.0) / (96.0 - 1.0);

    vec2 cell = floor(uStepXY * vUV);
    float grey = mod(cell.x + cell.y, 2.0) < 0.5 ? 0.7 : 1.0;
    fragColor = vec4(mix(vec3(grey), display, texel.a), 1.0);
}
