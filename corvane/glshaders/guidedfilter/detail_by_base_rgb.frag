#version 330 core
// Reshapes the detail layer (image - base): small details follow powerBelow, details
// at or above the threshold powerAbove, blended smoothly between.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D image;
uniform sampler2D imBase;
uniform vec3 uThPwrML; // threshold, powerAbove, powerBelow

void main()
{
    vec4 c = texture(image, vUV);
    vec3 base = texture(imBase, vUV).rgb;
    vec3 d = c.rgb - base;
    vec3 n = abs(d);
    vec3 shaped = sign(d) * mix(pow(n, vec3(uThPwrML.z)), pow(n, vec3(uThPwrML.y)), smoothstep(0.0, uThPwrML.x, n));
    vColor = vec4(clamp(base + shaped, 0.0, 1.0), c.a);
}
