#include "ttreenodelayer.h"
#include "tefactory.h"

NBasicAdjust::NBasicAdjust(TTreeNode* parent) : TTreeNode(QStringLiteral("NBasicAdjust"), TEBase::ver(1, 0), parent) {}

namespace {
TEBase* createNBasicAdjust(TEBase* parent)
{
    return new NBasicAdjust(qobject_cast<TTreeNode*>(parent));
}
}

void NBasicAdjust::registerClass()
{
    // The node's worker joins when tree rendering exists.
    TEFactory::registerClass(QStringLiteral("NBasicAdjust"), &createNBasicAdjust, nullptr, QVariantMap(), false);
}
