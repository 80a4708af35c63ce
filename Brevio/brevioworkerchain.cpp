#include "breviocpu.h"
#include "brevioworker.h"
#include "brevioworkerchain.h"
#include "corvane/cacheram.h"
#include "seldrin/cpufinishing.h"
#include "corvane/cvutils.h"
#include "seldrin/gladjust.h"
#include "seldrin/glbasicimageadjustment.h"
#include "corvane/glcolorspace.h"
#include "corvane/glimfilters/cpuguidedfilterfast.h"
#include "corvane/glimfilters/glguidedfilterfast.h"
#include "corvane/glprog.h"
#include "seldrin/glsharpen.h"
#include "seldrin/glsimplegrain.h"
#include "seldrin/glsplittone.h"
#include "corvane/largemat.h"
#include "seldrin/llfproc/llfproc.h"
#include "parallelalphablend.h"
#include "corvane/tprocessingengine.h"
#include "corvane/tsfbo.h"
#include "corvane/tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cstdint>
#include <unistd.h>

// The worker's shaders live in its static library, whose resource
// initialiser the linker would drop unless this file names it; this file is
// always linked with the worker.
static bool registerWorkerShaders()
{
    Q_INIT_RESOURCE(brevio_shaders);
    return true;
}
static const bool s_workerShaders = registerWorkerShaders();

namespace {

const QStringList& contrastSliders()
{
    static const QStringList keys{BrevioParam::contrast_micro, BrevioParam::contrast_low,
                                  BrevioParam::contrast_medium, BrevioParam::contrast_high};
    return keys;
}

const QStringList& detailSliders()
{
    static const QStringList keys{BrevioParam::detailSmall, BrevioParam::dboostSmall,
                                  BrevioParam::detailMedium, BrevioParam::dboostMedium,
                                  BrevioParam::detailLarge, BrevioParam::dboostLarge,
                                  BrevioParam::deblur};
    return keys;
}

// The chain works on 16-bit colour: an 8-bit image is widened to the same
// 0..1 values, so the opacity fade and the alpha join meet matching depths.
cv::Mat to16U(const cv::Mat& m)
{
    return m.depth() == CV_16U ? m : CvUtils::convertTo16U(m);
}

// The colour part of an image as CV_16UC3 (its alpha, if any, dropped).
cv::Mat colour16(const cv::Mat& m)
{
    if (m.empty())
        return m;
    cv::Mat c = m;
    if (m.channels() == 4) {
        cv::Mat a;
        CvUtils::splitRgbAlpha(m, c, a);
    } else if (m.channels() != 3) {
        c = CvUtils::convertToC3(m);
    }
    return to16U(c);
}

// The CPU road's working image: a stage runs on its float form, the
// finishing and the RAM cache take its 16-bit colour. Each form is made when
// first asked for, so that a move whose stages come from the cache converts
// nothing, and a stage's result is converted once for the cache and the
// finishing together. Both forms hold the same 16-bit steps.
class CpuImage
{
public:
    void set16(const cv::Mat& rgb16)
    {
        m_u16 = rgb16;
        m_float.release();
    }
    // The float form for a stage that changes it in place.
    cv::Mat& forStage()
    {
        if (m_float.empty())
            m_float = BrevioCpu::toFloat(m_u16);
        m_u16.release();
        return m_float;
    }
    // Whichever form the image is in now.
    const cv::Mat& current() const { return m_float.empty() ? m_u16 : m_float; }
    const cv::Mat& rgb16()
    {
        if (m_u16.empty())
            m_u16 = BrevioCpu::to16U(m_float);
        return m_u16;
    }

private:
    cv::Mat m_float;
    cv::Mat m_u16;
};

// The working image in the RAM cache: the 16-bit colour of the GPU image or
// of the CPU road's float one.
void fromCache(TSFbo& image, const TSMat& cached)
{
    image = TSFbo(cached, GL_RGB16);
}
void fromCache(CpuImage& image, const TSMat& cached)
{
    image.set16(cached.mat());
}
TSMat forCache(const TSFbo& image)
{
    return image.dataToTSMat(CV_16UC3);
}
TSMat forCache(CpuImage& image)
{
    return TSMat(image.rgb16());
}

// A costly stage on the working image: taken from the RAM cache when a
// preview already made it under the same key, otherwise run and, for
// previews only, stored as the 16-bit colour it left.
template <typename Image, typename Stage>
void runCachedStage(Image& image, const QString& key, const char* tag, const char* name, bool fullSize, Stage run)
{
    const TSMat cached = CacheRAM::getTSMat(key);
    if (!cached.isEmpty()) {
        qDebug() << qPrintable(QStringLiteral("...%1 Found cached one...").arg(QLatin1String(tag))) << key;
        fromCache(image, cached);
        return;
    }
    qDebug() << qPrintable(QStringLiteral("%1 processing %2...").arg(QLatin1String(tag), QLatin1String(name)));
    run();
    if (!fullSize) {
        CacheRAM::set(key, forCache(image));
        qDebug() << "...Set cacheRAM" << key;
    }
}

}

struct BrevioWorker::ChainRequest
{
    // The input's colour at the input's scale: the chain sees colour only.
    TSMat colour;
    // Its alpha at 16 bits, which rides around the chain; empty without one.
    cv::Mat alpha;
    // The image before the AI step as 16-bit colour of the input's size, for
    // the opacity fade; empty when there is none.
    cv::Mat before;
    uint inputUid = 0;
    float scale = 1.0f;
    BrevioChain::StageKeys keys{0, 0};
    // A save: nothing is cached.
    bool fullSize = false;
};

BrevioChain::Settings BrevioWorker::chainSettings() const
{
    return BrevioChain::settings(params(), !isPmDefaultValue(contrastSliders()), !isPmDefaultValue(detailSliders()));
}

TSMat BrevioWorker::procMat(const TSMat& input)
{
    if (input.isEmpty()) {
        qCritical() << "ERROR - Input image is empty";
        return TSMat();
    }
    if (input.isRaw()) {
        qCritical() << "ERROR - RAW image format currently not supported";
        return TSMat();
    }
    const BrevioChain::Settings settings = chainSettings();
    qDebug() << "<<<<<<======== [START] Lumetra Run";
    qDebug() << "inputM:::: size, channels" << input.size() << input.channels();

    // A save recomputes every block from scratch and keeps RAM for the blocks.
    const bool fullSize = procMode() == PROC_OUTPUT;
    if (fullSize)
        CacheRAM::clear();
    m_progress->beginSession(0.97f);

    const ChainRequest request = chainRequest(input, roiImageAfterRawRoc().mat(), settings, fullSize);
    // The CPU road runs every stage on a float image, never touching the
    // GPU; both roads give the same picture.
    const cv::Mat adjusted =
        TProcessingEngine::cpuRoad() ? chainOnCpu(request, settings) : chainOnGpu(request, settings);
    return chainResult(adjusted, request, input);
}

BrevioWorker::ChainRequest BrevioWorker::chainRequest(const TSMat& input, const cv::Mat& beforeImage,
                                                      const BrevioChain::Settings& s, bool fullSize) const
{
    ChainRequest request;
    request.colour = input;
    if (input.channels() == 4) {
        cv::Mat colour;
        CvUtils::splitRgbAlpha(input.mat(), colour, request.alpha);
        request.colour = TSMat(colour);
        // The suppression sizes its filter by the guide's scale.
        request.colour.setScale(input.scale());
        request.alpha = to16U(request.alpha);
    }
    const TSMat& colour = request.colour;
    cv::Mat& before = request.before;
    before = colour16(beforeImage);
    if (!before.empty() && (before.cols != colour.width() || before.rows != colour.height())) {
        qWarning() << "WARNING - the image before the AI step is" << before.cols << "x" << before.rows
                   << "but the chain's input is" << colour.size() << "- resized for the opacity fade";
        cv::Mat resized;
        cv::resize(before, resized, cv::Size(colour.width(), colour.height()), 0, 0, cv::INTER_LINEAR);
        before = resized;
    }
    request.inputUid = input.uid();
    request.scale = input.scale();
    request.keys = BrevioChain::stageKeys(input.uid(), s);
    request.fullSize = fullSize;
    return request;
}

cv::Mat BrevioWorker::chainOnGpu(const ChainRequest& request, const BrevioChain::Settings& s)
{
    const TSFbo guide(request.colour, GL_RGB16);
    TSFbo image(to16U(request.colour.mat()), GL_RGB16);
    image.setScale(request.scale);
    image.setUid(request.inputUid);

    // [1] local contrast.
    if (s.contrastOn) {
        runCachedStage(image, BrevioChain::contrastCacheKey(request.keys.contrast), "[1]", "precisionContrast()",
                       request.fullSize, [&] {
                           precisionContrast(image, 0, 0, 0, s.microCurve, s.lowCurve, s.mediumCurve, s.highCurve,
                                             s.regions);
                       });
    }
    // [2] detail in three bands.
    if (s.detailOn) {
        runCachedStage(image, BrevioChain::detailCacheKey(request.keys.detail), "[2]", "precisionDetails()",
                       request.fullSize, [&] {
                           precisionDetails(image, s.detail, s.deblur);
                       });
    }
    // Basic tone and colour, with the artefact suppression.
    basicAdjustment(image, guide, s.tone);
    image.setScale(request.scale);
    // Split tone, only when a tone is strong enough to show.
    if (s.splitToneOn) {
        image = GLSplitTone::dualTone(image, s.hlHue, s.hlSat, s.sdHue, s.sdSat, s.splitTone.low, s.splitTone.high);
        image.setScale(request.scale);
    }
    // Grain (a copy at strength 0).
    image = GLSimpleGrain::simpleGrain(image, s.grainSize, s.grainStrength, 0.5f, s.grainLumOnly);
    cv::Mat adjusted = image.dataToMat(CV_16UC3);
    // Opacity: the fade back toward the image before the AI step.
    if (s.opacity < 1.0f && !request.before.empty() && !adjusted.empty()) {
        const cv::Mat faded = ParallelAlphaBlend::blend(adjusted, request.before, s.opacity);
        if (!faded.empty())
            adjusted = faded;
    }
    return adjusted;
}

cv::Mat BrevioWorker::chainOnCpu(const ChainRequest& request, const BrevioChain::Settings& s)
{
    CpuImage image;
    image.set16(to16U(request.colour.mat()));

    // [1] local contrast.
    if (s.contrastOn) {
        runCachedStage(image, BrevioChain::contrastCacheKey(request.keys.contrast), "[1]", "precisionContrastCpu()",
                       request.fullSize, [&] {
                           precisionContrastCpu(image.forStage(), 0, 0, 0, s.microCurve, s.lowCurve, s.mediumCurve,
                                                s.highCurve, s.regions);
                       });
    }
    // [2] detail in three bands.
    if (s.detailOn) {
        const QString bandsKey =
            request.fullSize ? QString() : BrevioChain::detailBandsCacheKey(request.keys.contrast);
        runCachedStage(image, BrevioChain::detailCacheKey(request.keys.detail), "[2]", "precisionDetailsCpu()",
                       request.fullSize, [&] {
                           precisionDetailsCpu(image.forStage(), request.scale, s.detail, s.deblur, bandsKey);
                       });
    }
    // The finishing stages in one pass over memory. The stages before leave
    // 16-bit steps, as the GPU road's RGB16 image holds them; stored as
    // such, a cached stage reads back the same.
    return finishingCpu(image.current(), colour16(request.colour.mat()), request.colour.scale(), s, request.scale,
                        request.before);
}

cv::Mat BrevioWorker::chainBlockOnCpu(const cv::Mat& block, const cv::Mat& before, const BrevioChain::Settings& s)
{
    if (block.empty() || block.type() != CV_16UC3)
        return cv::Mat();
    TSMat input(block);
    input.setScale(1.0f);
    // The block loop checks the result's size and type.
    return chainOnCpu(chainRequest(input, before, s, true), s);
}

int BrevioWorker::blocksSideBySide()
{
    // A block's stages hold about 170 MB besides the image: as many blocks as
    // fit in a quarter of the machine's memory, at most one per thread.
    constexpr double kBlockBytes = 170.0 * 1024 * 1024;
    const double memory = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    const int fit = memory > 0 ? int(memory / 4 / kBlockBytes) : 1;
    return std::max(1, std::min(cv::getNumThreads(), fit));
}

TSMat BrevioWorker::chainResult(cv::Mat adjusted, const ChainRequest& request, const TSMat& input)
{
    if (!request.alpha.empty() && !adjusted.empty())
        adjusted = CvUtils::mergeRgbAlpha(adjusted, request.alpha);

    m_progress->set(0.95f);
    m_progress->endSession();
    if (adjusted.empty()) {
        m_progress->done(true);
        qCritical() << "ERROR - final output is empty";
        return TSMat();
    }
    TSMat result(adjusted);
    result.setProperties(input.properties());
    result.setUid(request.keys.detail);
    result.setScale(1.0f);
    m_progress->done(false);
    return result;
}

QString BrevioWorker::precisionContrast(TSFbo& image, float midtone, float shadow, float highlight, float micro,
                                        float low, float medium, float high, int levels)
{
    qDebug() << "midtone:" << midtone << "shadow:" << shadow << "highlight:" << highlight;
    qDebug() << "micro:" << micro << "low:" << low << "medium:" << medium << "high:" << high;
    const TSFbo before = image;
    TSFbo luma(image.size(), GL_R16);
    GlColorSpace::RGB2Y(image, luma);
    if (micro > 0.01f)
        luma = GLSharpen::deblur(luma, procScale() * (micro * 1.5f) + 0.1f, 0.04f, 1.0f, 2);

    const QVector<QPointF> points = BrevioChain::contrastPoints(micro, low, medium, high);
    const int steps = BrevioChain::contrastSteps(micro);
    if (!m_llfProc)
        m_llfProc = new LLFProc(1.0f);
    float mean = 0.0f;
    const TSFbo lut = m_llfProc->remapLutfbo(points, mean, 0.005f);
    const TSFbo contrasted = m_llfProc->procContrast(luma, lut, levels, steps, midtone, shadow, highlight);
    image = GLAdjust::adjustRGBfromY(before, contrasted, 1.0f, true);
    // The detail stage sizes its bands by the image's scale.
    image.setScale(before.scale());
    return QString();
}

QString BrevioWorker::basicAdjustment(TSFbo& image, const TSFbo& guide, float temperature, float tint,
                                      float saturation, float brightness, float contrast, float shadow,
                                      float highlight, float black, float white, float denoise) const
{
    return basicAdjustment(image, guide,
                           BrevioChain::tone(temperature, tint, saturation, brightness, contrast, shadow, highlight,
                                             black, white, denoise));
}

QString BrevioWorker::basicAdjustment(TSFbo& image, const TSFbo& guide, const BrevioChain::Tone& tone) const
{
    qDebug() << "temperatureTintSat" << tone.temperature << tone.tint << tone.saturation << tone.brightness
             << tone.contrast << tone.shadow << tone.highlight << tone.black << tone.white;
    TSFbo out(image.size(), image.internalFormat());
    GLBasicImageAdjustment::simulateLightRoom(image, tone.temperature, tone.tint, tone.saturation, tone.brightness,
                                              tone.contrast, tone.shadow, tone.highlight, tone.black, tone.white, out);
    image = out;

    if (!(tone.denoise > 0.01f))
        return QString();
    const QSize full = knownFullSize();
    const BrevioChain::Suppression s =
        BrevioChain::suppression(tone.denoise, guide.scale(), std::max(full.width(), full.height()));
    qDebug() << "suppression" << s.d << s.radius << s.eps;
    qDebug() << full << guide.scale();
    GLGuidedFilterFast filter;
    filter.rgbGuidedImageSetup(guide, s.radius);
    TSFbo channels[3];
    GLProg::yieldLoopBegin();
    for (int c = 0; c < 3; ++c) {
        channels[c] = filter.rgbGuidedImageProc(image.copyChannel(c, GL_R16F), s.eps);
        GLProg::yieldLoop();
    }
    GLProg::yieldLoopEnd();
    const float scale = image.scale();
    image = TSFbo(channels[0], channels[1], channels[2], TSFbo(), GL_RGB16F);
    image.setScale(scale);
    return QString();
}

cv::Mat BrevioWorker::finishingCpu(const cv::Mat& image, const cv::Mat& guide, float guideScale,
                                   const BrevioChain::Settings& s, float imageScale, const cv::Mat& before)
{
    if (!(s.tone.denoise > 0.01f))
        return BrevioCpu::finish(image, guide, nullptr, s, imageScale, before);
    const QSize full = fullSize();
    const BrevioChain::Suppression suppression =
        BrevioChain::suppression(s.tone.denoise, guideScale, std::max(full.width(), full.height()));
    qDebug() << "suppression (CPU)" << suppression.d << suppression.radius << suppression.eps;
    return BrevioCpu::finish(image, guide, &suppression, s, imageScale, before);
}
