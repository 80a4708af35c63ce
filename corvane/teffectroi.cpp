/*
 * Defines two parameters with their defaults in the constructor; each setter then writes under the
 * same key and names the signal that goes with it.
 */
#include "teffectroi.h"
#include "effectkeys.h"
#include "teffectroimat.h"

namespace {
const QString kPreviewROI = QStringLiteral("previewROI");
}

TEffectROI::TEffectROI(const QString& className, int version, QObject* parent, bool useBlockProcessing)
    : TEffect(className, version, parent, useBlockProcessing)
{
    defineParam(kPreviewROI, QRectF(0.0, 0.0, 0.0, 0.0), true);
    defineParam(EffectKey::autoBrightenMode, 0, true);
}

TEffectROI::~TEffectROI() = default;

void TEffectROI::setpreviewROI(QRectF value)
{
    setParamAndNotify(kPreviewROI, value, &TEffectROI::previewROIChanged);
}

void TEffectROI::setautoBrightenMode(int value)
{
    setParamAndNotify(EffectKey::autoBrightenMode, value, &TEffectROI::autoBrightenModeChanged);
}

void TEffectROI::setUndoPointImp(QVariantMap point)
{
    // TEffectROIMat builds the entry, so a change to its undoEntry also changes the undo points
    // recorded here.
    appendToUndoList(TEffectROIMat::undoEntry(this, point, allStateData(true)));
}
