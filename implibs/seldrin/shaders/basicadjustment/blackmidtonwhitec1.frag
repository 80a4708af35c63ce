#version 330 core
// A midtone move of the pivot p to q, then black and white slopes around 0.5.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform vec4 uMxyK0K1;
uniform vec4 uPxyK0K1;

void main()
{
    float y = texture(inputTexture0, vUV).r;
    float d = y - uMxyK0K1.x;
    y = uMxyK0K1.y + mix(uMxyK0K1.z, uMxyK0K1.w, smoothstep(-0.075, 0.075, d)) * d;
    d = y - uPxyK0K1.x;
    float o = uPxyK0K1.y + mix(uPxyK0K1.z, uPxyK0K1.w, smoothstep(-0.075, 0.075, d)) * d;
    vColor = vec4(o, o, o, 1.0);
}
