#version 330 core
// One pyramid level weighted by a hat around its sigma, for the blur the mask asks
// for here; the levels add up in the target.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D gaussPyr;
uniform sampler2D mask;
uniform float maxSigma;
uniform vec3 sigmas; // previous, own and next level's sigma

void main()
{
    vec4 c = texture(gaussPyr, vUV);
    float b = maxSigma * texture(mask, vUV).r;
    float w = b <= sigmas.y ? (b - sigmas.x) / (sigmas.y - sigmas.x) : 1.0 - (b - sigmas.y) / (sigmas.z - sigmas.y);
    w = max(w, 0.0);
    vColor = vec4(c.rgb * w, c.a);
}
