#version 330 core
// Hyperbolic tangent of red, green and blue; alpha 1.
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    vColor = vec4(tanh(texture(inputTexture0, vUV).rgb), 1.0);
}
