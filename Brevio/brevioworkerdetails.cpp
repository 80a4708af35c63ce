/*
 * Runs the detail adjustment on a TSFbo image and makes the smoothed bands it rests on. The
 * luminance is drawn into a 16-bit target and read back as 8 bits, so that detailBands can smooth
 * it on the CPU into three bands. These go back up as textures, drawDetail recombines them with
 * the possibly sharpened luminance, and the result is merged into the colours. With a key,
 * detailBands also keeps its bands in CacheRAM for later calls.
 */
#include "brevioworker.h"
#include "brevioworkerchain.h"
#include "corvane/cacheram.h"
#include "corvane/glcolorspace.h"
#include "corvane/glpass.h"
#include "seldrin/glsharpen.h"
#include "corvane/tsfbo.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLShaderProgram>
#include <opencv2/ximgproc.hpp>
#include <algorithm>

QString BrevioWorker::precisionDetails(TSFbo& image, float detailSmall, float dboostSmall, float detailMedium,
                                       float dboostMedium, float detailLarge, float dboostLarge, float deblur)
{
    const BrevioChain::DetailUniforms u = BrevioChain::detailUniforms(
        detailSmall, dboostSmall, detailMedium, dboostMedium, detailLarge, dboostLarge,
        paramValue<float>(BrevioParam::black), paramValue<float>(BrevioParam::white));
    return precisionDetails(image, u, deblur);
}

QString BrevioWorker::precisionDetails(TSFbo& image, const BrevioChain::DetailUniforms& u, float deblur)
{
    TSFbo luma(image.size(), GL_R16);
    GlColorSpace::RGB2Y(image, luma);
    // Read back before the sharpening below replaces luma, since the bands must come from the
    // unsharpened values.
    const cv::Mat luma8 = luma.dataToMat(CV_8U);

    cv::Mat smooth[3];
    detailBands(luma8, image.scale(), smooth);
    TSFbo band[3];
    for (int i = 0; i < 3; ++i)
        band[i] = TSFbo(smooth[i], GL_R8);

    // Sharpening works on the luminance only; the bands keep the unsharpened one.
    if (deblur > 0.005f)
        luma = GLSharpen::deblur(luma, procScale() * (deblur * 1.5f) + 0.2f, 0.04f, 1.0f, 2);

    qDebug() << "---------- detail params:" << u.sgain << u.sboost << u.mgain << u.mboost << u.lgain << u.lboost
             << u.midxyKsKh;

    TSFbo detailed(luma.size(), luma.internalFormat());
    BrevioChain::drawDetail(luma, band[0], band[1], band[2], u, detailed);

    // The merge reads image while it writes, so it needs a target of its own before image is
    // replaced.
    TSFbo out(image.size(), image.internalFormat());
    GlColorSpace::YModifyRGB(detailed, image, out);
    image = out;
    // Set only now, because detailBands above needed the scale the image came in with.
    image.setScale(procScale());
    return QString();
}

void BrevioWorker::detailBands(const cv::Mat& y8, float imageScale, cv::Mat bands[3], const QString& cacheKey)
{
    // The bands' smoothing follows the image's scale, so a preview shows the
    // same relative effect as the full-size output.
    const QSize full = fullSize();
    const int o = std::min(full.width(), full.height());
    const BrevioChain::BandLambdas l = BrevioChain::bandLambdas(imageScale, o);
    qDebug() << "----- precisionDetails: " << full << imageScale << imageScale * o << l.w;
    // The smoothing is most of the stage, and the detail sliders only weigh
    // its bands: the key holds what the bands follow from besides the input.
    const QString key = cacheKey.isEmpty()
        ? QString()
        : QStringLiteral("%1_%2x%3_%4").arg(cacheKey).arg(y8.cols).arg(y8.rows).arg(l.w, 0, 'g', 17);
    // For example, cacheKey "k" with an 800 x 600 input and l.w of 0.5 gives "k_800x600_0.5".
    // Pixel values are not part of it, so the caller's cacheKey must change whenever they do.
    if (!key.isEmpty()) {
        const TSMat cached = CacheRAM::getTSMat(key);
        // split writes one Mat per channel, so exactly three channels are required to fill bands
        // without overrunning it.
        if (!cached.isEmpty() && cached.mat().type() == CV_8UC3) {
            cv::split(cached.mat(), bands);
            qDebug() << "...[2] bands found cached" << key;
            return;
        }
    }
    static const int iterations[3] = {3, 4, 5};
    for (int i = 0; i < 3; ++i) {
        bands[i].create(y8.size(), CV_8UC1);
        // y8 guides its own smoothing: steps well above 0.02 * 255 = 5.1 grey levels survive as
        // edges. Lambda shrinks to a quarter after each iteration.
        cv::ximgproc::fastGlobalSmootherFilter(y8, y8, bands[i], l.lambda[i], 0.02 * 255, 0.25, iterations[i]);
    }
    if (!key.isEmpty()) {
        cv::Mat joined;
        // Channel order is band order, which split relies on when it restores them.
        cv::merge(bands, 3, joined);
        CacheRAM::set(key, TSMat(joined));
    }
}

void BrevioChain::drawDetail(const TSFbo& luminance, const TSFbo& small, const TSFbo& medium, const TSFbo& large,
                             const DetailUniforms& u, TSFbo& out)
{
    GLPass::draw(QStringLiteral(":/Brevio/shaders/detailadj.frag"), QStringLiteral(":/corvane/glshaders/default.vert"),
                 out, {{"tIm", luminance}, {"tIm1", small}, {"tIm2", medium}, {"tIm3", large}},
                 [&u](QOpenGLShaderProgram* p) {
                     // Qt ignores a uniform name the shader lacks, so a misspelling here shows
                     // only in the picture.
                     p->setUniformValue("sgain", u.sgain);
                     p->setUniformValue("mgain", u.mgain);
                     p->setUniformValue("lgain", u.lgain);
                     p->setUniformValue("sboost", u.sboost);
                     p->setUniformValue("mboost", u.mboost);
                     p->setUniformValue("lboost", u.lboost);
                     p->setUniformValue("uMidxyKsKh", u.midxyKsKh);
                     p->setUniformValue("uBWpoint", u.bwPoint);
                 });
}
