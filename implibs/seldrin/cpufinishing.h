#pragma once
#include "seldrin_global.h"
#include <opencv2/core.hpp>
#include <functional>

// CPU twins of the one-pass finishing stages: GLBasicImageAdjustment's
// simulateLightRoom, GLSplitTone::dualTone and GLSimpleGrain::simpleGrain,
// computing what their shaders compute (grain: the same noise functions at
// the same places, so the pattern is the GPU's). Each pixel is read and
// written once, on OpenCV's pool.
//
// Inputs are three-channel, CV_16UC3 (0..65535 as 0..1) or CV_32FC3. The
// result takes outDepth: CV_16U stores as the GPU's 16-bit targets do
// (clamped to 0..1, rounded), CV_32F keeps the floats unclamped as its float
// targets do.
class SELDRIN_EXPORT CpuFinishing
{
public:
    // Every parameter 0 is the identity; the parameters are simulateLightRoom's.
    static cv::Mat simulateLightRoom(const cv::Mat& in, float temperature, float tint, float saturation,
                                     float exposure, float contrast, float shadow, float highlight, float black,
                                     float white, int outDepth);
    static cv::Mat dualTone(const cv::Mat& in, float highlightHue, float highlightStrength, float shadowHue,
                            float shadowStrength, float lowThreshold, float highThreshold, int outDepth);
    // scale is the image's scale (the GPU image's TSFbo::scale()); strength up
    // to 1e-4 returns the input unchanged.
    static cv::Mat simpleGrain(const cv::Mat& in, float grainSize, float strength, float randomizer,
                               bool luminanceOnly, float scale, int outDepth);

    // The three stages' parameters, as the functions above take them.
    struct Tone
    {
        float temperature, tint, saturation, exposure, contrast, shadow, highlight, black, white;
    };
    struct Split
    {
        float highlightHue, highlightStrength, shadowHue, shadowStrength, lowThreshold, highThreshold;
    };
    struct Grain
    {
        float grainSize, strength, randomizer;
        bool luminanceOnly;
        float scale;
    };

    // Row y of an image as width interleaved R G B floats into rgb; called
    // from several threads at once, each with a row of its own.
    using RowReader = std::function<void(int y, float* rgb)>;
    // A finished row of 16-bit R G B values (3 x width), changeable in place.
    using RowDone = std::function<void(int y, ushort* rgb)>;

    // The stages of one finish, in this order; a null one is skipped, as is
    // a grain of strength up to 1e-4. steps16: each stage stores into 16 bits
    // as the functions above do with outDepth CV_16U; otherwise each keeps
    // its floats (CV_32F) and the end is converted into 16 bits as
    // cv::Mat::convertTo rounds.
    struct Stages
    {
        const Tone* tone = nullptr;
        const Split* split = nullptr;
        const Grain* grain = nullptr;
        bool steps16 = true;
    };
    // What the functions above give one after another, into a CV_16UC3 image
    // of size, in one pass over memory: the rows are read, taken through
    // every stage and stored while they are in cache (the grain's blur reads
    // the rows it needs from a ring of five). done sees each finished row
    // before the pass leaves it.
    static cv::Mat finish(cv::Size size, const Stages& stages, const RowReader& rows, const RowDone& done = {});
    // The same over a CV_16UC3 image's rows (k as k x (1 / 65535)), read
    // straight into the stages' own rows.
    static cv::Mat finish(const cv::Mat& image16, const Stages& stages, const RowDone& done = {});
    // The rows of source (width pixels each) through the tone stage, stored
    // into 16 bits and read back as floats (k x (1 / 65535)), as a reader.
    static RowReader toned(const Tone& tone, int width, RowReader source);
    // How many finishing passes (one of the functions above over a whole
    // image) have run in this process.
    static long passes();

private:
    // The tone stage's curve constants and white adaptation, as
    // GLBasicImageAdjustment derives them from the sliders.
    static void toneConstants(const Tone& tone, float curve[6], float adaptation[3][3]);
    // finish() from rows or, where image16 is set, from that image.
    static cv::Mat finishRows(cv::Size size, const Stages& stages, const RowReader* rows, const cv::Mat* image16,
                              const RowDone& done);
};
