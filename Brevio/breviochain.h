#pragma once
// The numbers of BrevioWorker's adjustment chain that follow from the sliders
// alone: the settings of a request, the stage keys, the contrast curve, the
// detail-shader uniforms, the split-tone thresholds and the artefact
// suppression's filter size. Numbers only, no image work: both roads read the
// same ones, and each mapping can be checked on its own.
#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtCore/QVector>
#include <QtGui/QVector3D>
#include <QtGui/QVector4D>

namespace BrevioChain {

// A slider as the stage keys see it: x 100, truncated toward zero, the low
// 32 bits of that integer (sliders equal to 1/100 share their key).
uint keyValue(float v);

// Key of the contrast stage's result: the input, the four band sliders and
// the pyramid's level count, all of which change its pixels.
uint contrastKey(uint inputUid, float micro, float low, float medium, float high, int regions);
// Key of the detail stage's result (and uid of the chain's result): the
// contrast key, the seven detail sliders and the black and white points the
// stage's roll-off reads.
uint detailKey(uint contrastKey, float detailSmall, float dboostSmall, float detailMedium, float dboostMedium,
               float detailLarge, float dboostLarge, float deblur, float black, float white);

inline QString contrastCacheKey(uint k1) { return QStringLiteral("_Lumetra_Proc1_%1").arg(k1); }
inline QString detailCacheKey(uint k2) { return QStringLiteral("_Lumetra_Proc2_%1").arg(k2); }
// Key of the detail stage's smoothed bands: they follow from the stage's input
// (the contrast key) and not from the detail sliders.
inline QString detailBandsCacheKey(uint k1) { return QStringLiteral("_Lumetra_Bands_%1").arg(k1); }

// The contrast stage's curve points and step count for its slider values
// (squared, sign kept).
QVector<QPointF> contrastPoints(float micro, float low, float medium, float high);
int contrastSteps(float micro);

struct DetailUniforms
{
    QVector3D sgain, mgain, lgain;
    QVector4D sboost, mboost, lboost;
    QVector4D midxyKsKh;
    QVector4D bwPoint;
};
// The exponent vector of one band: (W, W, W, threshold), W below 1 for a
// positive boost (detail amplified), above 1 for a negative one.
QVector4D detailWeights(float boost, double d, float threshold);
DetailUniforms detailUniforms(float detailSmall, float dboostSmall, float detailMedium, float dboostMedium,
                              float detailLarge, float dboostLarge, float black, float white);

// The smoothers' strength of the detail bands: w = scale x shorter full side / 64.
struct BandLambdas
{
    double w;
    double lambda[3];
};
BandLambdas bandLambdas(float imageScale, int shorterFullSide);

// The luminance thresholds between which split toning passes from the shadow
// to the highlight tone: midPoint -1..1 moves them from the top to the bottom.
struct SplitToneRange
{
    float low;
    float high;
};
SplitToneRange splitToneRange(float midPoint);

// The guided filter of the artefact suppression; only for denoise above 0.01.
struct Suppression
{
    float d;
    int radius;
    float eps;
};
Suppression suppression(float denoise, float guideScale, int longerFullSide);

// Basic tone and colour as its pass takes them: temperature and tint squared
// (sign kept), the other sliders as they stand; denoise drives the artefact
// suppression.
struct Tone
{
    float temperature, tint, saturation, brightness, contrast, shadow, highlight, black, white, denoise;
};
// The tone of the sliders as they stand: temperature and tint squared here.
Tone tone(float temperature, float tint, float saturation, float brightness, float contrast, float shadow,
          float highlight, float black, float white, float denoise);

// One request's parameters, read once, with what follows from them.
struct Settings
{
    // [1] Local contrast, skipped while its band sliders are at their
    // defaults: the sliders (for the key) and squared, sign kept (for the
    // stage); the pyramid's level count.
    bool contrastOn = false;
    float micro = 0, low = 0, medium = 0, high = 0;
    float microCurve = 0, lowCurve = 0, mediumCurve = 0, highCurve = 0;
    int regions = 0;
    // [2] Detail in three bands, skipped while its sliders are at their defaults.
    bool detailOn = false;
    float detailSmall = 0, dboostSmall = 0, detailMedium = 0, dboostMedium = 0, detailLarge = 0, dboostLarge = 0;
    float deblur = 0;
    // The detail shader's uniforms: the bands' gains and boosts with the
    // black and white points.
    DetailUniforms detail{};
    Tone tone{};
    // Split tone, run only when a tone is strong enough to show: the hues,
    // the saturations squared and the thresholds of the balance.
    bool splitToneOn = false;
    float hlHue = 0, hlSat = 0, sdHue = 0, sdSat = 0;
    SplitToneRange splitTone{0, 0};
    // Grain: its size, half the strength slider (0 gives a copy) and whether
    // it changes the luminance only.
    float grainSize = 0, grainStrength = 0;
    bool grainLumOnly = true;
    // The fade back toward the image before the AI step (1: none).
    float opacity = 1;
};
// The settings from the effect's parameters (a missing key reads as 0);
// contrastOn and detailOn say whether the two costly stages run.
Settings settings(const QVariantMap& params, bool contrastOn, bool detailOn);

// The cache keys of a request's two costly stages; the detail key is also the
// uid of the chain's result.
struct StageKeys
{
    uint contrast;
    uint detail;
};
StageKeys stageKeys(uint inputUid, const Settings& s);

}
