#pragma once
#include "corvane_global.h"
#include "teffectworker.h"
#include <QtCore/QString>
#include <memory>
#include <opencv2/core.hpp>

class THealingProc;
class TLensfun;

// The processing-thread side of a photo project: for every request it turns
// the project's input into the image the layer tree and the views work on.
// In order: spot healing, the optional removal of the input's alpha, the raw
// or non-raw lens correction, the perspective correction, and crop with
// rotation and scale. The corrected image is cached in the RAM cache under one
// key per project ("_RCORR_<uid>"), valid while its parameter uid matches, so
// slider moves in the layers or a preview pan never redo these corrections.
// While a correction tool is open the input view shows the original.
// Lives and runs on the processing thread only.
class CORVANE_EXPORT TEffectProjectWorker : public TEffectWorker
{
    Q_OBJECT
public:
    TEffectProjectWorker(const QString& className, uint uid, uint parentUid);
    ~TEffectProjectWorker() override;

    TSMat preProcTSMat() override;
    cv::Mat postOutputMatProc(const cv::Mat& out) override;

    const QString& correctionCacheKey() const { return m_cacheKey; }
    // How many times the corrections ran (cache misses), for diagnostics.
    int correctionRuns() const { return m_correctionRuns; }
    bool hasHealingProcessor() const { return m_healing != nullptr; }

protected:
    void drawInputPreview() override;
    bool enableProcTree() override;
    // The unprocessed original into the input view (once per image, view and scale).
    void drawOrigPreview();

    // The steps of the chain, exposed to derived classes for their own use.
    TSMat rawProcessing(const TSMat& in);
    TSMat nonRawProcessing(const TSMat& in);
    TSMat cropRotate(const TSMat& in);
    TSMat perspective(const TSMat& in);

private:
    int activeTool() const;
    uint correctionUid(const TSMat& working, int tool) const;
    TSMat heal(const TSMat& full, const QVariantList& cmds);

    std::unique_ptr<THealingProc> m_healing;
    QString m_cacheKey;
    // Shared with the project, so it outlives a project deleted mid-request.
    std::shared_ptr<TLensfun> m_lensfun;
    cv::Mat m_keptAlpha;
    int m_correctionRuns = 0;
};
