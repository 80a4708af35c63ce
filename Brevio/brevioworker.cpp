#include "brevioworker.h"
#include "llfproc/llfproc.h"
#include "ttfutils.h"

BrevioWorker::BrevioWorker(const QString& className, uint uid, uint parentUid)
    : TEffectROIMatWorker(className, uid, parentUid)
    , m_progress(progress())
    , m_tfHR(new TtfUtils)
    , m_tfHDR(new TtfUtils)
{
}

BrevioWorker::~BrevioWorker()
{
    delete m_llfProc;
    delete m_tfHR;
    delete m_tfHDR;
}
