#version 330 core
// Linear minimum-mean-square-error estimate from the weighted local mean and
// variance, the noise limited by the local minimum patch distance.
in vec4 vtUV;
out vec4 vColor;
uniform sampler2D inC1;
uniform sampler2D accMCW;
uniform sampler2D minDistDs;
uniform float minDistK;
uniform float gSigma;
uniform float mixOriginal;

void main()
{
    float c = texture(inC1, vtUV.xy).r;
    vec3 acc = texture(accMCW, vtUV.xy).rgb;
    float mean = (acc.x + 0.00001 * c) / (acc.z + 0.00001);
    float second = (acc.y + 0.00001 * c * c) / (acc.z + 0.00001);
    float s = max(second - mean * mean, 0.0000001);
    float sigma = min(gSigma, (texture(minDistDs, vtUV.zw).r + 0.0005) * minDistK);
    float est = clamp(mean + s / (s + sigma * sigma) * (c - mean), 0.0, 1.0);
    vColor = vec4(mix(est, c, mixOriginal), 0.0, 0.0, 1.0);
}
