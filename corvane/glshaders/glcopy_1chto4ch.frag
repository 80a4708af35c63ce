#version 330 core
// A one-channel image shown as opaque grey.
in vec2 vUV;
uniform sampler2D inputTexture0;
out vec4 vColor;

void main()
{
    float r = texture(inputTexture0, vUV).r;
    vColor = vec4(r, r, r, 1.0);
}
