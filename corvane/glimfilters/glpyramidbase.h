#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QSize>
#include <QVector>
#include <QVector2D>
#include <QVector4D>
#include <memory>

class GLProg;

// The single steps of GPU image pyramids and the coordinate helpers that every
// resampling pass shares. All steps draw into an output the caller allocated; its
// size decides the pass.
class CORVANE_EXPORT GLPyramidBase
{
public:
    GLPyramidBase();
    virtual ~GLPyramidBase();

    // Size divided by n, rounding up.
    static QSize decSize(const QSize& s, int n);
    static int numLevels(const QSize& s, int minSize);
    // texXY0K for uvscale.vert: maps the drawn image b onto the image a read through
    // vtUV.zw, at scale s.
    static QVector4D uvXY0Scale(const QSize& a, float s, const QSize& b);
    static QVector4D uvXY0Scale(const QSize& a, const QVector2D& s, const QSize& b);

    void reduce(const TSFbo& in, TSFbo& out) const;
    void expand(const TSFbo& in, TSFbo& out) const;
    void laplacian(const TSFbo& in, const TSFbo& inDs2, TSFbo& out) const;
    void reconstruct(const TSFbo& band, const TSFbo& inDs2, TSFbo& out) const;
    void laplacianYOnly(const TSFbo& in, const TSFbo& inDs2, TSFbo& out) const;
    void reconstructRGBfromYOnly(const TSFbo& bandY, const TSFbo& inDs2, TSFbo& out, float, float) const;
    void expandRGBwithFullY(const TSFbo& fullY, const TSFbo& inDs2, TSFbo& out) const;
    void expandGuidedNN(const TSFbo& simplified, const TSFbo& image2x, TSFbo& out) const;
    void expandGuidedMedian(const TSFbo& simplified, const TSFbo& image2x, TSFbo& out) const;

protected:
    // The levels of a pyramid for size, format and minimum size, all allocated.
    static QVector<TSFbo> makeLevels(const QSize& size, int internalFormat, int minSize);

private:
    // A pass of one of the two-input steps: the first input at the output's own
    // coordinates, the second (half size) at the matching point.
    void twoInputStep(GLProg& prog, const char* first, const TSFbo& in, const char* second, const TSFbo& inDs2,
                      TSFbo& out) const;
    void guidedStep(const QString& frag, bool wholeTexel, const TSFbo& simplified, const TSFbo& image2x,
                    TSFbo& out) const;

    // Copies of a pyramid share the programs; they are released once.
    std::shared_ptr<GLProg> m_down;
    std::shared_ptr<GLProg> m_up;
    std::shared_ptr<GLProg> m_band;
    std::shared_ptr<GLProg> m_collapse;
    std::shared_ptr<GLProg> m_bandY;
    std::shared_ptr<GLProg> m_collapseY;
    std::shared_ptr<GLProg> m_upWithY;
};
