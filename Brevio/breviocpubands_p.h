#pragma once

// One band of detailadj.frag's uniforms: the three gains (overall, shadow,
// highlight) and the boosts with the threshold.
struct Band
{
    float k[3];
    float g[4];
};

// detailadj.frag's uniforms as the CPU kernels take them.
struct DetailBands
{
    Band small, medium, large;
    float mid[4];
    float bw[4];
};
