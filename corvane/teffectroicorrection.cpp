/*
 * Corrects an image in two steps, lens first and perspective second, and keeps the latest result
 * in the RAM cache under one key per worker. preProcess drives this: it hashes the input's uid
 * with the parameters, returns the cached image if its uid matches, and otherwise runs the raw or
 * non-raw lens step, then perspectiveDistort, and stamps the hash on the result. The raw step may
 * first look up camera and lens, which leaves the two lists filled for later use. The perspective
 * step needs only its arguments, so the project worker calls it as well.
 */
#include "teffectroicorrection.h"
#include "effectkeys.h"
#include "cacheram.h"
#include "imageio/tlensfun.h"
#include "tebaseworker.h"
#include "tuid.h"
#include <QtCore/QDebug>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {
// Sliders move on a square curve: fine control near zero, full range at the ends.
float signedSquare(const QVariantMap& params, const QString& key)
{
    return TEBaseWorker::powCurve(params.value(key).toFloat(), 2.0f);
}

bool moved(float v)
{
    // Mostly tested on values already squared, so a slider at 0.005 (0.000025 after the curve)
    // still counts as at rest.
    return std::fabs(v) > 1e-4f;
}
}

TEffectROICorrection::TEffectROICorrection(const QString& ownerClass, uint workerUid)
    : m_ownerClass(ownerClass), m_lensfun(new TLensfun), m_cacheKey(QStringLiteral("_RCORR_%1").arg(workerUid))
{
}

TEffectROICorrection::~TEffectROICorrection() = default;

const QStringList& TEffectROICorrection::parameterKeys()
{
    // Every parameter that the lens and perspective steps read has to be listed here. With one
    // left out, changing it would keep the uid, and the old cached image would be served. The
    // project worker builds its own key list on top of this one.
    static const QStringList keys{EffectKey::distortion,  EffectKey::caR,         EffectKey::caB,
                                  EffectKey::vignettingA, EffectKey::vignettingM, EffectKey::autoCorrection,
                                  EffectKey::pvertical,   EffectKey::phorizontal};
    return keys;
}

uint TEffectROICorrection::stageUid(const TSMat& input, const QVariantMap& params)
{
    // The input's uid seeds the hash, so another picture with the same slider values gets another
    // key.
    return TUid::hash(parameterKeys(), params, input.uid());
}

TSMat TEffectROICorrection::preProcess(const TSMat& input, const QVariantMap& params)
{
    // An input without pixels goes straight back and leaves the cache entry as it was.
    if (input.width() < 1 || input.height() < 1)
        return input;
    const uint key = stageUid(input, params);
    const TSMat cached = CacheRAM::getTSMat(m_cacheKey);
    // The cache key names only the worker; it is the uid that tells whether the entry belongs to
    // this input and these values.
    if (!cached.isEmpty() && cached.uid() == key)
        return cached;
    const TSMat lensCorrected = input.isRaw() ? rawProcessing(input, params) : nonRawProcessing(input, params);
    // Setters detach the handle's record, so stamping an input that came back
    // untouched does not reach the caller's image.
    TSMat corrected = perspectiveDistort(lensCorrected, params);
    // Replaces whatever uid the steps left, since the next call compares the cached image with
    // this key.
    corrected.setUid(key);
    CacheRAM::set(m_cacheKey, corrected);
    return corrected;
}

// ------------------------------------------------------------------ lens step

TSMat TEffectROICorrection::rawProcessing(const TSMat& input, const QVariantMap& params)
{
    if (input.isEmpty() || !m_lensfun)
        return input;
    const float d = signedSquare(params, EffectKey::distortion);
    const float caR = signedSquare(params, EffectKey::caR);
    const float caB = signedSquare(params, EffectKey::caB);
    // Both vignetting values stay unsquared here: the midpoint is compared with 0.5 below, and
    // squaring would move that rest value to 0.25.
    const float vA = params.value(EffectKey::vignettingA).toFloat();
    const float vM = params.value(EffectKey::vignettingM).toFloat();
    const bool autoCorrection = params.value(EffectKey::autoCorrection).toBool();

    qDebug().noquote() << QStringLiteral("--------%1::rawProcessing: cache miss-Start--").arg(m_ownerClass)
                       << input.uid() << input.size();
    const TSMat copy = input.clone(false);
    qDebug() << "autoCorrection:" << autoCorrection;

    TSMat result;
    // A lens profile that is found takes precedence and the manual values are passed as zeros. If
    // no camera or lens is found, control falls through to the manual sliders. The first() calls
    // below rely on updateLens having returned true, which means neither list is empty.
    if (autoCorrection && updateLens(copy)) {
        qDebug() << "----- m_cameraList: " << m_cameraList.first();
        qDebug() << "----- m_lensList: " << m_lensList.first();
        result = m_lensfun->proc(copy, true, 0, 0, 0, 0, 0);
    } else if (moved(d) || moved(caR) || moved(caB) || moved(vA) || moved(vM - 0.5f)) {
        // The vignetting midpoint rests at 0.5, not 0: any other value is a correction.
        result = m_lensfun->proc(copy, false, d, caR, caB, vA, vM);
    } else {
        result = copy;
    }
    result.copyMetaDataFrom(input, false);
    // Cleared after the metadata copy, so that the result counts as not raw whatever the copy
    // brought along.
    result.setIsRaw(false);
    qDebug() << "--------rawProcessing: Done ---";
    return result;
}

TSMat TEffectROICorrection::nonRawProcessing(const TSMat& input, const QVariantMap& params) const
{
    if (input.isEmpty() || !m_lensfun)
        return input;
    const float d = signedSquare(params, EffectKey::distortion);
    const float caR = signedSquare(params, EffectKey::caR);
    const float caB = signedSquare(params, EffectKey::caB);
    const float vA = signedSquare(params, EffectKey::vignettingA);
    const float vM = signedSquare(params, EffectKey::vignettingM);
    // Unlike in the raw step, the midpoint rests at 0 here, and autoCorrection is not consulted.
    if (!(moved(d) || moved(caR) || moved(caB) || moved(vA) || moved(vM)))
        return input;
    const uint h = TUid::hash(d, TUid::hash(caR, TUid::hash(caB, TUid::hash(vA, TUid::hash(vM, input.uid())))));
    TSMat result = m_lensfun->proc(input, false, d, caR, caB, vA, vM);
    // If the lens object gives nothing back, the input continues under its own uid, without the
    // hash of a correction that was not applied.
    if (result.isEmpty())
        return input;
    result.setUid(h);
    return result;
}

bool TEffectROICorrection::updateLens(const TSMat& image)
{
    // An empty image leaves the lists from the previous lookup in place, whereas a non-raw one
    // clears them.
    if (image.isEmpty())
        return false;
    if (!image.isRaw()) {
        setCameraList(QStringList());
        setLensList(QStringList());
        return false;
    }
    m_lensfun->setup(image);
    const QStringList cameras = m_lensfun->cameraList();
    setCameraList(cameras);
    // Lenses are looked up for the first camera found only; without a camera there is no first()
    // to ask for.
    setLensList(cameras.isEmpty() ? QStringList() : m_lensfun->lensList(cameras.first()));
    return !m_cameraList.isEmpty() && !m_lensList.isEmpty();
}

void TEffectROICorrection::setCameraList(const QStringList& list)
{
    if (list != m_cameraList)
        m_cameraList = list;
}

void TEffectROICorrection::setLensList(const QStringList& list)
{
    if (list != m_lensList)
        m_lensList = list;
}

// ----------------------------------------------------------- perspective step

TSMat TEffectROICorrection::perspectiveDistort(const TSMat& input, const QVariantMap& params)
{
    if (input.isEmpty())
        return input;
    // A positive vertical slider widens the bottom edge, a positive horizontal one the left edge.
    const float a = -0.5f * signedSquare(params, EffectKey::pvertical);
    // The curve's value is halved: a horizontal slider at 1 gives 0.5, which lengthens the left
    // edge by half its length at each end.
    const float b = 0.5f * signedSquare(params, EffectKey::phorizontal);
    if (!moved(a) && !moved(b))
        return input;
    const uint h = TUid::hash(a, TUid::hash(b, input.uid()));

    const float W = float(input.width());
    const float H = float(input.height());
    // Clockwise from the top left; getNewPointsPerspective relies on this order to know which two
    // corners form an edge.
    const cv::Point2f corners[4] = {{0.0f, 0.0f}, {W - 1.0f, 0.0f}, {W - 1.0f, H - 1.0f}, {0.0f, H - 1.0f}};
    cv::Point2f movedCorners[4] = {corners[0], corners[1], corners[2], corners[3]};
    cv::Point2f next[4];
    if (a != 0.0f) {
        getNewPointsPerspective(movedCorners, next, a, 0);
        std::copy(next, next + 4, movedCorners);
    }
    // Works on the corners the vertical step has already moved, so the side edges may be slanted
    // by now.
    if (b != 0.0f) {
        getNewPointsPerspective(movedCorners, next, b, 1);
        std::copy(next, next + 4, movedCorners);
    }
    // Maps the original corners to the moved ones. The output keeps the input's size, so what is
    // pushed beyond the frame is cut off.
    const cv::Mat m = cv::getPerspectiveTransform(corners, movedCorners);
    // The warp writes every output pixel (the constant border outside the
    // source), so the result needs no cleared image first.
    cv::Mat warped;
    cv::warpPerspective(input.mat(), warped, m, input.mat().size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar::all(0));
    if (warped.empty())
        return input;
    // Like the lens step, the corrected photograph keeps what describes it
    // (name, metadata): a full-size result is saved with them.
    TSMat result(warped);
    result.setUid(h);
    result.setName(input.name());
    result.setProperties(input.properties());
    return result;
}

// Lengthens one edge at both ends by the fraction x of its extent: mode 0 takes the top edge for
// positive x and the bottom edge otherwise, mode 1 the left or the right edge. The two corners of
// the opposite edge are copied unchanged.
void TEffectROICorrection::getNewPointsPerspective(const cv::Point2f* src, cv::Point2f* dst, float x, int mode)
{
    if (mode != 0 && mode != 1)
        return;
    for (int k = 0; k < 4; ++k)
        dst[k] = src[k];
    const cv::Point2f &P0 = src[0], &P1 = src[1], &P2 = src[2], &P3 = src[3];
    if (mode == 0 && x > 0.0f) {
        // With corners at x 0 and 1000 and x = 0.25, l is 250 and the corners go to -250 and 1250.
        const float l = std::fabs(P0.x - P1.x) * x;
        const float e = std::fabs(P0.y - P1.y) * x;
        dst[0].x = P0.x - l;
        dst[1].x = P1.x + l;
        // Moves the ends along y in proportion, so a slanted edge keeps its slope: heights 0 and
        // 100 with x = 0.1 become -10 and 110.
        dst[0].y = P1.y > P0.y ? P0.y - e : P0.y + e;
        dst[1].y = P1.y > P0.y ? P1.y + e : P1.y - e;
    } else if (mode == 0) {
        // x is negative or zero here, and so are l and e; adding l to the left corner therefore
        // moves it outwards, which is why the signs are reversed from the branch above.
        const float l = std::fabs(P2.x - P3.x) * x;
        const float e = std::fabs(P2.y - P3.y) * x;
        dst[3].x = P3.x + l;
        dst[2].x = P2.x - l;
        dst[3].y = P2.y > P3.y ? P3.y + e : P3.y - e;
        dst[2].y = P2.y > P3.y ? P2.y - e : P2.y + e;
    } else if (x > 0.0f) {
        const float l = std::fabs(P0.y - P3.y) * x;
        const float e = std::fabs(P0.x - P3.x) * x;
        dst[0].y = P0.y - l;
        dst[3].y = P3.y + l;
        dst[0].x = P3.x > P0.x ? P0.x - e : P0.x + e;
        dst[3].x = P3.x > P0.x ? P3.x + e : P3.x - e;
    } else {
        // As for the bottom edge, l is not positive: adding it raises the top right corner, and
        // subtracting it lowers the bottom right one.
        const float l = std::fabs(P1.y - P2.y) * x;
        const float e = std::fabs(P1.x - P2.x) * x;
        dst[1].y = P1.y + l;
        dst[2].y = P2.y - l;
        dst[1].x = P2.x > P1.x ? P1.x - e : P1.x + e;
        dst[2].x = P2.x > P1.x ? P2.x + e : P2.x - e;
    }
}
