#pragma once
#include "corvane_global.h"
#include "effectkeys.h"
#include "teffect.h"
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <memory>

class TLensfun;

// One opened photograph (or blank canvas): the effect whose corrections run
// on its input before its layer tree does (spot healing, raw and lens
// corrections, perspective, crop with rotation and scale), and which tool the
// user has open. Its worker (TEffectProjectWorker) reads these parameters and
// uses the project's lens object directly. GUI thread only; the lens object
// is shared with the worker under its own lock.
class CORVANE_EXPORT TEffectProject : public TEffect
{
    Q_OBJECT
    Q_PROPERTY(QPointF cropCenterOffset READ cropCenterOffset WRITE setcropCenterOffset NOTIFY cropCenterOffsetChanged)
    Q_PROPERTY(float cropRotation READ cropRotation WRITE setcropRotation NOTIFY cropRotationChanged)
    Q_PROPERTY(QSizeF cropSize READ cropSize WRITE setcropSize NOTIFY cropSizeChanged)
    Q_PROPERTY(float cropScale READ cropScale WRITE setcropScale NOTIFY cropScaleChanged)
    Q_PROPERTY(int cropAspectRatioIndex READ cropAspectRatioIndex WRITE setcropAspectRatioIndex NOTIFY
                   cropAspectRatioIndexChanged)
    Q_PROPERTY(QStringList cameraList READ cameraList WRITE setCameraList NOTIFY cameraListChanged)
    Q_PROPERTY(QStringList lensList READ lensList WRITE setLensList NOTIFY lensListChanged)
    Q_PROPERTY(bool autoCorrection READ autoCorrection WRITE setautoCorrection NOTIFY autoCorrectionChanged)
    Q_PROPERTY(float distortion READ distortion WRITE setdistortion NOTIFY distortionChanged)
    Q_PROPERTY(float caR READ caR WRITE setcaR NOTIFY caRChanged)
    Q_PROPERTY(float caB READ caB WRITE setcaB NOTIFY caBChanged)
    Q_PROPERTY(float vignettingA READ vignettingA WRITE setvignettingA NOTIFY vignettingAChanged)
    Q_PROPERTY(float vignettingM READ vignettingM WRITE setvignettingM NOTIFY vignettingMChanged)
    Q_PROPERTY(float pvertical READ pvertical WRITE setpvertical NOTIFY pverticalChanged)
    Q_PROPERTY(float phorizontal READ phorizontal WRITE setphorizontal NOTIFY phorizontalChanged)
    Q_PROPERTY(QVariantList healingCmdList READ healingCmdList WRITE sethealingCmdList NOTIFY healingCmdListChanged)
    Q_PROPERTY(int activeTool READ activeTool WRITE setActiveTool NOTIFY activeToolChanged)
    Q_PROPERTY(bool useInputAlphaAsRootMask READ useInputAlphaAsRootMask WRITE setuseInputAlphaAsRootMask NOTIFY
                   useInputAlphaAsRootMaskChanged)

public:
    enum ActiveTool { ACTIVETOOL_NONE = 0, ACTIVETOOL_HEAL = 1, ACTIVETOOL_LENS = 2, ACTIVETOOL_CROP = 3 };
    Q_ENUM(ActiveTool)

    explicit TEffectProject(QObject* parent = nullptr);
    ~TEffectProject() override;

    // The factory entry "TEffectProject" (effect and worker creators), once.
    static void registerClass();

    QPointF cropCenterOffset() const { return paramValue<QPointF>(EffectKey::cropCenterOffset); }
    float cropRotation() const { return paramValue<float>(EffectKey::cropRotation); }
    QSizeF cropSize() const { return paramValue<QSizeF>(EffectKey::cropSize); }
    float cropScale() const { return paramValue<float>(EffectKey::cropScale); }
    int cropAspectRatioIndex() const { return paramValue<int>(QStringLiteral("cropAspectRatioIndex")); }
    QStringList cameraList() const { return m_cameraList; }
    QStringList lensList() const { return m_lensList; }
    bool autoCorrection() const { return paramValue<bool>(EffectKey::autoCorrection); }
    float distortion() const { return paramValue<float>(EffectKey::distortion); }
    float caR() const { return paramValue<float>(EffectKey::caR); }
    float caB() const { return paramValue<float>(EffectKey::caB); }
    float vignettingA() const { return paramValue<float>(EffectKey::vignettingA); }
    float vignettingM() const { return paramValue<float>(EffectKey::vignettingM); }
    float pvertical() const { return paramValue<float>(EffectKey::pvertical); }
    float phorizontal() const { return paramValue<float>(EffectKey::phorizontal); }
    QVariantList healingCmdList() const { return paramValue<QVariantList>(EffectKey::healingCmdList); }
    int activeTool() const { return m_stateData.value(EffectKey::activeTool).toInt(); }
    bool useInputAlphaAsRootMask() const { return paramValue<bool>(EffectKey::useInputAlphaAsRootMask); }

    // The project's lens object. The worker shares its ownership, so a
    // project deleted while a request runs cannot pull it from under it.
    TLensfun* lensfunPtr() const { return m_lensfun.get(); }
    std::shared_ptr<TLensfun> lensfunShared() const { return m_lensfun; }

public slots:
    void setcropCenterOffset(QPointF value);
    void setcropRotation(float value);
    void setcropSize(QSizeF value);
    void setcropScale(float value);
    void setcropAspectRatioIndex(int value);
    void setCameraList(QStringList list);
    void setLensList(QStringList list);
    void setautoCorrection(bool value);
    void setdistortion(float value);
    void setcaR(float value);
    void setcaB(float value);
    void setvignettingA(float value);
    void setvignettingM(float value);
    void setpvertical(float value);
    void setphorizontal(float value);
    void sethealingCmdList(QVariantList list);
    void setActiveTool(int activeTool);
    void setuseInputAlphaAsRootMask(bool value);

    // A new heal stroke (its brush radius), then its points in 0..1 image
    // coordinates; both write the list without healingCmdListChanged (the
    // tool follows its own stroke).
    void healingStrokeStart(float maskRadius);
    void healingStrokeAddPoint(QPointF xy);

signals:
    void cropCenterOffsetChanged(QPointF cropCenterOffset);
    void cropRotationChanged(float cropRotation);
    void cropSizeChanged(QSizeF cropSize);
    void cropScaleChanged(float cropScale);
    void cropAspectRatioIndexChanged(int cropAspectRatioIndex);
    void autoCorrectionChanged(bool autoCorrection);
    void distortionChanged(float distortion);
    void caRChanged(float caR);
    void caBChanged(float caB);
    void vignettingAChanged(float vignettingA);
    void vignettingMChanged(float vignettingM);
    void pverticalChanged(float pvertical);
    void phorizontalChanged(float phorizontal);
    void healingCmdListChanged(QVariantList healingCmdList);
    void useInputAlphaAsRootMaskChanged(bool useInputAlphaAsRootMask);
    void cameraListChanged(QStringList cameraList);
    void lensListChanged(QStringList lensList);
    void activeToolChanged(int activeTool);

private slots:
    // Every input change: the camera and lens found for a raw input, and
    // whether the automatic lens correction is on (value and class default).
    void updateLens(TSMat in);

private:
    QStringList m_cameraList;
    QStringList m_lensList;
    std::shared_ptr<TLensfun> m_lensfun;
};
