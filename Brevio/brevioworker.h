#pragma once
#include "brevioparams.h"
#include "corvane/teffectroimatworker.h"
#include "corvane/tsmat.h"
#include <QtCore/QPointF>
#include <QtCore/QSet>
#include <QtCore/QVector>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <opencv2/core.hpp>

class LLFProc;
class MatBlockProcessing;
namespace BrevioChain {
struct DetailUniforms;
struct Settings;
struct Tone;
}
class TSFbo;
class TtfUtils;
class TWorkerProgress;

// The worker of the AI adjustment effect on the processing thread. It owns
// one model runner per network ("Standard" and "HDR Style"), each loaded on
// first use, and the local Laplacian filter of its contrast stage, made when
// that stage first runs. Every request starts with the AI step: the chosen
// network adjusts a 512 x 512 sRGB copy of the whole image, its result is
// carried back to full size on the GPU (a Gaussian detail transfer and two
// colour-guided filter passes steered by the image itself), faded by the AI
// strength and kept in the RAM cache. Full-size output then runs the
// adjustment chain in blocks of 1536 x 1536.
// Lives, runs and dies on the processing thread.
class BrevioWorker : public TEffectROIMatWorker
{
    Q_OBJECT
public:
    BrevioWorker(const QString& className, uint uid, uint parentUid);
    ~BrevioWorker() override;

    // The AI step on the whole pre-processed image.
    TSMat preProcTSMat() override;
    QSize blockSize() override { return QSize(1536, 1536); }
    // The adjustment chain over overlapping blocks of the AI-adjusted image.
    TSMat doBlockProcessing(TSMat input, QSize blockSize) override;
    // The size of the image of the current request. The base answers from the
    // previous request's image while the AI step runs; this one is set first.
    QSize fullSize() override;
    // The same without the base's scaled copy, for the const stages.
    QSize knownFullSize() const;

    // Runs the network of modelType on a three-channel image and writes the
    // full-size result; false, with output untouched, when nothing was written.
    bool procCPU(const TSMat& input, TSMat& output, int modelType, TWorkerProgress* progress);
    // The model cache folder's file of a network: kind 1 the archive ("tz"),
    // 2 "pb", others "bin"; types other than 2 name the "Standard" network.
    static QString modelFilePath(int modelType, int kind);

    // ------------------------------------------------ guided upsampling
    // Carries a small network result to the guide's size: resized linearly,
    // then (for guides above 512 on a side) refined on the GPU, at once or in
    // blocks. output receives the guide's size and type.
    void procUPSampling(const cv::Mat guide, const cv::Mat& small, cv::Mat& output, TWorkerProgress* progress);
    // The GPU refinement of one image or block: false (output untouched) when
    // guide and coarse differ in size or type or the GPU is not available.
    bool procUPSamplingGLUnit(const cv::Mat guide, const cv::Mat& coarse, cv::Mat& output);
    // The same refinement on the CPU: the same mathematics read at the same
    // places, so it agrees with the GPU's within rounding; false (output
    // untouched) when guide and coarse differ in size or type.
    bool procUPSamplingCPUUnit(const cv::Mat guide, const cv::Mat& coarse, cv::Mat& output);
    // One image or block refined on the processing engine's road.
    bool refineUnit(const cv::Mat guide, const cv::Mat& coarse, cv::Mat& output);
    // The same refinement block by block.
    void doBlockProcessingGLUnit(const cv::Mat guide, const cv::Mat& coarse, cv::Mat& output,
                                 TWorkerProgress* progress, QSize blockSize);
    // The GPU block side from the processing context's texture limit.
    QSize calBlockSize(int procBlockSize) const;
    // The same from a given limit: limit / 5, 6.5 or 8 (procBlockSize 0, 1,
    // other), floored to a multiple of 32 and held within 256..1344.
    static QSize calBlockSize(int procBlockSize, int maxTextureSize);
    // Blocks along each axis: block k covers [k x (side - overlap - 1), + side);
    // overshoot receives how far the last block ends past the image.
    static QSize calNumBlocks(QSize imageSize, QSize& overshoot, QSize blockSize, int overlap);
    // The overlap of the blocks: 0.15 of the GPU block side, at least 56.
    int blockOverlap() const;
    // Whether procUPSampling refines an image of this size in more than one
    // block: previews above 1536 on a side, and full-size output that does
    // not fit the texture limit.
    bool refinesInBlocks(QSize size);

    // The RAM cache keys of the AI step: the network's result of an image
    // uid, and its fade by a strength (percent, truncated).
    static uint networkHash(uint imageUid, int modelType);
    static uint strengthHash(uint networkHash, float strength);
    static QString cacheKey(uint hash);

    // True when the last procUPSampling refined in more than one block.
    bool lastRefinedInBlocks() const { return m_refinedInBlocks; }

protected:
    const TSMat& fullPreProced() const { return m_fullPreProced; }

    // ---- adjustment chain (brevioworkerchain.cpp) ----
    // The manual refinement of the AI-adjusted image: [1] local contrast in
    // four bands, [2] detail in three bands (both skipped at their defaults
    // and cached per slider values for previews), basic tone and colour with
    // artefact suppression, split tone, grain, and the opacity fade against
    // the image before the AI step (roiImageAfterRawRoc). The parameters are
    // read once into BrevioChain::Settings; the road is chosen once, and each
    // road lists its stages in one function.
protected:
    TSMat procMat(const TSMat& input) override;
    BrevioChain::Settings chainSettings() const;
    QString precisionContrast(TSFbo& image, float midtone, float shadow, float highlight, float micro, float low,
                              float medium, float high, int levels);
    // [2] with the sliders as the effect holds them; the roll-off's black and
    // white points are the effect's parameters.
    QString precisionDetails(TSFbo& image, float detailSmall, float dboostSmall, float detailMedium,
                             float dboostMedium, float detailLarge, float dboostLarge, float deblur);
    // Basic tone and colour with the artefact suppression, the sliders as the
    // effect holds them (temperature and tint squared here, sign kept); guide
    // is the chain's input.
    QString basicAdjustment(TSFbo& image, const TSFbo& guide, float temperature, float tint, float saturation,
                            float brightness, float contrast, float shadow, float highlight, float black,
                            float white, float denoise) const;
    // The same two stages from the request's settings, read once (the chain's
    // calls): the shader's uniforms, and the tone as its pass takes it.
    QString precisionDetails(TSFbo& image, const BrevioChain::DetailUniforms& u, float deblur);
    QString basicAdjustment(TSFbo& image, const TSFbo& guide, const BrevioChain::Tone& tone) const;
    // The finishing stages on the CPU road, as the GPU road's basicAdjustment,
    // split tone, grain, read-back and opacity fade leave the image, in one
    // pass over memory (with the suppression on, the tone stage runs inside
    // its filter's statistics): image CV_16UC3 or CV_32FC3 holding 16-bit
    // steps, guide the suppression's (CV_16UC3), before the image the
    // opacity fades toward (none when empty); CV_16UC3 out.
    cv::Mat finishingCpu(const cv::Mat& image, const cv::Mat& guide, float guideScale, const BrevioChain::Settings& s,
                         float imageScale, const cv::Mat& before);
    // The CPU road's forms of [1] and [2] (brevioworkercpu.cpp): the same
    // mathematics on a CV_32FC3 image in 0..1 that keeps its 16-bit steps.
    // imageScale is the scale the GPU form reads from its image.
    void precisionContrastCpu(cv::Mat& image, float midtone, float shadow, float highlight, float micro, float low,
                              float medium, float high, int levels);
    // bandsKey names the stage's input for previews (empty at full size): a
    // move of a detail slider reuses the bands smoothed from the same input.
    void precisionDetailsCpu(cv::Mat& image, float imageScale, const BrevioChain::DetailUniforms& u, float deblur,
                             const QString& bandsKey = QString());
    // One block of a full-size output (CV_16UC3), faded toward `before`
    // (none when empty), `index` in block order; empty when it could not be
    // processed. On the CPU road blocks run side by side on several threads
    // (chainBlockOnCpu), on the GPU road one at a time through procMat.
    virtual TSMat chainBlock(const TSMat& block, const TSMat& before, int index);
    // One block of a full-size output on the CPU road (CV_16UC3 in and out):
    // the chain procMat runs, faded toward `before` (none when empty), with
    // no progress and no state of the worker's own, so that blocks can run
    // side by side; empty when the block could not be processed.
    cv::Mat chainBlockOnCpu(const cv::Mat& block, const cv::Mat& before, const BrevioChain::Settings& s);
    // How many full-size blocks the CPU road runs side by side: one per
    // thread of the parallel loops. Each stage shares one block's work
    // among threads less well than whole blocks share out.
    static int blocksSideBySide();

private:
    // What the two roads and the shared steps read of one request.
    struct ChainRequest;
    ChainRequest chainRequest(const TSMat& input, const cv::Mat& before, const BrevioChain::Settings& s,
                              bool fullSize) const;
    // The stages up to the opacity fade on each road: the 16-bit colour they
    // leave.
    cv::Mat chainOnGpu(const ChainRequest& request, const BrevioChain::Settings& s);
    cv::Mat chainOnCpu(const ChainRequest& request, const BrevioChain::Settings& s);
    // The steps after either road: the alpha joined back, the progress
    // closed and the result's metadata.
    TSMat chainResult(cv::Mat adjusted, const ChainRequest& request, const TSMat& input);
    // ---- end of adjustment chain ----

private:
    // The network's full-size result of a three-channel image, from the
    // cache or computed (and cached); empty when no model ran.
    TSMat networkResult(const TSMat& colour, uint hm, int modelType);
    // The block grid both block loops walk (margin 8, weighted merge, borders
    // reflected; merged false for an input that is only read), and the start
    // of a loop over it: logs, resets the GPU memory peak and returns the
    // number of blocks.
    static MatBlockProcessing blockGrid(const cv::Mat& image, QSize blockSize, int overlap, bool merged = true);
    static int startBlockLoop(const MatBlockProcessing& grid, const char* sizeLabel);
    // The chain over the blocks of a full-size image, each faded against the
    // same block of before (when not empty), merged into result; false, with
    // the request ended, when a block could not be processed.
    bool chainInBlocks(const cv::Mat& colour, const cv::Mat& before, QSize blockSize, int overlap, TSMat& result);
    // The detail stage's three smoothed bands of an 8-bit luma (both roads);
    // with a cacheKey, taken from or kept in the RAM cache under it.
    void detailBands(const cv::Mat& y8, float imageScale, cv::Mat bands[3], const QString& cacheKey = QString());
    // Logs the detail of a failure of the AI step and reports it in words
    // through the error signal with the model type as errType, once per cause
    // until a request without a network (the interface puts the choice back to
    // "Off" on the report).
    void reportOnce(const QString& cause, int modelType, const QString& detail, const QString& message);
    static QString modelName(int modelType);

    TWorkerProgress* m_progress = nullptr; // the base's, not owned
    TtfUtils* m_tfHR = nullptr;
    TtfUtils* m_tfHDR = nullptr;
    TSMat m_fullPreProced;
    LLFProc* m_llfProc = nullptr;

    QSet<QString> m_reported;
    bool m_refinedInBlocks = false;
};
