/*
 * Rewinds the weight cursor, logs the weight table if there is one and returns a null image.
 */
#include "nn/tgladjustnet.h"
#include "corvane/glprog.h"

TGLAdjustNet::TGLAdjustNet() = default;

TGLAdjustNet::~TGLAdjustNet() = default;

TSFbo TGLAdjustNet::inference(const TSFbo&, int, bool)
{
    if (weights) {
        weights->currentTensor = 0;
        weights->print();
    }
    GLProg::yield();
    return TSFbo();
}
