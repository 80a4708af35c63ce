#pragma once
#include "corvane_global.h"
#include "effectkeys.h"
#include "teffect.h"

// The GUI-thread half of a region effect on CPU images (its worker is
// TEffectROIMatWorker or a class derived from it). It adds the display
// brightening of previews, "autoBrightenMode" (the worker's AutoBrightenMode:
// 0 none, 1 auto, 2 strong), which undo and redo leave as it is: it changes
// how previews look, not the photograph. Only derived classes are made; they
// call finalizeConstructor at the end of their constructor.
// GUI thread only.
class CORVANE_EXPORT TEffectROIMat : public TEffect
{
    Q_OBJECT
    Q_PROPERTY(int autoBrightenMode READ autoBrightenMode WRITE setautoBrightenMode NOTIFY autoBrightenModeChanged)
public:
    explicit TEffectROIMat(const QString& className = QString(), int version = 0, QObject* parent = nullptr,
                           bool useBlockProcessing = false);
    ~TEffectROIMat() override;

    int autoBrightenMode() const { return params().value(EffectKey::autoBrightenMode).toInt(); }

    // An undo entry of the state without the brightening mode: undo and redo
    // restore parameters key by key, so a missing key keeps its current value.
    static QVariantMap undoEntry(TEffect* effect, QVariantMap entry, const QVariantMap& state);

public slots:
    void setautoBrightenMode(int value);

signals:
    void autoBrightenModeChanged(int value);

protected:
    void setUndoPointImp(QVariantMap point) override;
};
