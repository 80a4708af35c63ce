#version 330 core
// Limits a blended image by a mask (times its alpha) over the canvas.
in vec2 vUV;
uniform sampler2D canvasTexture;
uniform sampler2D imageTexture;
uniform sampler2D maskTexture;
uniform bool maskAsAlpha;
out vec4 vColor;

void main()
{
    vec4 dst = texture(canvasTexture, vUV);
    vec4 src = texture(imageTexture, vUV);
    float sA = texture(maskTexture, vUV).r * src.a;
    vColor = vec4(mix(dst.rgb, src.rgb, sA), maskAsAlpha ? sA : dst.a);
}
