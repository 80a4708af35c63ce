#version 330 core
// Midtone power, then separate slopes for the halves below and above the pivot,
// blended over a short band around it. Not clamped.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0;
uniform float uPwr;
uniform vec4 uPxyK0K1;  // pivot in, pivot out, slope below, slope above

void main()
{
    float y = texture(inputTexture0, vUV).r;
    float d = pow(max(y, 0.0), uPwr) - uPxyK0K1.x;
    float k = mix(uPxyK0K1.z, uPxyK0K1.w, smoothstep(-0.075, 0.075, d));
    float o = uPxyK0K1.y + k * d;
    vColor = vec4(o, o, o, 1.0);
}
