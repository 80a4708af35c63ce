#version 330 core
// The gain k that carries the input's detail into the result: over the 5x5
// neighbourhood, the weighted mean product of input and result detail over the
// weighted mean square of the result detail (plus a small regulariser), with
// weights falling off with the difference of the result's luminance. Stored as
// k / 6 + 0.5, so a normalised target limits k to -3..3.
in vec2 vUV;
uniform sampler2D detailsIO;
uniform vec2 inPixelDxDy;
uniform vec2 sigmaIV;
out float vColor;

void main()
{
    vec3 c = texture(detailsIO, vUV).xyz;
    // The centre enters again below with weight 1: it ends with weight 0.1.
    vec3 acc = -0.9 * vec3(c.x * c.y, c.y * c.y, 1.0);
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec3 q = texture(detailsIO, vUV + vec2(float(i), float(j)) * inPixelDxDy).xyz;
            float dz = q.z - c.z;
            float w = exp(dz * dz * sigmaIV.x);
            acc += vec3(q.x * q.y, q.y * q.y, 1.0) * w;
        }
    }
    float a = acc.x / (acc.z + 0.0000001);
    float b = acc.y / (acc.z + 0.0000001);
    float k = a / (b + sigmaIV.y);
    vColor = k * 0.16666666 + 0.5;
}
