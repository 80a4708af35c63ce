#pragma once

// simulateLightRoom's settings as its kernels take them: the tone curve's
// constants (ex, ct, sh, hl, a, b), the white adaptation, the working gamma.
struct ToneSettings
{
    float curve[6];
    float adaptation[3][3];
    float saturation;
    float gamma;
};
