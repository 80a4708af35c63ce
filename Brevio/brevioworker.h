#pragma once
#include "teffectroimatworker.h"
#include "tsmat.h"
#include <QtCore/QSize>

class LLFProc;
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

private:
    TWorkerProgress* m_progress = nullptr; // the base's, not owned
    TtfUtils* m_tfHR = nullptr;
    TtfUtils* m_tfHDR = nullptr;
    TSMat m_fullPreProced;
    LLFProc* m_llfProc = nullptr;
};
