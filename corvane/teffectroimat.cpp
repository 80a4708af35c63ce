/*
 * Holds the brightening mode as an ordinary effect parameter; each undo point passes through
 * undoEntry, which drops the mode from a copy of the state before the entry joins the undo list.
 */
#include "teffectroimat.h"
#include "effectkeys.h"
#include "effectrequestkeys.h"

namespace {
}

TEffectROIMat::TEffectROIMat(const QString& className, int version, QObject* parent, bool useBlockProcessing)
    : TEffect(className, version, parent, useBlockProcessing)
{
    defineParam(EffectKey::autoBrightenMode, 0, true);
}

TEffectROIMat::~TEffectROIMat() = default;

void TEffectROIMat::setautoBrightenMode(int value)
{
    setParamAndNotify(EffectKey::autoBrightenMode, value, &TEffectROIMat::autoBrightenModeChanged);
}

QVariantMap TEffectROIMat::undoEntry(TEffect* effect, QVariantMap entry, const QVariantMap& state)
{
    QVariantMap stored = state;
    QVariantMap params = stored.value(EffectRequest::params).toMap();
    // toMap() gave a separate map, so the removal reaches stored only through this insert; a state
    // without the mode stays as it came.
    if (params.remove(EffectKey::autoBrightenMode) > 0)
        stored.insert(EffectRequest::params, params);
    entry.insert(QStringLiteral("allStateData"), stored);
    // Read from the effect at call time, not from state, so both must still match that state.
    entry.insert(QStringLiteral("paramsInfo"), effect->paramsInfo());
    entry.insert(QStringLiteral("paramsDirty"), effect->paramsDirty());
    return entry;
}

void TEffectROIMat::setUndoPointImp(QVariantMap point)
{
    appendToUndoList(undoEntry(this, point, allStateData(true)));
}
