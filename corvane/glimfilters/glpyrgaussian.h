#pragma once
#include "glimfilters/glpyramidbase.h"
#include <QVector>

// Gaussian pyramid: level i holds the input reduced i times. All levels are
// allocated once and redrawn by every create.
class CORVANE_EXPORT GLPyrGaussian : public GLPyramidBase
{
public:
    GLPyrGaussian(const QSize& size, int internalFormat, int minSize);
    ~GLPyrGaussian() override;

    void create(const TSFbo& in);
    TSFbo& level(int i);
    const TSFbo& level(int i) const;
    int numLevels() const;
    using GLPyramidBase::numLevels;

private:
    QVector<TSFbo> m_levels;
};
