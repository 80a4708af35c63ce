#pragma once
// The GPU pass of its own that BrevioWorker's adjustment chain draws, with the
// chain's numbers (breviochain.h) that set it.
#include "breviochain.h"

class TSFbo;

namespace BrevioChain {

// One pass of the detail shader (":/Brevio/shaders/detailadj.frag") into out:
// the luminance and its three bands (least to most smoothed) recombined.
void drawDetail(const TSFbo& luminance, const TSFbo& small, const TSFbo& medium, const TSFbo& large,
                const DetailUniforms& u, TSFbo& out);

}
