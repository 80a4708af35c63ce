#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"

// Hue, saturation and lightness in eight overlapping hue bands plus an overall and
// a grey (low-chroma) adjustment, and black and white with a brightness per band.
class SELDRIN_EXPORT GLHSLAdjust
{
public:
    GLHSLAdjust();

    // Band width: sigma of the Gaussian weight on the hue circle (0..1). A sigma of 0
    // or below (or not finite) keeps the previous one, with a warning.
    void setSigma(float sigma);
    void setHueCenter(const float* centres);

    // hslAG: overall hue, saturation, lightness, then grey hue, saturation,
    // lightness; hue, sat, lum: eight bands each. colorT sets the chroma where the
    // grey adjustment hands over to the bands. Same size and format as in.
    TSFbo proc(const TSFbo& in, const float* hslAG, const float* hue, const float* sat, const float* lum,
               float colorT) const;
    // lum: eight bands, overall, grey. GL_R16 of in's size.
    TSFbo convert2BW(const TSFbo& in, const float* lum, float colorT) const;

private:
    void setBands(class QOpenGLShaderProgram* p, float colorT) const;

    float m_sigma2Inv;
    float m_hueCenter[8];
    float m_hueCWidth[8];
};
