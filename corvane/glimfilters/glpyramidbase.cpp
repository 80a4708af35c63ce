/*
 * Moves images between the levels of a pyramid whose sides halve, rounding up. makeLevels
 * allocates the levels, reduce fills a coarser one from a finer one, and expand goes back. The
 * band steps pair a full-size image with the next coarser one, and their reconstructing
 * counterparts take the band in its place, working from the coarsest level up. Each step is one
 * draw into an image the caller supplies, and uvXY0Scale supplies the coordinate mapping between
 * the two sizes.
 */
#include "glimfilters/glpyramidbase.h"
#include "glimfilters/glimfilters_p.h"
#include "glprog.h"
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <cmath>

using namespace GLFilterPasses;

namespace {
std::shared_ptr<GLProg> pyramidProg(const char* frag)
{
    return std::make_shared<GLProg>(shader("pyramid/") + QLatin1String(frag), uvScaleVert());
}

// Origin of one axis for a drawn image of one pixel: its single centre reads the
// centre of the source (the general formula divides by zero there).
float centredOrigin(float k) { return 0.5f - 0.5f * k; }
}

// These programs are kept with the object, so a loop over levels reuses them; the guided steps are
// not among them and name their shader at each draw.
GLPyramidBase::GLPyramidBase()
    : m_down(pyramidProg("pyramiddown.frag"))
    , m_up(pyramidProg("pyramidup.frag"))
    , m_band(pyramidProg("pyramidlaplacian.frag"))
    , m_collapse(pyramidProg("pyramidrecover.frag"))
    , m_bandY(pyramidProg("pyramidlaplaciany.frag"))
    , m_collapseY(pyramidProg("pyramidrecovery.frag"))
    , m_upWithY(pyramidProg("pyramidupyguided.frag"))
{
}

GLPyramidBase::~GLPyramidBase() = default;

QSize GLPyramidBase::decSize(const QSize& s, int n)
{
    // Rounds up, so 5 halves to 3 and a side of 1 stays 1 instead of vanishing.
    return QSize(s.width() / n + (s.width() % n != 0 ? 1 : 0), s.height() / n + (s.height() % n != 0 ? 1 : 0));
}

int GLPyramidBase::numLevels(const QSize& s, int minSize)
{
    // The logarithm below needs a positive minSize.
    if (minSize < 1)
        return 1;
    const double ln2 = std::log(2.0);
    const double longer = std::max(s.width(), s.height());
    // Counts halvings of the longer side until it is no larger than minSize, plus level 0. For
    // 1000 and 10, log2(100) = 6.64 rounds up to 7, giving 8 levels that end at 8 pixels.
    const int n = int(std::ceil(std::log(longer) / ln2 - std::log(double(minSize)) / ln2) + 1);
    // An image already smaller than minSize can come out at 0 or below, yet level 0 is still
    // needed.
    return std::max(1, n);
}

QVector4D GLPyramidBase::uvXY0Scale(const QSize& a, float s, const QSize& b)
{
    return uvXY0Scale(a, QVector2D(s, s), b);
}

QVector4D GLPyramidBase::uvXY0Scale(const QSize& a, const QVector2D& s, const QSize& b)
{
    // a is the image read and b the image drawn. The factor is 1 when b is exactly a scaled by s;
    // 5 pixels halved to 3 give 0.5 / 0.6 = 0.833, which makes up for the rounding in decSize.
    const float kx = s.x() / (float(b.width()) / float(a.width()));
    const float ky = s.y() / (float(b.height()) / float(a.height()));
    const float da = 0.5f / a.width();
    const float db = 0.5f / b.width();
    const float dah = 0.5f / a.height();
    const float dbh = 0.5f / b.height();
    if (b.width() != 1) {
        // Ratio of the spans between the outer pixel centres of the two images. Reading 100 pixels
        // to draw 50 gives 0.99 / 0.98 = 1.0102, and an x origin of 0.005 - 1.0102 * 0.01 =
        // -0.0051.
        const float g = (1.0f - 2.0f * da) / (1.0f - 2.0f * db);
        const float y0 = (b.height() != 1) ? dah - g * dbh : centredOrigin(ky);
        return QVector4D(da - g * db, y0, kx, ky);
    }
    // One column drawn (narrow images reach such levels): the ratio is taken from the
    // heights instead, and the column reads the source's centre.
    float y0 = centredOrigin(ky);
    if (b.height() != 1) {
        const float g = (1.0f - 2.0f * dah) / (1.0f - 2.0f * dbh);
        y0 = dah - g * dbh;
    }
    return QVector4D(centredOrigin(kx), y0, kx, ky);
}

QVector<TSFbo> GLPyramidBase::makeLevels(const QSize& size, int internalFormat, int minSize)
{
    // Level 0 has the full size and the others follow decSize: a side of 5 with minSize 1 gives 5,
    // 3, 2, 1. The images are only allocated here, so they must be drawn into before they are
    // read.
    const int n = numLevels(size, minSize);
    QVector<TSFbo> levels;
    levels.reserve(n);
    QSize s = size;
    for (int i = 0; i < n; ++i) {
        levels << newImage(s, uint(internalFormat));
        s = decSize(s, 2);
    }
    return levels;
}

void GLPyramidBase::reduce(const TSFbo& in, TSFbo& out) const
{
    GLPass::draw(*m_down, out, {{"inImage", in}}, [&](QOpenGLShaderProgram* sp) {
        // The 0.5 assumes out has the size decSize(in.size(), 2).
        sp->setUniformValue("texXY0K", uvXY0Scale(in.size(), 0.5f, out.size()));
        sp->setUniformValue("inPixelDxDy", QVector2D(1.0f / in.width(), 1.0f / in.height()));
    });
}

void GLPyramidBase::expand(const TSFbo& in, TSFbo& out) const
{
    GLPass::draw(*m_up, out, {{"inImage", in}}, [&](QOpenGLShaderProgram* sp) {
        // The target's real size enters the mapping, so a level of 3 expands correctly to either 5
        // or 6 pixels.
        sp->setUniformValue("texXY0K", uvXY0Scale(in.size(), 2.0f, out.size()));
    });
}

void GLPyramidBase::twoInputStep(GLProg& p, const char* first, const TSFbo& in, const char* second,
                                 const TSFbo& inDs2, TSFbo& out) const
{
    // The mapping belongs to the coarse input and is worked out from inDs2 and out; the size of
    // the first input does not enter it.
    GLPass::draw(p, out, {{first, in}, {second, inDs2}}, [&](QOpenGLShaderProgram* sp) {
        sp->setUniformValue("texXY0K", uvXY0Scale(inDs2.size(), 2.0f, out.size()));
    });
}

void GLPyramidBase::laplacian(const TSFbo& in, const TSFbo& inDs2, TSFbo& out) const
{
    twoInputStep(*m_band, "inImage", in, "inImageDs2", inDs2, out);
}

void GLPyramidBase::reconstruct(const TSFbo& band, const TSFbo& inDs2, TSFbo& out) const
{
    // The band takes the place the full image had in laplacian, with the coarser image in the same
    // slot as before.
    twoInputStep(*m_collapse, "inLaplacian", band, "inImageDs2", inDs2, out);
}

void GLPyramidBase::laplacianYOnly(const TSFbo& in, const TSFbo& inDs2, TSFbo& out) const
{
    twoInputStep(*m_bandY, "inImage", in, "inImageDs2", inDs2, out);
}

void GLPyramidBase::reconstructRGBfromYOnly(const TSFbo& bandY, const TSFbo& inDs2, TSFbo& out, float, float) const
{
    twoInputStep(*m_collapseY, "inLaplacianY", bandY, "inImageDs2", inDs2, out);
}

void GLPyramidBase::expandRGBwithFullY(const TSFbo& fullY, const TSFbo& inDs2, TSFbo& out) const
{
    twoInputStep(*m_upWithY, "fullY", fullY, "inImageDs2", inDs2, out);
}

void GLPyramidBase::guidedStep(const QString& frag, bool wholeTexel, const TSFbo& simplified, const TSFbo& image2x,
                               TSFbo& out) const
{
    // The nearest-neighbour form steps half a coarse texel, the median form a whole one.
    const double k = wholeTexel ? 1.0 : 0.5;
    // Nearest sampling hands the shader stored texel values rather than blends of neighbours, and
    // mirroring covers reads past the border.
    GLPass::draw(frag, uvScaleVert(), out,
                 {{"simplified", simplified, GL_MIRRORED_REPEAT, GL_NEAREST},
                  {"image2x", image2x, GL_MIRRORED_REPEAT, GL_NEAREST}},
                 [&](QOpenGLShaderProgram* sp) {
                     // Mapped against image2x rather than out, so out must have the size of
                     // image2x for the coordinates to fit.
                     sp->setUniformValue("texXY0K", uvXY0Scale(simplified.size(), 2.0f, image2x.size()));
                     // The first two values step one pixel of image2x, the last two k texels of
                     // the coarse image: at a coarse width of 50 that is 0.01 for the half step
                     // and 0.02 for the whole one.
                     sp->setUniformValue("uDxy", QVector4D(float(1.0 / image2x.width()), float(1.0 / image2x.height()),
                                                           float(k / simplified.width()), float(k / simplified.height())));
                 });
}

void GLPyramidBase::expandGuidedNN(const TSFbo& simplified, const TSFbo& image2x, TSFbo& out) const
{
    guidedStep(shader("pyramid/pyramidupnn.frag"), false, simplified, image2x, out);
}

void GLPyramidBase::expandGuidedMedian(const TSFbo& simplified, const TSFbo& image2x, TSFbo& out) const
{
    guidedStep(shader("pyramid/pyramidupmedian.frag"), true, simplified, image2x, out);
}
