#version 330 core
// Square cells: uStepXY is the number of cells along each side.
in vec2 vUV;
uniform vec4 uColor1;
uniform vec4 uColor2;
uniform vec2 uStepXY;
out vec4 vColor;

void main()
{
    float t = floor(uStepXY.x * vUV.x) + floor(uStepXY.y * vUV.y);
    vColor = mod(t, 2.0) < 0.5 ? uColor1 : uColor2;
}
