#version 330 core
// One directional pass of the iterated joint bilateral filter. On each side a running
// product of the weights lets a large step in the reference damp every tap beyond it
// (chain weight 1), or not at all (chain weight 0).
in vec2 vUV;
out vec4 vColor;
uniform sampler2D tIn;
uniform sampler2D tRef;
uniform vec2 inPixelDxDy;
uniform vec4 uSDivRad_RDivcW; // -1/(2 sigmaSpace^2), radius, -1/(2 sigmaRange^2), chain weight
uniform float uCenterWeight;

void main()
{
    vec4 c = texture(tIn, vUV);
    vec3 ref0 = texture(tRef, vUV).rgb;
    vec3 sum = uCenterWeight * c.rgb;
    float total = uCenterWeight;
    int r = int(uSDivRad_RDivcW.y + 0.5);
    for (int side = 1; side >= -1; side -= 2) {
        float product = 1.0;
        for (int i = 1; i <= r; ++i) {
            float fi = float(side * i);
            vec2 p = vUV + fi * inPixelDxDy;
            vec3 dr = texture(tRef, p).rgb - ref0;
            float wt = exp(fi * fi * uSDivRad_RDivcW.x) * exp(dot(dr, dr) * uSDivRad_RDivcW.z);
            product *= wt;
            float w = wt + uSDivRad_RDivcW.w * (product - wt);
            sum += w * texture(tIn, p).rgb;
            total += w;
        }
    }
    vColor = vec4(sum / total, c.a);
}
