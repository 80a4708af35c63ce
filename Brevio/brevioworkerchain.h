#pragma once
// The numbers of BrevioWorker's adjustment chain that follow from the sliders
// alone: stage keys, detail-shader uniforms, split-tone thresholds and the
// artefact suppression's filter size. Kept apart from the GPU work so that
// each mapping can be checked on its own.
#include <QtCore/QString>
#include <QtGui/QVector3D>
#include <QtGui/QVector4D>

class TSFbo;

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

struct DetailUniforms
{
    QVector3D sgain, mgain, lgain;
    QVector4D sboost, mboost, lboost;
    QVector4D midxyKsKh;
    QVector4D bwPoint;
};
// One pass of the detail shader (":/Brevio/shaders/detailadj.frag") into out:
// the luminance and its three bands (least to most smoothed) recombined.
void drawDetail(const TSFbo& luminance, const TSFbo& small, const TSFbo& medium, const TSFbo& large,
                const DetailUniforms& u, TSFbo& out);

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

}
