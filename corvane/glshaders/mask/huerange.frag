#version 330 core
// Weight of each reference pixel by how close its hue lies to uHue: a Gaussian
// of the hue distance on the colour circle, faded out on grey and near-black
// pixels, which have no dependable hue.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform float uHue;
uniform float uSigma2Inv;
uniform vec3 uSatBlackWhiteT;
out vec4 vColor;

void main()
{
    vec3 c = texture(inputTexture0, vUV).rgb;
    float mx = max(c.r, max(c.g, c.b));
    float mn = min(c.r, min(c.g, c.b));
    float chroma = mx - mn;
    float sat = chroma / (mx + 0.00001);
    float den = 6.0 * chroma + 0.00001;
    float h;
    if (mx == c.r)
        h = (c.g - c.b) / den;
    else if (mx == c.g)
        h = (c.b - c.r) / den + 1.0 / 3.0;
    else
        h = (c.r - c.g) / den + 2.0 / 3.0;
    if (h < 0.0)
        h += 1.0;
    float d = abs(h - uHue);
    if (d > 0.5)
        d = 1.0 - d;
    float w = exp(-d * d * uSigma2Inv) * smoothstep(0.0, uSatBlackWhiteT.x, sat) * smoothstep(0.0, uSatBlackWhiteT.y, mx);
    vColor = vec4(w, w, w, 1.0);
}
