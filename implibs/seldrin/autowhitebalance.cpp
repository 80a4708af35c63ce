/*
 * Estimates the colour of the light in an image: one GPU pass yields per-pixel terms, which are
 * then summed on the CPU. greyEdge keeps its result in m_white and whiteRGB only reads it, so (1,
 * 1, 1) is returned until a greyEdge call gets through.
 */
#include "autowhitebalance.h"
#include "seldrinpass_p.h"
#include <QtCore/QDebug>
#include <QtGui/QVector2D>
#include <opencv2/core.hpp>
#include <cmath>

using namespace SeldrinPass;

void AutoWhiteBalance::greyEdge(const TSFbo& image, float blackLevel, float whiteLevel, float norm)
{
    if (!(norm > 0.0f) || !std::isfinite(norm)) {
        qWarning() << "AutoWhiteBalance::greyEdge: norm" << norm << "ignored; it must be above 0";
        return;
    }
    // An empty image keeps the previous white point too, but without a warning.
    if (isEmpty(image))
        return;
    const TSFbo edges = drawNew(shader("shaders/auto/awb_ge.frag"), image, GL_RGBA32F, {{"uInRGB", image}},
                                [&](QOpenGLShaderProgram* p) {
                                    p->setUniformValue("inPixelDxDy", texelSize(image));
                                    p->setUniformValue("uInTNorm", QVector3D(blackLevel, whiteLevel, 0.5f * norm));
                                });
    // Summed in double after read-back: every pixel counts, the border included.
    const cv::Scalar sum = cv::sum(edges.dataToMat(CV_32FC4, true, false));
    // The fourth sum divides the other three. The small term avoids 0 / 0: with all sums 0, each
    // channel becomes 1.
    for (int c = 0; c < 3; ++c)
        m_white[c] = float(std::pow((sum[c] + 1e-6) / (sum[3] + 1e-6), 1.0 / double(norm)));
}

QVector3D AutoWhiteBalance::whiteRGB(float gamma) const
{
    QVector3D w;
    for (int c = 0; c < 3; ++c)
        w[c] = float(std::pow(double(m_white[c]), 1.0 / double(gamma)));
    return w;
}
