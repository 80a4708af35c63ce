#version 330 core
// The canvas with its alpha replaced by tPlaced.r where tPlaced covers it (tPlaced.a).
in vec2 vUV;
uniform sampler2D tCanvas;
uniform sampler2D tPlaced;
out vec4 vColor;

void main()
{
    vec4 c = texture(tCanvas, vUV);
    vec4 p = texture(tPlaced, vUV);
    vColor = vec4(c.rgb, mix(c.a, p.r, p.a));
}
