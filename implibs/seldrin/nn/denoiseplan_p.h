#pragma once
// Internal to the denoising networks: the shape of each network's layer
// sequence. Every network is a 3x3 stem, dense steps (3x3 into the temp tensor,
// appended to the stack), growth steps (1x1 bottleneck, 3x3 appended) until
// the window is full, window steps that drop the oldest group and append a new
// one, and a 1x1 + 3x3 head. Weight rows follow the layers without gaps: a
// layer of n outputs takes n weight rows and one bias row.
#include <array>

struct DenoisePlan
{
    const char* name;
    int inputChannels;
    int stemWidth;
    int denseSteps;
    int growth;        // channels a dense, growth or window step adds
    int bottleneck;    // outputs of the 1x1 layers
    int window;        // channels of the full window
    int stackLayers;   // the ring's capacity
    int tempLayers;
    int windowSteps;
    bool headElu;      // activation of the head's 1x1 layer
    int outputWidth;
    int rows;          // weight rows the sequence reads
    int texels;        // texels per row the widest layer reads
    // GLProg::yieldLoop after the layer with these first rows (dense steps:
    // after their copy), before the window steps; -1 is no entry.
    std::array<int, 4> yieldRows;
    // The development wiring: stem without activation, dense steps straight
    // into the stack, the last layer with ELU.
    bool development = false;
};

namespace DenoisePlans {
// Each network's table row.
extern const DenoisePlan k32L12R, k32L16R, k24L12R, k24L08R, kSkellan32L16R;
}
