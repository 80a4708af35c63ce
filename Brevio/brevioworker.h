#pragma once
#include "teffectroimatworker.h"
#include "tsmat.h"
#include <QtCore/QSize>
#include <QtCore/QString>

class LLFProc;
class TSFbo;
class TtfUtils;
class TWorkerProgress;

// The worker of the AI adjustment effect on the processing thread. It owns
// one model runner per network ("Standard" and "HDR Style"), each loaded on
// first use, and the local Laplacian filter of its contrast stage, made when
// that stage first runs. Full-size output goes in blocks of 1536 x 1536.
// Lives, runs and dies on the processing thread.
class BrevioWorker : public TEffectROIMatWorker
{
    Q_OBJECT
public:
    BrevioWorker(const QString& className, uint uid, uint parentUid);
    ~BrevioWorker() override;

    QSize blockSize() override { return QSize(1536, 1536); }

    // ---- adjustment chain (brevioworkerchain.cpp) ----
    // The manual refinement of the AI-adjusted image, on the GPU: [1] local
    // contrast in four bands, [2] detail in three bands (both skipped at their
    // defaults and cached per slider values for previews), basic tone and
    // colour with artefact suppression, split tone, grain, and the opacity
    // fade against the image before the AI step (roiImageAfterRawRoc).
protected:
    TSMat procMat(const TSMat& input) override;
    QString precisionContrast(TSFbo& image, float midtone, float shadow, float highlight, float micro, float low,
                              float medium, float high, int levels);
    QString precisionDetails(TSFbo& image, float detailSmall, float dboostSmall, float detailMedium,
                             float dboostMedium, float detailLarge, float dboostLarge, float deblur);
    QString basicAdjustment(TSFbo& image, const TSFbo& guide, float temperature, float tint, float saturation,
                            float brightness, float contrast, float shadow, float highlight, float black,
                            float white, float denoise);
    // ---- end of adjustment chain ----

private:
    TWorkerProgress* m_progress = nullptr; // the base's, not owned
    TtfUtils* m_tfHR = nullptr;
    TtfUtils* m_tfHDR = nullptr;
    TSMat m_fullPreProced;
    LLFProc* m_llfProc = nullptr;
};
