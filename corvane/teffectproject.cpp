/*
 * Implements the effect that stands for one photograph, holding its crop, lens correction,
 * perspective and healing settings as parameters. The constructor defines them with their
 * defaults, and the setters then write under the same keys and name the signal to emit. A new
 * input reaches updateLens through inputChanged, which rebuilds the camera and lens lists and
 * switches automatic correction to match. Healing strokes are built up step by step:
 * healingStrokeStart opens a command and healingStrokeAddPoint extends the last one.
 */
#include "teffectproject.h"
#include "effectkeys.h"
#include "healing/spotheal/thealingproc.h"
#include "imageio/tlensfun.h"
#include "tefactory.h"
#include "teffectprojectworker.h"
#include "ttreenode.h"
#include <mutex>

namespace {
// Used both for the factory registration and for the name given to TEffect, so the two cannot
// drift apart.
const QString kClassName = QStringLiteral("TEffectProject");

TEBase* createProject(TEBase* parent)
{
    // The cast gives null for a parent that is no TTreeNode, and the project is then created
    // without a parent.
    return new TEffectProject(qobject_cast<TTreeNode*>(parent));
}

TEBaseWorker* createProjectWorker(const QString& className, uint uid, uint parentUid)
{
    return new TEffectProjectWorker(className, uid, parentUid);
}
}

void TEffectProject::registerClass()
{
    static std::once_flag once;
    // Repeated calls, even from several threads at once, register the class a single time, and a
    // caller arriving meanwhile waits until that is done.
    std::call_once(once, [] {
        TEFactory::registerClass(kClassName, &createProject, &createProjectWorker, QVariantMap(), false);
    });
}

TEffectProject::TEffectProject(QObject* parent)
    : TEffect(kClassName, 100, parent, false), m_lensfun(std::make_shared<TLensfun>())
{
    // Only the aspect-ratio choice belongs in presets: the rest describes this
    // photograph, not a look.
    defineParam(EffectKey::cropCenterOffset, QPointF(0, 0), false);
    // The last argument is the preset flag, which is true only for cropAspectRatioIndex.
    defineParam(EffectKey::cropRotation, 0.0f, false);
    defineParam(EffectKey::cropSize, QSizeF(1, 1), false);
    defineParam(QStringLiteral("cropSizePixels"), QSizeF(0, 0), false);
    defineParam(EffectKey::cropScale, 1.0f, false);
    defineParam(QStringLiteral("cropAspectRatioIndex"), 0, true);
    defineParam(EffectKey::autoCorrection, false, false);
    defineParam(EffectKey::distortion, 0.0f, false);
    defineParam(EffectKey::caR, 0.0f, false);
    defineParam(EffectKey::caB, 0.0f, false);
    defineParam(EffectKey::vignettingA, 0.0f, false);
    defineParam(EffectKey::vignettingM, 0.0f, false);
    defineParam(EffectKey::pvertical, 0.0f, false);
    defineParam(EffectKey::phorizontal, 0.0f, false);
    defineParam(EffectKey::useInputAlphaAsRootMask, true, false);
    defineParam(EffectKey::healingCmdList, QVariantList(), false);

    // The active tool is plain state and not a defined parameter. Its key is added to the undo
    // keys by hand, and setActiveTool has to store the value and emit the signal itself.
    m_stateData.insert(EffectKey::activeTool, int(ACTIVETOOL_NONE));
    m_stateInUndoQueueKeys.append(EffectKey::activeTool);
    connect(this, &TEffect::inputChanged, this, &TEffectProject::updateLens);
    // This asks for the worker, so the parameters, state keys and connection above must be in
    // place first. Being a virtual call in a constructor, it does not reach an override in a class
    // derived from this one.
    finalizeConstructor();
}

TEffectProject::~TEffectProject()
{
    // Out of the registry before the lens object goes: the worker looks the
    // project up under the registry lock.
    unregister();
}

void TEffectProject::setcropCenterOffset(QPointF value)
{
    // The key must be the one defined in the constructor, and the signal must belong to the same
    // property. A mix-up between two properties of one type can compile and yet notify the wrong
    // one. The other parameter setters follow the same pattern.
    setParamAndNotify(EffectKey::cropCenterOffset, value, &TEffectProject::cropCenterOffsetChanged);
}

void TEffectProject::setcropRotation(float value)
{
    setParamAndNotify(EffectKey::cropRotation, value, &TEffectProject::cropRotationChanged);
}

void TEffectProject::setcropSize(QSizeF value)
{
    setParamAndNotify(EffectKey::cropSize, value, &TEffectProject::cropSizeChanged);
}

void TEffectProject::setcropScale(float value)
{
    setParamAndNotify(EffectKey::cropScale, value, &TEffectProject::cropScaleChanged);
}

void TEffectProject::setcropAspectRatioIndex(int value)
{
    // This key is spelled out here and in the constructor, so both strings have to change
    // together.
    setParamAndNotify(QStringLiteral("cropAspectRatioIndex"), value, &TEffectProject::cropAspectRatioIndexChanged);
}

void TEffectProject::setCameraList(QStringList list)
{
    // The camera and lens lists are ordinary members, not parameters, because updateLens derives
    // them anew from each input that is not empty.
    assignAndNotify(m_cameraList, list, &TEffectProject::cameraListChanged);
}

void TEffectProject::setLensList(QStringList list)
{
    assignAndNotify(m_lensList, list, &TEffectProject::lensListChanged);
}

void TEffectProject::setautoCorrection(bool value)
{
    setParamAndNotify(EffectKey::autoCorrection, value, &TEffectProject::autoCorrectionChanged);
}

void TEffectProject::setdistortion(float value)
{
    setParamAndNotify(EffectKey::distortion, value, &TEffectProject::distortionChanged);
}

void TEffectProject::setcaR(float value)
{
    setParamAndNotify(EffectKey::caR, value, &TEffectProject::caRChanged);
}

void TEffectProject::setcaB(float value)
{
    setParamAndNotify(EffectKey::caB, value, &TEffectProject::caBChanged);
}

void TEffectProject::setvignettingA(float value)
{
    setParamAndNotify(EffectKey::vignettingA, value, &TEffectProject::vignettingAChanged);
}

void TEffectProject::setvignettingM(float value)
{
    setParamAndNotify(EffectKey::vignettingM, value, &TEffectProject::vignettingMChanged);
}

void TEffectProject::setpvertical(float value)
{
    setParamAndNotify(EffectKey::pvertical, value, &TEffectProject::pverticalChanged);
}

void TEffectProject::setphorizontal(float value)
{
    setParamAndNotify(EffectKey::phorizontal, value, &TEffectProject::phorizontalChanged);
}

void TEffectProject::sethealingCmdList(QVariantList list)
{
    setParamAndNotify(EffectKey::healingCmdList, list, &TEffectProject::healingCmdListChanged);
}

void TEffectProject::setuseInputAlphaAsRootMask(bool value)
{
    setParamAndNotify(EffectKey::useInputAlphaAsRootMask, value,
                      &TEffectProject::useInputAlphaAsRootMaskChanged);
}

void TEffectProject::setActiveTool(int tool)
{
    // Setting the tool already active stores nothing and emits nothing, which also stops a two-way
    // binding from looping.
    if (activeTool() == tool)
        return;
    m_stateData.insert(EffectKey::activeTool, tool);
    emit activeToolChanged(tool);
}

void TEffectProject::healingStrokeStart(float maskRadius)
{
    QVariantList list = healingCmdList();
    // Each start appends a new command, and later points go to the last one: after two starts, a
    // point extends only the second stroke.
    list.append(THealingProc::newHealCmd(maskRadius));
    setParamValue(EffectKey::healingCmdList, list);
}

void TEffectProject::healingStrokeAddPoint(QPointF xy)
{
    QVariantList list = healingCmdList();
    // A point that arrives before any stroke was started is dropped.
    if (list.isEmpty())
        return;
    QVariantMap cmd = list.last().toMap();
    // The list can also be set from outside, so a last entry that is no healing command is left
    // untouched.
    if (!THealingProc::isHealCmd(cmd))
        return;
    THealingProc::addStrokePoint(cmd, xy);
    // cmd and list are both copies, so the command goes back into the list and the list back into
    // the parameter; without either step the point would be lost.
    list.last() = cmd;
    setParamValue(EffectKey::healingCmdList, list);
}

void TEffectProject::updateLens(TSMat in)
{
    // An empty input changes nothing here: lists, default and current value stay as the last image
    // left them.
    if (in.isEmpty())
        return;
    QStringList cameras;
    QStringList lenses;
    // A raw input without a database match has no camera or lens of its own:
    // the lists of an earlier photograph would be wrong for it.
    if (in.isRaw() && m_lensfun->setup(in) == 0) {
        // setup returned 0, which means a match was found. Lenses are looked up for the first
        // camera only, and a match without cameras leaves both lists empty.
        cameras = m_lensfun->cameraList();
        if (!cameras.isEmpty())
            lenses = m_lensfun->lensList(cameras.first());
    }
    setCameraList(cameras);
    setLensList(lenses);
    // Both lists must have entries: a known camera without a lens still counts as no match.
    const bool matched = !m_cameraList.isEmpty() && !m_lensList.isEmpty();
    // Resets of this and of every later project follow the latest input.
    setDefaultParamValue(EffectKey::autoCorrection, matched, false);
    // Each input that is not empty overrides the earlier choice: a matched raw file turns
    // correction on, and a non-raw image after it turns it off again.
    setautoCorrection(matched);
}
