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
#include "corvane/tuid.h"
#include "corvane/tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>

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

// An image as the GPU's half-float targets hold it, as CV_32F: Mesa's
// software renderer stores a float into half precision by dropping the
// mantissa's 13 lowest bits (rounding toward zero), so this does the same.
cv::Mat halfFloatStored(cv::Mat m)
{
    // A float image the caller hands over is cut in place; another is first
    // copied into huge pages (faulting a fresh image in page by page costs
    // more than the pass).
    // Row by row on OpenCV's pool: its whole-image conversion and bitwise
    // operations run on one thread.
    const bool inPlace = m.depth() == CV_32F && m.u && m.u->refcount == 1;
    cv::Mat f = inPlace ? m : largeMat(m.size(), CV_MAKETYPE(CV_32F, m.channels()));
    const double scale = m.depth() == CV_16U ? 1.0 / 65535.0 : 1.0;
    const int n = f.cols * f.channels();
    const cv::v_uint32x4 keep = cv::v_setall_u32(0xFFFFE000u);
    cv::parallel_for_(cv::Range(0, f.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            if (!inPlace) {
                cv::Mat row = f.row(y);
                m.row(y).convertTo(row, CV_32F, scale);
            }
            uint32_t* p = f.ptr<uint32_t>(y);
            int x = 0;
            for (; x + 4 <= n; x += 4)
                cv::v_store(p + x, cv::v_load(p + x) & keep);
            for (; x < n; ++x)
                p[x] &= 0xFFFFE000u;
        }
    }, std::max(1, f.rows / 8));
    return f;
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
    const int regions = paramValue<int>(BrevioParam::contrast_regions);
    const float micro = paramValue<float>(BrevioParam::contrast_micro);
    const float low = paramValue<float>(BrevioParam::contrast_low);
    const float medium = paramValue<float>(BrevioParam::contrast_medium);
    const float high = paramValue<float>(BrevioParam::contrast_high);
    qDebug() << "<<<<<<======== [START] Lumetra Run";
    qDebug() << "inputM:::: size, channels" << input.size() << input.channels();

    // A save recomputes every block from scratch and keeps RAM for the blocks.
    const bool fullSize = procMode() == PROC_OUTPUT;
    if (fullSize)
        CacheRAM::clear();
    m_progress->beginSession(0.97f);

    // Colour and alpha: the chain sees colour only, the alpha rides around it.
    const bool withAlpha = input.channels() == 4;
    cv::Mat alpha;
    TSMat C = input;
    if (withAlpha) {
        cv::Mat colour;
        CvUtils::splitRgbAlpha(input.mat(), colour, alpha);
        C = TSMat(colour);
        // The suppression sizes its filter by the guide's scale.
        C.setScale(input.scale());
        alpha = to16U(alpha);
    }
    cv::Mat before = colour16(roiImageAfterRawRoc().mat());
    if (!before.empty() && (before.cols != C.width() || before.rows != C.height())) {
        qWarning() << "WARNING - the image before the AI step is" << before.cols << "x" << before.rows
                   << "but the chain's input is" << C.size() << "- resized for the opacity fade";
        cv::Mat resized;
        cv::resize(before, resized, cv::Size(C.width(), C.height()), 0, 0, cv::INTER_LINEAR);
        before = resized;
    }

    // The CPU road runs every stage on a float image, never touching the
    // GPU; both roads give the same picture.
    const bool cpu = TProcessingEngine::cpuRoad();
    TSFbo guide;
    if (!cpu)
        guide = TSFbo(C, GL_RGB16);
    TSFbo W;
    CpuImage Wc;
    if (cpu) {
        Wc.set16(to16U(C.mat()));
    } else {
        W = TSFbo(to16U(C.mat()), GL_RGB16);
        W.setScale(input.scale());
        W.setUid(input.uid());
    }

    // [1] local contrast.
    const uint k1 = BrevioChain::contrastKey(input.uid(), micro, low, medium, high, regions);
    if (!isPmDefaultValue(contrastSliders())) {
        const QString key = BrevioChain::contrastCacheKey(k1);
        if (cpu) {
            runCachedStage(Wc, key, "[1]", "precisionContrastCpu()", fullSize, [&] {
                precisionContrastCpu(Wc.forStage(), 0, 0, 0, powCurve(micro, 2), powCurve(low, 2), powCurve(medium, 2),
                                     powCurve(high, 2), regions);
            });
        } else {
            runCachedStage(W, key, "[1]", "precisionContrast()", fullSize, [&] {
                precisionContrast(W, 0, 0, 0, powCurve(micro, 2), powCurve(low, 2), powCurve(medium, 2),
                                  powCurve(high, 2), regions);
            });
        }
    }

    // [2] detail in three bands.
    const float detailSmall = paramValue<float>(BrevioParam::detailSmall);
    const float dboostSmall = paramValue<float>(BrevioParam::dboostSmall);
    const float detailMedium = paramValue<float>(BrevioParam::detailMedium);
    const float dboostMedium = paramValue<float>(BrevioParam::dboostMedium);
    const float detailLarge = paramValue<float>(BrevioParam::detailLarge);
    const float dboostLarge = paramValue<float>(BrevioParam::dboostLarge);
    const float deblur = paramValue<float>(BrevioParam::deblur);
    const float black = paramValue<float>(BrevioParam::black);
    const float white = paramValue<float>(BrevioParam::white);
    const uint k2 = BrevioChain::detailKey(k1, detailSmall, dboostSmall, detailMedium, dboostMedium, detailLarge,
                                           dboostLarge, deblur, black, white);
    if (!isPmDefaultValue(detailSliders())) {
        const QString key = BrevioChain::detailCacheKey(k2);
        if (cpu) {
            runCachedStage(Wc, key, "[2]", "precisionDetailsCpu()", fullSize, [&] {
                precisionDetailsCpu(Wc.forStage(), input.scale(), detailSmall, dboostSmall, detailMedium, dboostMedium,
                                    detailLarge, dboostLarge, deblur,
                                    fullSize ? QString() : BrevioChain::detailBandsCacheKey(k1));
            });
        } else {
            runCachedStage(W, key, "[2]", "precisionDetails()", fullSize, [&] {
                precisionDetails(W, detailSmall, dboostSmall, detailMedium, dboostMedium, detailLarge,
                                 dboostLarge, deblur);
            });
        }
    }
    const float temperature = paramValue<float>(BrevioParam::temperature);
    const float tint = paramValue<float>(BrevioParam::tint);
    const float saturation = paramValue<float>(BrevioParam::saturation);
    const float brightness = paramValue<float>(BrevioParam::brightness);
    const float contrast = paramValue<float>(BrevioParam::contrast);
    const float shadow = paramValue<float>(BrevioParam::shadow);
    const float highlight = paramValue<float>(BrevioParam::highlight);
    const float denoise = paramValue<float>(BrevioParam::denoise);
    const float hs = std::pow(paramValue<float>(BrevioParam::hlSat), 2.0f);
    const float ss = std::pow(paramValue<float>(BrevioParam::sdSat), 2.0f);
    const BrevioChain::SplitToneRange range = BrevioChain::splitToneRange(paramValue<float>(BrevioParam::midPoint));
    const float hlHue = paramValue<float>(BrevioParam::hlHue);
    const float sdHue = paramValue<float>(BrevioParam::sdHue);
    const float grainSize = paramValue<float>(BrevioParam::filmgrain_size);
    const float grainStrength = paramValue<float>(BrevioParam::filmgrain_strength) * 0.5f;
    const bool grainLumOnly = paramValue<bool>(BrevioParam::filmgrain_lumOnly);

    cv::Mat R;
    if (cpu) {
        // The finishing stages on the CPU, each pixel read and written once
        // per stage; the depth follows the GPU's targets (16-bit until the
        // suppression's float channels), so both roads store alike.
        // The stages before leave 16-bit steps, as the GPU road's RGB16 image
        // holds them; stored as such, a cached stage reads back the same.
        cv::Mat M = basicAdjustmentCPU(Wc.rgb16(), colour16(C.mat()), C.scale(), temperature, tint, saturation, brightness, contrast,
                               shadow, highlight, black, white, denoise);
        const int depth = M.depth();
        if (hs > 0.001f || ss > 0.001f)
            M = CpuFinishing::dualTone(M, hlHue, hs, sdHue, ss, range.low, range.high, depth);
        M = CpuFinishing::simpleGrain(M, grainSize, grainStrength, 0.5f, grainLumOnly, input.scale(), depth);
        if (M.depth() == CV_16U)
            R = M;
        else
            R = BrevioCpu::to16U(M);
    } else {
        // Basic tone and colour, with the artefact suppression.
        basicAdjustment(W, guide, temperature, tint, saturation, brightness, contrast, shadow, highlight, black,
                        white, denoise);
        W.setScale(input.scale());

        // Split tone, only when a tone is strong enough to show.
        if (hs > 0.001f || ss > 0.001f) {
            W = GLSplitTone::dualTone(W, hlHue, hs, sdHue, ss, range.low, range.high);
            W.setScale(input.scale());
        }

        // Grain (a copy at strength 0).
        W = GLSimpleGrain::simpleGrain(W, grainSize, grainStrength, 0.5f, grainLumOnly);

        R = W.dataToMat(CV_16UC3);
    }

    // Opacity: the fade back toward the image before the AI step.
    const float opacity = paramValue<float>(BrevioParam::opacity);
    if (opacity < 1.0f && !before.empty() && !R.empty()) {
        const cv::Mat faded = ParallelAlphaBlend::blend(R, before, opacity);
        if (!faded.empty())
            R = faded;
    }
    if (withAlpha && !R.empty())
        R = CvUtils::mergeRgbAlpha(R, alpha);

    m_progress->set(0.95f);
    m_progress->endSession();
    if (R.empty()) {
        m_progress->done(true);
        qCritical() << "ERROR - final output is empty";
        return TSMat();
    }
    TSMat result(R);
    result.setProperties(input.properties());
    result.setUid(k2);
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
    TSFbo Y(image.size(), GL_R16);
    GlColorSpace::RGB2Y(image, Y);
    if (micro > 0.01f)
        Y = GLSharpen::deblur(Y, procScale() * (micro * 1.5f) + 0.1f, 0.04f, 1.0f, 2);

    const QVector<QPointF> points = contrastPoints(micro, low, medium, high);
    const int steps = contrastSteps(micro);
    if (!m_llfProc)
        m_llfProc = new LLFProc(1.0f);
    float mean = 0.0f;
    const TSFbo lut = m_llfProc->remapLutfbo(points, mean, 0.005f);
    const TSFbo Y2 = m_llfProc->procContrast(Y, lut, levels, steps, midtone, shadow, highlight);
    image = GLAdjust::adjustRGBfromY(before, Y2, 1.0f, true);
    // The detail stage sizes its bands by the image's scale.
    image.setScale(before.scale());
    return QString();
}

QVector<QPointF> BrevioWorker::contrastPoints(float micro, float low, float medium, float high)
{
    return {
        QPointF(0.0, 0.0),
        QPointF(double(0.04f), double(micro * (micro < 0 ? 0.04f : 0.16f))),
        QPointF(double(0.08f), double(low * (low < 0 ? 0.08f : 0.24f))),
        QPointF(double(0.16f), double(medium * (medium < 0 ? 0.16f : 0.32f))),
        QPointF(double(0.32f), double(high * 0.32f)),
    };
}

int BrevioWorker::contrastSteps(float micro)
{
    return int(std::fabs(micro) * 16.0f + 24.0f);
}

QString BrevioWorker::basicAdjustment(TSFbo& image, const TSFbo& guide, float temperature, float tint,
                                      float saturation, float brightness, float contrast, float shadow,
                                      float highlight, float black, float white, float denoise)
{
    const float t = (temperature > 0 ? 1.0f : -1.0f) * temperature * temperature;
    const float n = (tint > 0 ? 1.0f : -1.0f) * tint * tint;
    qDebug() << "temperatureTintSat" << t << n << saturation << brightness << contrast << shadow << highlight << black
             << white;
    TSFbo out(image.size(), image.internalFormat());
    GLBasicImageAdjustment::simulateLightRoom(image, t, n, saturation, brightness, contrast, shadow, highlight, black,
                                              white, out);
    image = out;

    if (!(denoise > 0.01f))
        return QString();
    const QSize full = fullSize();
    const BrevioChain::Suppression s =
        BrevioChain::suppression(denoise, guide.scale(), std::max(full.width(), full.height()));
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

cv::Mat BrevioWorker::basicAdjustmentCPU(const cv::Mat& image, const cv::Mat& guide, float guideScale,
                                         float temperature, float tint, float saturation, float brightness,
                                         float contrast, float shadow, float highlight, float black, float white,
                                         float denoise)
{
    const float t = (temperature > 0 ? 1.0f : -1.0f) * temperature * temperature;
    const float n = (tint > 0 ? 1.0f : -1.0f) * tint * tint;
    // The tone stage stores into the image's own 16 bits, as the GPU's does.
    const cv::Mat toned = CpuFinishing::simulateLightRoom(image, t, n, saturation, brightness, contrast, shadow,
                                                          highlight, black, white, CV_16U);
    if (!(denoise > 0.01f))
        return toned;
    const QSize full = fullSize();
    const BrevioChain::Suppression s =
        BrevioChain::suppression(denoise, guideScale, std::max(full.width(), full.height()));
    qDebug() << "suppression (CPU)" << s.d << s.radius << s.eps;
    CpuGuidedFilterFast filter;
    filter.rgbGuidedImageSetup(guide, s.radius);
    // The GPU filters half-float copies of the channels into half-float
    // targets; the same storage here keeps the two roads within a step
    // (rounding to nearest instead quadruples the mean difference).
    // Float channels from here on.
    return halfFloatStored(filter.rgbGuidedImageProc(halfFloatStored(toned), s.eps));
}

namespace BrevioChain {

uint keyValue(float v)
{
    const float x = v * 100.0f;
    // Beyond the 64-bit range (or NaN) the key part is 0 rather than undefined.
    if (!(std::fabs(x) < 9.0e18f))
        return 0u;
    return uint(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

uint contrastKey(uint inputUid, float micro, float low, float medium, float high, int regions)
{
    const uint sliders =
        TUid::hash(keyValue(micro), TUid::hash(keyValue(low), TUid::hash(keyValue(medium), keyValue(high))));
    return TUid::hash(TUid::hash(inputUid, sliders), uint(regions));
}

uint detailKey(uint contrastKey, float detailSmall, float dboostSmall, float detailMedium, float dboostMedium,
               float detailLarge, float dboostLarge, float deblur, float black, float white)
{
    const uint fine = TUid::hash(keyValue(detailSmall),
                                 TUid::hash(keyValue(dboostSmall), TUid::hash(keyValue(detailMedium),
                                                                             keyValue(dboostMedium))));
    const uint coarse = TUid::hash(keyValue(detailLarge), TUid::hash(keyValue(dboostLarge), keyValue(deblur)));
    const uint k2 = TUid::hash(TUid::hash(contrastKey, fine), coarse);
    return TUid::hash(k2, TUid::hash(keyValue(black), keyValue(white)));
}

QVector4D detailWeights(float boost, double d, float threshold)
{
    const double b = boost;
    const float w = float(b < 0 ? 1.0 - b * d : 1.0 / (1.0 + b * d));
    return QVector4D(w, w, w, threshold);
}

namespace {
QVector3D gain(float x, float k)
{
    const float g = 1.0f + (x < 0.0f ? x : k * x);
    const float p = std::max(g, 0.0f);
    return QVector3D(g, p, p);
}
}

DetailUniforms detailUniforms(float detailSmall, float dboostSmall, float detailMedium, float dboostMedium,
                              float detailLarge, float dboostLarge, float black, float white)
{
    DetailUniforms u;
    u.sgain = gain(detailSmall, 3.0f);
    u.mgain = gain(detailMedium, 2.8f);
    u.lgain = gain(detailLarge, 2.4f);
    u.sboost = detailWeights(dboostSmall, 1.0, 0.035f);
    u.mboost = detailWeights(dboostMedium, 0.8, 0.04f);
    u.lboost = detailWeights(dboostLarge, 0.6, 0.045f);
    u.midxyKsKh = QVector4D(0.5f, 0.5f, 1.0f, 1.0f);
    const float b = TEBaseWorker::powCurve(black, 2.0f);
    const float w = TEBaseWorker::powCurve(white, 2.0f);
    u.bwPoint = QVector4D(0.15f, b > 0 ? 1.0f / (1.0f + 4.0f * b) : 1.0f / (1.0f + 0.8f * b), 0.85f,
                          w < 0 ? 1.0f / (1.0f - 4.0f * w) : 1.0f / (1.0f - 0.8f * w));
    return u;
}

BandLambdas bandLambdas(float imageScale, int shorterFullSide)
{
    BandLambdas l;
    l.w = double(imageScale) * double(shorterFullSide) / 64.0;
    const double c[3] = {0.1 * l.w + 1.0, 0.33 * l.w + 2.0, l.w + 4.0};
    for (int i = 0; i < 3; ++i)
        l.lambda[i] = c[i] * c[i];
    return l;
}

SplitToneRange splitToneRange(float midPoint)
{
    const float t = 1.0f - (midPoint + 1.0f) * 0.5f;
    if (t < 0.5f)
        return {t * 0.5f, t + 0.25f};
    return {t - 0.25f, 1.0f - (1.0f - t) * 0.5f};
}

Suppression suppression(float denoise, float guideScale, int longerFullSide)
{
    Suppression s;
    s.d = denoise * denoise;
    const double r = double(s.d) * 4.0 * double(int(guideScale * float(longerFullSide))) / 2000.0;
    s.radius = int(std::floor(r + 0.5)) + 4;
    s.eps = s.d * 0.01f * 4.0f + 0.0075f;
    return s;
}

}
