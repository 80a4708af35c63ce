#pragma once
// Internal to the network engine: what every U-Net model shares around its
// own sequence of blocks. Set-up checks the weights against the sequence before
// anything is allocated, then sizes the tensors from a plan; inference maps the
// image into -1..1, runs the model's steps and maps the sum of base and head back.
#include "seldrin/nn/tglconvnet.h"
#include <QtCore/QSize>
#include <array>
#include <vector>

namespace UNetModel {

// One tensor of a model: the working size is multiplied by `scale` (1, 0.5 or
// 2, each side rounded) before it is made; capacity = the input (or output)
// channels of kernel `kernel`, in layers of four, plus `extra` layers.
struct TensorPlan
{
    ESTensorFbo* tensor;
    float scale;
    int kernel;
    bool input;
    int extra;
};

// Allocates the plan after checking that the weights hold `tensorsRead`
// tensors, that every planned kernel is four-dimensional, that the size
// halves exactly at every smaller level and that every kernel in `heads` has
// at most four outputs (a head whose result must fit one layer); false
// (logged) otherwise, with no tensor changed.
bool allocate(TGLConvNet& net, const char* model, const QSize& size, int tensorsRead,
              const std::vector<TensorPlan>& plan, const std::vector<int>& heads = {});

// Before every inference: the weight cursor at 0, every tensor empty.
template <size_t N>
void reset(TGLWEIGHTS& w, std::array<ESTensorFbo, N>& tensors)
{
    w.currentTensor = 0;
    for (ESTensorFbo& t : tensors) {
        t.setStartLayer(0);
        t.setUsedLayers(0);
    }
}

// False (logged) when the model has no weights or no input tensor, or the
// image is empty.
bool ready(const TGLConvNet& net, const ESTensorFbo& input, const TSFbo& image, const char* model);

// The image's colour mapped from 0..1 to -1..1 (alpha 0 when alphaZero, else
// kept), drawn as the tensor's next layer at the tensor's size; returns the
// mapped image at the image's own size (the base of the full-size models).
TSFbo inputLayer(const TSFbo& image, ESTensorFbo& tensor, bool alphaZero);

// base + head mapped back with x 0.5 + 0.5 into the input's format; ends the
// yield loop. The null image (logged) when a step failed.
TSFbo output(bool ok, const TSFbo& base, const TSFbo& head, const TSFbo& input, const char* model);

// The result (in -1..1) mapped back with x 0.5 + 0.5 into the input's format;
// ends the yield loop. The null image (logged) when a step failed.
TSFbo mapBack(bool ok, const TSFbo& result, const TSFbo& input, const char* model);

}
