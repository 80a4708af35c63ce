#pragma once
#include "glimfilters/glpyramidbase.h"
#include <QVector>

// Laplacian pyramid: levels 0..n-2 hold band images offset by 0.5, the last level the
// low-pass residual. Callers may edit the bands between create and reconstruct;
// reconstruct consumes the bands of levels 1..n-2.
class CORVANE_EXPORT GLPyrLaplacian : public GLPyramidBase
{
public:
    GLPyrLaplacian(const QSize& size, int internalFormat, int minSize);
    ~GLPyrLaplacian() override;

    void create(const TSFbo& in);
    void reconstruct(TSFbo& out);
    TSFbo& level(int i);
    const TSFbo& level(int i) const;
    int numLevels() const;
    using GLPyramidBase::numLevels;
    using GLPyramidBase::reconstruct;

private:
    QVector<TSFbo> m_levels;
};
