#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"
#include <QtGui/QVector3D>

// The illuminant's colour by the grey-edge method: the Minkowski mean of the
// colour channels' gradients over well-exposed pixels.
class SELDRIN_EXPORT AutoWhiteBalance
{
public:
    AutoWhiteBalance() = default;

    // Pixels count when their darkest channel is above blackLevel and no sample of
    // the gradient reaches whiteLevel. norm 0 or below (or not finite) keeps the
    // previous white point, with a warning. No counted pixel gives (1, 1, 1).
    void greyEdge(const TSFbo& image, float blackLevel = 0.002f, float whiteLevel = 0.98f, float norm = 6.0f);
    // The white point, each component raised to 1 / gamma.
    QVector3D whiteRGB(float gamma = 1.0f) const;

private:
    float m_white[3] = {1.0f, 1.0f, 1.0f};
};
