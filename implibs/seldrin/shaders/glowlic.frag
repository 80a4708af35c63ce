#version 330 core
// Line integral convolution of the source along the flow, forwards and backwards,
// with Gaussian weights over the steps taken.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputTexture0; // flow
uniform sampler2D inputTexture1; // source
uniform vec2 uDxDy;
uniform float sigma;

void trace(vec2 dir0, inout vec3 sum, inout float wsum)
{
    vec2 p = vUV;
    vec2 prev = dir0;
    float n = 0.0;
    // The step count follows sigma; 1024 only bounds a runaway loop.
    for (int i = 0; i < 1024 && n < 2.0 * sigma; ++i) {
        vec2 t = texture(inputTexture0, p).xy;
        float d = dot(t, prev);
        if (d < 0.0) {
            t = -t;
            d = -d;
        }
        p += t * uDxDy;
        n += 1.0;
        float w = d * d * exp(-n * n / (2.0 * sigma * sigma));
        sum += w * texture(inputTexture1, p).rgb;
        wsum += w;
        prev = t;
    }
}

void main()
{
    vec3 sum = texture(inputTexture1, vUV).rgb;
    float wsum = 1.0;
    vec2 v = texture(inputTexture0, vUV).xy;
    trace(v, sum, wsum);
    trace(-v, sum, wsum);
    vColor = vec4(sum / wsum, 1.0);
}
