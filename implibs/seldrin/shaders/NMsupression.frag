#version 330 core
// Non-maximum suppression along the quantised gradient direction, with a soft
// double threshold on the kept magnitudes.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform float texWidth;
uniform float texHeight;
uniform float lowerThreshold;
uniform float upperThreshold;

void main()
{
    vec3 c = texture(inputTexture0, vUV).rgb;
    vec2 dir = floor(c.xy * 2.0 + 0.5) - 1.0;
    vec2 off = dir * vec2(texWidth, texHeight);
    float fwd = texture(inputTexture0, vUV + off).b;
    float bwd = texture(inputTexture0, vUV - off).b;
    float m = c.b;
    float kept = 0.0;
    if (m >= fwd && m >= bwd)
        kept = upperThreshold <= lowerThreshold ? (m < lowerThreshold ? 0.0 : 1.0)
                                                : smoothstep(lowerThreshold, upperThreshold, m);
    vColor = vec4(vec3(kept), 1.0);
}
