#include "ttreenodelayer.h"
#include "tefactory.h"
#include "ttreenodelayerworker.h"

NBasicAdjust::NBasicAdjust(TTreeNode* parent) : TTreeNode(QStringLiteral("NBasicAdjust"), TEBase::ver(1, 0), parent) {}

namespace {
TEBase* createNBasicAdjust(TEBase* parent)
{
    return new NBasicAdjust(qobject_cast<TTreeNode*>(parent));
}

TEBaseWorker* createNBasicAdjustWorker(const QString& className, uint uid, uint parentUid)
{
    return new NBasicAdjustWorker(className, uid, parentUid);
}
}

void NBasicAdjust::registerClass()
{
    TEFactory::registerClass(QStringLiteral("NBasicAdjust"), &createNBasicAdjust, &createNBasicAdjustWorker,
                             QVariantMap(), false);
}
