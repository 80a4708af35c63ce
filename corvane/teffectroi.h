#pragma once
#include "corvane_global.h"
#include "effectkeys.h"
#include "teffect.h"
#include <QtCore/QRectF>

// The GUI-thread half of a region effect with context margin (its worker is
// TEffectROIWorker or a class derived from it). Like TEffectROIMat it carries
// "autoBrightenMode", which undo and redo leave as it is, and it stores a
// normalised rectangle "previewROI" for effects built on it (saved, undone and
// kept in presets like any parameter; the worker does not read it). Only
// derived classes are made; they call finalizeConstructor last.
// GUI thread only.
class CORVANE_EXPORT TEffectROI : public TEffect
{
    Q_OBJECT
    Q_PROPERTY(QRectF previewROI READ previewROI WRITE setpreviewROI NOTIFY previewROIChanged)
    Q_PROPERTY(int autoBrightenMode READ autoBrightenMode WRITE setautoBrightenMode NOTIFY autoBrightenModeChanged)
public:
    explicit TEffectROI(const QString& className = QString(), int version = 0, QObject* parent = nullptr,
                        bool useBlockProcessing = false);
    ~TEffectROI() override;

    QRectF previewROI() const { return params().value(QStringLiteral("previewROI")).toRectF(); }
    int autoBrightenMode() const { return params().value(EffectKey::autoBrightenMode).toInt(); }

public slots:
    void setpreviewROI(QRectF value);
    void setautoBrightenMode(int value);

signals:
    void previewROIChanged(QRectF value);
    void autoBrightenModeChanged(int value);

protected:
    void setUndoPointImp(QVariantMap point) override;
};
