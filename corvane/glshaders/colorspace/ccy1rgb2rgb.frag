#version 330 core
in vec2 vUV;
uniform sampler2D inputY;
uniform sampler2D inputRGB;
out vec4 vColor;

void main()
{
    vec4 s = texture(inputRGB, vUV);
    // The offset keeps the ratio finite on black pixels.
    vec3 c = s.rgb + 0.02;
    float old = dot(vec3(0.2126, 0.7152, 0.0722), c);
    float y = texture(inputY, vUV).r;
    vColor = vec4((y + 0.02) / old * c - 0.02, s.a);
}
