#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QVector4D>

// Per-pixel arithmetic on GPU images. A format of 0 means the first input's format;
// results are written unclamped (normalised formats clip on storage).
class CORVANE_EXPORT GLOps
{
public:
    GLOps() {}
    GLOps& operator=(const GLOps&) { return *this; }

    // (rgb * k + b, a)
    static TSFbo convertTo(const TSFbo& in, float k, float b, uint format = 0);
    // in * k + b per channel, alpha included
    static TSFbo convertTo(const TSFbo& in, const QVector4D& k, const QVector4D& b, uint format = 0);
    static TSFbo mulAdd(const TSFbo& x, const TSFbo& y, float kx, float ky, float b, uint format = 0);
    static TSFbo pow(const TSFbo& in, float p, uint format = 0);
    // (a.rgb - b.rgb, a.a) in GL_R16F or GL_RGBA16F
    static TSFbo diffFbo(const TSFbo& a, const TSFbo& b, bool doAbs);
    static TSFbo aFbobFbo(const TSFbo& a, const TSFbo& b, const QVector4D& ka, const QVector4D& kb,
                          const QVector4D& kc, uint format = 0);
};
