/*
 * Computes per-channel figures of an image by halving it repeatedly with a shader pass and
 * finishing the few remaining values on the CPU. Mean, sum, minimum and maximum share that one
 * reduction and differ in the shader and in the final fold over the values read back. The
 * difference measure first draws a difference image and then takes its mean.
 */
#include "glimfilters/glstatistics.h"
#include "glimfilters/glimfilters_p.h"
#include "glprog.h"
#include "glimfilters/glpyramidbase.h"
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QVector2D>
#include <opencv2/core.hpp>
#include <algorithm>

using namespace GLFilterPasses;

namespace {
enum class Reduce { Mean, Sum, Min, Max };

// The values the CPU finishes with: the interior of the last reduction image, where
// every value stems from a whole 2x2 block. An image too small to leave an interior
// after one step (under 5 pixels on a side) is read whole instead: it is tiny, and its
// pixels are the statistic's own input.
cv::Mat reducedValues(const TSFbo& in, Reduce op)
{
    const QSize first = GLPyramidBase::decSize(in.size(), 2);
    if (first.width() < 3 || first.height() < 3)
        return in.dataToMat(CV_32FC4, true, false);

    const char* frag = (op == Reduce::Min) ? "minreduce.frag" : (op == Reduce::Max) ? "maxnreduce.frag" : "averagereduce.frag";
    GLProg p(shader(frag), uvScaleVert());
    TSFbo prev = in;
    TSFbo cur = newImage(first, in.internalFormat());
    for (;;) {
        GLPass::draw(p, cur, {{"inImage", prev, GL_MIRRORED_REPEAT, GL_NEAREST}}, [&](QOpenGLShaderProgram* sp) {
            sp->setUniformValue("texXY0K", GLPyramidBase::uvXY0Scale(prev.size(), 0.5f, cur.size()));
            sp->setUniformValue("inPixelDxDy", QVector2D(1.0f / prev.width(), 1.0f / prev.height()));
            if (op == Reduce::Mean || op == Reduce::Sum)
                sp->setUniformValue("uNormK", op == Reduce::Sum ? 1.0f : 0.25f);
        });
        if (cur.width() <= 16 || cur.height() <= 16)
            break;
        // The last result becomes the next input, and a fresh target is made because a pass must
        // not read the texture it draws into. For example, 100x60 goes to 50x30 and then 25x15,
        // where the height ends the loop.
        prev = cur;
        cur = newImage(GLPyramidBase::decSize(prev.size(), 2), in.internalFormat());
    }
    const cv::Mat m = cur.dataToMat(CV_32FC4, true, false);
    // Cutting one pixel off each side cannot leave nothing: the first step gives at least 3 pixels
    // a side, and later steps start above 16 and so give at least 9.
    return m(cv::Rect(1, 1, m.cols - 2, m.rows - 2));
}

template <typename F>
void forEachValue(const cv::Mat& m, F f)
{
    for (int y = 0; y < m.rows; ++y) {
        const cv::Vec4f* row = m.ptr<cv::Vec4f>(y);
        for (int x = 0; x < m.cols; ++x)
            f(row[x]);
    }
}
}

QVector4D GLStatistics::mean(const TSFbo& in, bool sum)
{
    if (in.isEmpty())
        return QVector4D();
    const cv::Mat m = reducedValues(in, sum ? Reduce::Sum : Reduce::Mean);
    cv::Vec4d acc(0, 0, 0, 0);
    forEachValue(m, [&](const cv::Vec4f& v) { acc += cv::Vec4d(v[0], v[1], v[2], v[3]); });
    QVector4D r{float(acc[0]), float(acc[1]), float(acc[2]), float(acc[3])};
    // Only the mean is divided by the number of values read back; a sum is returned as
    // accumulated.
    if (!sum && !m.empty())
        r *= float(1.0 / m.rows / m.cols);
    return r;
}

QVector4D GLStatistics::min(const TSFbo& in)
{
    // Starting from 1 is what caps the result, and it is also the answer for an empty image.
    QVector4D r(1, 1, 1, 1);
    if (in.isEmpty())
        return r;
    forEachValue(reducedValues(in, Reduce::Min), [&](const cv::Vec4f& v) {
        for (int c = 0; c < 4; ++c)
            r[c] = std::min(r[c], v[c]);
    });
    return r;
}

QVector4D GLStatistics::max(const TSFbo& in)
{
    // Starting from 0 means a channel with only negative values reports 0, as does an empty image.
    QVector4D r(0, 0, 0, 0);
    if (in.isEmpty())
        return r;
    forEachValue(reducedValues(in, Reduce::Max), [&](const cv::Vec4f& v) {
        for (int c = 0; c < 4; ++c)
            r[c] = std::max(r[c], v[c]);
    });
    return r;
}

QVector4D GLStatistics::normL0(const TSFbo& a, const TSFbo& b)
{
    if (a.isEmpty())
        return QVector4D();
    // The differences are stored in the format of a, so its precision and range apply before the
    // averaging.
    TSFbo d = newImage(a.size(), a.internalFormat());
    GLPass::draw(shader("distance_l0.frag"), defaultVert(), d, {{"inTex0", a}, {"inTex1", b}});
    return mean(d, false);
}
