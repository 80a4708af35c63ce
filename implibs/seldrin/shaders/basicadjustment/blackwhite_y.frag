#version 330 core
// Black and white points of a luma: slopes below the black knee and above the
// white knee, the middle untouched.
in vec2 vUV;
out vec4 vColor;
uniform sampler2D inputImage;
uniform vec4 uBWpoint;  // black knee, black slope, white knee, white slope
uniform vec2 uWBTrans;  // half widths of the blends at the knees

void main()
{
    float y = texture(inputImage, vUV).r;
    float o = y;
    if (y < uBWpoint.x)
        o = uBWpoint.x + (y - uBWpoint.x) * mix(uBWpoint.y, 1.0, smoothstep(-uWBTrans.x, uWBTrans.x, y - uBWpoint.x));
    else if (y > uBWpoint.z)
        o = uBWpoint.z + (y - uBWpoint.z) * mix(1.0, uBWpoint.w, smoothstep(-uWBTrans.y, uWBTrans.y, y - uBWpoint.z));
    vColor = vec4(o, o, o, 1.0);
}
