#version 330 core
// A plus one channel of B (channel 0..3: r, g, b, a) added to A's red.
in vec2 vUV;
uniform sampler2D A;
uniform sampler2D B;
uniform float channel;
out vec4 vColor;

void main()
{
    vec4 b = texture(B, vUV);
    int c = int(channel + 0.5);
    float v = c == 0 ? b.r : c == 1 ? b.g : c == 2 ? b.b : b.a;
    vColor = texture(A, vUV) + vec4(v, 0.0, 0.0, 0.0);
}
