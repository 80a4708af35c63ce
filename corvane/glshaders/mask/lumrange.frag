#version 330 core
// Weight of each reference pixel by how close its Rec. 709 luma lies to uLum.
in vec2 vUV;
uniform sampler2D inputTexture0;
uniform float uLum;
uniform float uSigma2Inv;
out vec4 vColor;

void main()
{
    vec3 c = texture(inputTexture0, vUV).rgb;
    float y = dot(c, vec3(0.2126, 0.7152, 0.0722));
    float d = y - uLum;
    float w = exp(-d * d * uSigma2Inv);
    vColor = vec4(w, w, w, 1.0);
}
