#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QVector4D>

// Per-channel statistics of GPU images (red, green, blue, alpha). The image is
// reduced on the GPU to at most 16 pixels on one side, the rest is done on the CPU.
class CORVANE_EXPORT GLStatistics
{
public:
    GLStatistics() {}
    GLStatistics& operator=(const GLStatistics&) { return *this; }

    static QVector4D mean(const TSFbo& in, bool sum = false);
    // Never above 1.
    static QVector4D min(const TSFbo& in);
    // Never below 0.
    static QVector4D max(const TSFbo& in);
    // Mean of abs(a - b).
    static QVector4D normL0(const TSFbo& a, const TSFbo& b);
};
