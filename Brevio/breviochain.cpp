/*
 * Turns slider values into the numbers the image stages take, by arithmetic alone and with no
 * state kept between calls. settings reads the parameter map once and derives the tone, the detail
 * uniforms and the split-tone range from it. stageKeys then works on those Settings and builds the
 * contrast key first, since the detail key is hashed on top of it. bandLambdas and suppression
 * stand apart, because they also need the image's size.
 */
#include "breviochain.h"
#include "brevioparams.h"
#include "corvane/tebaseworker.h"
#include "corvane/tuid.h"
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace BrevioChain {

uint keyValue(float v)
{
    const float x = v * 100.0f;
    // Beyond the 64-bit range (or NaN) the key part is 0 rather than undefined.
    if (!(std::fabs(x) < 9.0e18f))
        return 0u;
    // Signed first, since converting a negative float straight to an unsigned type is undefined:
    // -0.5 gives -50 and then 4294967246.
    return uint(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

uint contrastKey(uint inputUid, float micro, float low, float medium, float high, int regions)
{
    // Meant for the raw sliders, as squares would collapse near zero: 0.0625 keys as 6, its square
    // as 0.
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

QVector<QPointF> contrastPoints(float micro, float low, float medium, float high)
{
    // The factor depends on the sign: micro 0.5 gives y = 0.08, -0.5 gives -0.02. At -1 a band has
    // y = -x.
    return {
        QPointF(0.0, 0.0),
        QPointF(double(0.04f), double(micro * (micro < 0 ? 0.04f : 0.16f))),
        QPointF(double(0.08f), double(low * (low < 0 ? 0.08f : 0.24f))),
        QPointF(double(0.16f), double(medium * (medium < 0 ? 0.16f : 0.32f))),
        QPointF(double(0.32f), double(high * 0.32f)),
    };
}

int contrastSteps(float micro)
{
    // Gives 24 steps at 0 and 40 at 1 or -1; the fraction is cut, so 0.1 gives 25.
    return int(std::fabs(micro) * 16.0f + 24.0f);
}

QVector4D detailWeights(float boost, double d, float threshold)
{
    const double b = boost;
    // Opposite boosts give reciprocal weights and 0 gives 1. The divisor cannot fall below 1 as
    // long as d is positive.
    const float w = float(b < 0 ? 1.0 - b * d : 1.0 / (1.0 + b * d));
    return QVector4D(w, w, w, threshold);
}

namespace {
QVector3D gain(float x, float k)
{
    const float g = 1.0f + (x < 0.0f ? x : k * x);
    // Below x = -1 the plain gain turns negative, so the last two components stop at 0: x = -1.5
    // gives (-0.5, 0, 0).
    const float p = std::max(g, 0.0f);
    return QVector3D(g, p, p);
}

// A tone slider as the tone pass takes it: squared, sign kept.
float signedSquare(float v)
{
    return (v > 0 ? 1.0f : -1.0f) * v * v;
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
    // Both factors are 1 at 0. With b = 0.25 the black factor is 0.5, with -0.25 it is 1.25; white
    // mirrors this with the signs swapped. b must stay above -1.25, where the divisor reaches 0.
    u.bwPoint = QVector4D(0.15f, b > 0 ? 1.0f / (1.0f + 4.0f * b) : 1.0f / (1.0f + 0.8f * b), 0.85f,
                          w < 0 ? 1.0f / (1.0f - 4.0f * w) : 1.0f / (1.0f - 0.8f * w));
    return u;
}

Tone tone(float temperature, float tint, float saturation, float brightness, float contrast, float shadow,
          float highlight, float black, float white, float denoise)
{
    // Filled by position with ten floats, so a swapped pair would still compile; the order is that
    // of Tone's fields.
    return {signedSquare(temperature), signedSquare(tint), saturation, brightness, contrast, shadow, highlight,
            black, white, denoise};
}

BandLambdas bandLambdas(float imageScale, int shorterFullSide)
{
    BandLambdas l;
    l.w = double(imageScale) * double(shorterFullSide) / 64.0;
    // Scale 1 and side 640 give w = 10, factors 2, 5.3 and 14, and lambdas 4, 28.09 and 196.
    const double c[3] = {0.1 * l.w + 1.0, 0.33 * l.w + 2.0, l.w + 4.0};
    for (int i = 0; i < 3; ++i)
        l.lambda[i] = c[i] * c[i];
    return l;
}

SplitToneRange splitToneRange(float midPoint)
{
    // midPoint 0 gives thresholds 0.25 and 0.75, 1 gives 0 and 0.25, -1 gives 0.75 and 1. Both
    // branches agree at t = 0.5, so the thresholds move without a jump.
    const float t = 1.0f - (midPoint + 1.0f) * 0.5f;
    if (t < 0.5f)
        return {t * 0.5f, t + 0.25f};
    return {t - 0.25f, 1.0f - (1.0f - t) * 0.5f};
}

Suppression suppression(float denoise, float guideScale, int longerFullSide)
{
    Suppression s;
    s.d = denoise * denoise;
    // The scaled side is cut to whole pixels first. Denoise 0.5 at scale 1 and side 2000 gives r =
    // 1 and radius 5; with denoise 0 the radius is 4.
    const double r = double(s.d) * 4.0 * double(int(guideScale * float(longerFullSide))) / 2000.0;
    s.radius = int(std::floor(r + 0.5)) + 4;
    s.eps = s.d * 0.01f * 4.0f + 0.0075f;
    return s;
}

Settings settings(const QVariantMap& params, bool contrastOn, bool detailOn)
{
    namespace P = BrevioParam;
    const auto slider = [&params](const QString& key) { return params.value(key).value<float>(); };
    const auto curve = [](float v) { return TEBaseWorker::powCurve(v, 2.0f); };
    Settings s;
    s.contrastOn = contrastOn;
    s.micro = slider(P::contrast_micro);
    s.low = slider(P::contrast_low);
    s.medium = slider(P::contrast_medium);
    s.high = slider(P::contrast_high);
    s.microCurve = curve(s.micro);
    s.lowCurve = curve(s.low);
    s.mediumCurve = curve(s.medium);
    s.highCurve = curve(s.high);
    s.regions = params.value(P::contrast_regions).value<int>();

    s.detailOn = detailOn;
    s.detailSmall = slider(P::detailSmall);
    s.dboostSmall = slider(P::dboostSmall);
    s.detailMedium = slider(P::detailMedium);
    s.dboostMedium = slider(P::dboostMedium);
    s.detailLarge = slider(P::detailLarge);
    s.dboostLarge = slider(P::dboostLarge);
    s.deblur = slider(P::deblur);

    s.tone = tone(slider(P::temperature), slider(P::tint), slider(P::saturation), slider(P::brightness),
                  slider(P::contrast), slider(P::shadow), slider(P::highlight), slider(P::black), slider(P::white),
                  slider(P::denoise));
    // Must follow the tone, whose black and white it reads.
    s.detail = detailUniforms(s.detailSmall, s.dboostSmall, s.detailMedium, s.dboostMedium, s.detailLarge,
                              s.dboostLarge, s.tone.black, s.tone.white);

    s.hlHue = slider(P::hlHue);
    s.hlSat = std::pow(slider(P::hlSat), 2.0f);
    s.sdHue = slider(P::sdHue);
    s.sdSat = std::pow(slider(P::sdSat), 2.0f);
    // A slider of 0.03 squares to 0.0009 and stays off; 0.04 gives 0.0016 and switches the split
    // tone on.
    s.splitToneOn = s.hlSat > 0.001f || s.sdSat > 0.001f;
    s.splitTone = splitToneRange(slider(P::midPoint));

    s.grainSize = slider(P::filmgrain_size);
    s.grainStrength = slider(P::filmgrain_strength) * 0.5f;
    s.grainLumOnly = params.value(P::filmgrain_lumOnly).value<bool>();
    s.opacity = slider(P::opacity);
    return s;
}

StageKeys stageKeys(uint inputUid, const Settings& s)
{
    const uint contrast = contrastKey(inputUid, s.micro, s.low, s.medium, s.high, s.regions);
    return {contrast, detailKey(contrast, s.detailSmall, s.dboostSmall, s.detailMedium, s.dboostMedium,
                                s.detailLarge, s.dboostLarge, s.deblur, s.tone.black, s.tone.white)};
}

}
