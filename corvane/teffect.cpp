/*
 * Holds an effect's state on the requesting side and turns it into work for its worker. A request
 * is a snapshot of the state map and the node tree; it waits in m_procQueue until
 * handleProcReqQueue sends it with reqProc, one at a time while m_isBusy is set. procFinished
 * takes the answer, publishes the image and sends the next request. The queues are changed between
 * procLock and procUnlock. Undo entries and presets go through the same state functions, and a
 * preset preview works on a second tree so that the visible one stays as it is.
 */
#include "teffect.h"
#include "cacheram.h"
#include "effectrequestkeys.h"
#include "timpserver.h"
#include "timpserverthread.h"
#include "ttreenodekeys.h"
#include <QtCore/QDebug>
#include <QtCore/QTimer>
#include <algorithm>
#include <opencv2/core.hpp>

// These strings travel inside a request under procMode, and procFinished passes the mode on to
// postProcUpdate, which decides by it where the image goes.
const QString TEffect::PROC_PREVIEW = QStringLiteral("PREVIEW");
const QString TEffect::PROC_OUTPUT = QStringLiteral("OUTPUT");
const QString TEffect::PROC_LAYERS = QStringLiteral("LAYERS");
const QString TEffect::PROC_PRESET = QStringLiteral("PRESET");
const QString TEffect::PROC_NO_PROC_PREVIEW = QStringLiteral("NO_PROC_PREVIEW");
const int TEffect::MAX_PREVIEW_SIDE = 320;
// Shared by every effect in the process: once one is told to prepare to quit, none of them accepts
// or sends queued requests.
bool TEffect::m_bPrepareToQuit = false;

namespace {
bool isPreviewMode(const QString& mode)
{
    // Layer mode is left out on purpose of the in-place replacement in procPreviewImp, although a
    // preview can be made in that mode too.
    return mode == TEffect::PROC_PREVIEW || mode == TEffect::PROC_NO_PROC_PREVIEW;
}
}

// ---------------------------------------------------------------- construction

TEffect::TEffect(const QString& className, int version, QObject* parent, bool useBlockProcessing)
    : TEBase(className, version, parent), m_useBlockProcessing(useBlockProcessing), m_queueSemaphore(0)
{
    // Keyed by the uid: unique among live effects and never reused.
    m_cacheId = QStringLiteral("te_%1").arg(uid());
    // One permit from a start of zero: a second acquire waits until the first is released, even in
    // the same thread, so code holding it must not acquire it again.
    m_queueSemaphore.release(1);

    m_deadlockTimer = new QTimer(this);
    m_deadlockTimer->setSingleShot(true);
    m_deadlockTimer->setTimerType(Qt::VeryCoarseTimer);
    // Two minutes in milliseconds. The timer starts with each request sent and is stopped by
    // procFinished, so it fires only for an answer that is very late.
    m_deadlockTimer->setInterval(120000);
    connect(m_deadlockTimer, &QTimer::timeout, this, &TEffect::procDeadlockTimeout);

    // Only this tree reports changes to the dirty flags. The preset tree below is left
    // unconnected, so trying out a preset does not mark the effect as edited.
    m_treeModel = new TTreeModel(this);
    connect(m_treeModel, &TTreeModel::childrenParamsChanged, this, &TEffect::onChildrenParamsChanged);
    m_presetTreeModel = new TTreeModel(this);

    defineParam(EffectRequest::treeRoot, TEBase::defaultParams(TreeKey::NBasicAdjust), true);
    connect(this, &TEBase::paramsChanged, this, &TEffect::onParamsChanged, Qt::DirectConnection);

    // Every key here goes out with each request, since allStateData copies the whole map. The
    // setters compare with these values, so setting a value equal to its default emits nothing.
    m_stateData.insert(EffectRequest::input, QVariant::fromValue(TSMat()));
    m_stateData.insert(EffectRequest::inputPreviewerUid, uint(0));
    m_stateData.insert(EffectRequest::previewerUid, uint(0));
    m_stateData.insert(EffectRequest::previewZoom, 0.25f);
    m_stateData.insert(EffectRequest::previewRect, QRect());
    m_stateData.insert(EffectRequest::procMode, PROC_PREVIEW);
    m_stateData.insert(EffectRequest::procLayers, QVariant::fromValue(QList<int>()));
    m_stateData.insert(EffectRequest::procToCanvas, false);
    m_stateData.insert(EffectRequest::bDrawInput, false);
    m_stateData.insert(EffectRequest::bForceProc, false);
    m_stateData.insert(EffectRequest::canvasSize, QSize(0, 0));
    m_stateData.insert(EffectRequest::canvasColor, QColor(0, 0, 0, 0));
    m_stateData.insert(EffectRequest::thumbScale, 0.5);
    // Undo points keep just the listed keys and the tree state; view settings such as zoom and
    // preview rectangle are not brought back by undo.
    m_stateInUndoQueueKeys.append(EffectRequest::input);

    m_paramsInfo.insert(QStringLiteral("name"), QString(""));
    m_paramsInfo.insert(QStringLiteral("params"), QString(""));
    m_paramsInfo.insert(QStringLiteral("presetCurrentIndex"), -1);
    m_paramsDirty.insert(QStringLiteral("preset"), false);
    m_paramsDirty.insert(QStringLiteral("save"), false);

    // Named so that a test can tell a coalesced preview that has yet to go out.
    m_previewTimer = new QTimer(this);
    m_previewTimer->setObjectName(QStringLiteral("previewTimer"));
    m_previewTimer->setSingleShot(true);
    // 33 ms lets through about 30 delayed previews a second at most.
    m_previewTimer->setInterval(33);
    connect(m_previewTimer, &QTimer::timeout, this, &TEffect::procPreviewImp);

    // Without a processing thread the effect waits for a worker that never comes.
    if (TImpServerThread* thread = TImpServer::impThread()) {
        // Queued connections run the slot later from the receiver's event loop, never inside the
        // emit. Calls queued for one receiver keep their order, so a worker's creation is handled
        // before a later change of parent or its deletion.
        connect(this, &TEffect::createWorker, thread, &TImpServerThread::createTEWorker, Qt::QueuedConnection);
        connect(thread, &TImpServerThread::workerCreated, this, &TEffect::workerCreated, Qt::QueuedConnection);
        connect(thread, &TImpServerThread::workerCreateFailed, this, &TEffect::workerCreateFailed,
                Qt::QueuedConnection);
        connect(this, &TEffect::deleteWorker, thread, &TImpServerThread::deleteTEWorker, Qt::QueuedConnection);
        connect(this, &TEffect::reParentWorker, thread, &TImpServerThread::reParentTEWorker,
                Qt::QueuedConnection);
    }
    TImpServer::insertTEffect(this);
}

TEffect::~TEffect()
{
    // First out of the registry: from here on no worker connects to or draws
    // for this object.
    unregister();
    TImpServer::removeTEffect(this);
    procLock();
    m_procQueue.clear();
    m_presetQueue.clear();
    procUnlock();
    // The queued call carries the uid by value and so can still be delivered after this object is
    // gone.
    emit deleteWorker(uid());
}

void TEffect::finalizeConstructor()
{
    // The worker is asked for here and not in the constructor, so this must be called once the
    // object is built, or no worker is created. A parent uid of 0 means no parent.
    auto* p = qobject_cast<TEBase*>(QObject::parent());
    emit createWorker(className(), uid(), p ? p->uid() : 0);
}

void TEffect::setParent(QObject* parent)
{
    if (parent == QObject::parent())
        return;
    // QObject::setParent is not virtual: a call through a QObject pointer moves this object
    // without telling the worker. Change the parent through TEffect.
    QObject::setParent(parent);
    auto* p = qobject_cast<TEffect*>(parent);
    emit reParentWorker(uid(), p ? p->uid() : 0);
}

void TEffect::prepareToDelete()
{
    m_prepareToDelete = true;
    clearProcQueue();
    // With a request in flight the signal waits for procFinished, so that the effect is not
    // deleted while its answer is on the way.
    if (!m_isBusy)
        emit readyToDelete(this);
}

void TEffect::prepareToQuit()
{
    m_bPrepareToQuit = true;
    clearProcQueue();
    reportReadyToQuitWhenIdle();
}

void TEffect::errorMessage(QString errMessage, int errType, QString fromClassName)
{
    emit error(errMessage, errType, fromClassName);
}

int TEffect::maxTextureSize() const
{
    return TImpServer::glMaxTextureSize();
}

// ------------------------------------------------------------ state and setters

bool TEffect::setStateIfChanged(const QString& key, const QVariant& value)
{
    if (m_stateData.value(key) == value)
        return false;
    m_stateData.insert(key, value);
    return true;
}

void TEffect::setInput(TSMat input)
{
    if (!differs(m_stateData.value(EffectRequest::input), input))
        return;
    m_stateData.insert(EffectRequest::input, QVariant::fromValue(input));
    // The longer side decides the scale: 1600 x 900 gives 320 / 1600 = 0.2, while 200 x 100 would
    // give 1.6 and is held at 1. An empty input gives 1 and avoids a division by zero. The signal
    // comes last, so listeners find the new scale already stored.
    const int side = std::max(input.width(), input.height());
    const float s = side > 0 ? std::min(1.0f, float(MAX_PREVIEW_SIDE) / float(side)) : 1.0f;
    if (std::abs(m_stateData.value(EffectRequest::thumbScale).toFloat() - s) > 1e-6f)
        m_stateData.insert(EffectRequest::thumbScale, s);
    emit inputChanged(input);
}

void TEffect::setOutput(TSMat output)
{
    // Every full-size request ends with a new result, even when its uid and
    // size repeat (the uid keys the cached stages, not the final adjustments):
    // it always replaces the last one, or a second save would write stale pixels.
    m_output = output;
    emit outputChanged(output);
}

void TEffect::setPreviewThumb(TSMat thumb)
{
    assignAndNotify(m_previewThumb, thumb, &TEffect::previewThumbChanged);
}

void TEffect::setViewerUid(const QString& key, uint uid, void (TEffect::*changed)(uint))
{
    // Both viewer setters share this body and pass their own signal as a member pointer. The value
    // is stored before the signal goes out, so a slot that sets the same uid again ends here.
    if (m_stateData.value(key).toUInt() == uid)
        return;
    m_stateData.insert(key, uid);
    emit(this->*changed)(uid);
}

void TEffect::setPreviewerUid(uint uid)
{
    setViewerUid(EffectRequest::previewerUid, uid, &TEffect::previewerUidChanged);
}

void TEffect::setInputPreviewerUid(uint uid)
{
    setViewerUid(EffectRequest::inputPreviewerUid, uid, &TEffect::inputPreviewerUidChanged);
}

void TEffect::setPreviewZoom(float zoom)
{
    if (std::abs(previewZoom() - zoom) <= 1e-6f)
        return;
    m_stateData.insert(EffectRequest::previewZoom, zoom);
    emit previewZoomChanged(zoom);
}

QRectF TEffect::previewRect() const
{
    const QVariant v = m_stateData.value(EffectRequest::previewRect);
    // The constructor stores a QRect and the setter a QRectF, so both types are read. A QRectF is
    // rounded to whole pixels, which means the result can differ from what was set: a left edge of
    // 10.6 comes back as 11.
    return QRectF(v.type() == QVariant::RectF ? v.toRectF().toRect() : v.toRect());
}

void TEffect::setPreviewRect(QRectF rect)
{
    if (!differs(m_stateData.value(EffectRequest::previewRect), rect))
        return;
    m_stateData.insert(EffectRequest::previewRect, rect);
    emit previewRectChanged(rect);
}

void TEffect::setCanvasSize(const QSize& size)
{
    const QVariant v = m_stateData.value(EffectRequest::canvasSize);
    // A stored value that is no size reads as (-1, -1), which differs from 0 x 0, so a first empty
    // size is still stored and announced.
    const QSize stored = v.canConvert<QSize>() ? v.toSize() : QSize(-1, -1);
    if (stored == size)
        return;
    m_stateData.insert(EffectRequest::canvasSize, size);
    emit canvasSizeChanged(size);
    // The size signal goes out before the canvas is rebuilt: its listeners still see the old input
    // and get inputChanged afterwards.
    resizeCanvas();
}

void TEffect::setCanvasColor(const QColor& color)
{
    if (m_stateData.value(EffectRequest::canvasColor).value<QColor>() == color)
        return;
    m_stateData.insert(EffectRequest::canvasColor, color);
    emit canvasColorChanged(color);
    resizeCanvas();
}

void TEffect::resizeCanvas()
{
    const QSize size = canvasSize();
    const QColor c = canvasColor();
    // A canvas without area clears the input, because the canvas image takes the input's place.
    if (size.width() < 1 || size.height() < 1) {
        setInput(TSMat());
        return;
    }
    // cv::Mat takes rows before columns, hence height first. The channels are filled as RGBA, not
    // in OpenCV's customary BGR order.
    cv::Mat canvas(size.height(), size.width(), CV_8UC4, cv::Scalar(c.red(), c.green(), c.blue(), c.alpha()));
    setInput(TSMat(canvas));
}

namespace {
// Merges the entries of update into map; true when one of them changed.
bool mergeInto(QVariantMap& map, const QVariantMap& update)
{
    // Keys missing from update keep their values: {a:1, b:2} merged with {b:3} becomes {a:1, b:3}
    // and returns true. When nothing differs map is not written, and the callers emit no signal.
    QVariantMap copy = map;
    bool changed = false;
    for (auto it = update.constBegin(); it != update.constEnd(); ++it) {
        if (copy.value(it.key()) != it.value()) {
            copy.insert(it.key(), it.value());
            changed = true;
        }
    }
    if (changed)
        map = copy;
    return changed;
}
}

void TEffect::setParamsInfo(QVariantMap info)
{
    if (mergeInto(m_paramsInfo, info))
        emit paramsInfoChanged(m_paramsInfo);
}

void TEffect::setParamsDirty(QVariantMap dirty)
{
    if (mergeInto(m_paramsDirty, dirty))
        emit paramsDirtyChanged(m_paramsDirty);
}

void TEffect::setIsBusy(bool busy)
{
    assignAndNotify(m_isBusy, busy, &TEffect::isBusyChanged);
}

void TEffect::setProgress(float progress)
{
    assignAndNotify(m_progress, progress, &TEffect::progressChanged);
}

void TEffect::setNoProcPreview(bool mode)
{
    // Read when the next preview request is built; requests already queued keep their mode, and
    // block processing takes precedence over it.
    m_noProcPreview = mode;
    qCritical() << "setNoProcPreview" << mode;
}

void TEffect::onParamsChanged()
{
    // procPreset turns these signals off while it applies a preset for a moment and takes it back,
    // which must not count as an edit.
    if (!m_emitParamChangeSignals)
        return;
    QVariantMap dirty = m_paramsDirty;
    // All flags are raised in a copy and handed over together, so listeners get one signal, and
    // none when every flag was up already.
    for (auto it = dirty.begin(); it != dirty.end(); ++it)
        it.value() = true;
    setParamsDirty(dirty);
}

void TEffect::onChildrenParamsChanged()
{
    onParamsChanged();
}

void TEffect::resetParams(QStringList keyList)
{
    if (!resetOwnParams(keyList, EffectRequest::treeRoot))
        return;
    if (TTreeNode* root = rootNode())
        root->resetParams(QStringList());
}

TTreeModel* TEffect::procTreeModel() const
{
    // This choice routes rootNode, allStateData, updateAllStateData and setPresetImp to one tree,
    // so m_presetMode must not change between saving a state and restoring it.
    return m_presetMode ? m_presetTreeModel : m_treeModel;
}

TTreeNode* TEffect::rootNode() const
{
    TTreeModel* m = procTreeModel();
    return m ? m->root() : nullptr;
}

QVariantMap TEffect::allStateData(bool undoKeysOnly)
{
    QVariantMap result;
    if (undoKeysOnly) {
        for (const QString& key : qAsConst(m_stateInUndoQueueKeys))
            result.insert(key, m_stateData.value(key));
    } else {
        // The map is a copy: setters called later do not reach a request that is already queued.
        // The tree is added to the copy only, never to m_stateData.
        result = m_stateData;
    }
    if (TTreeNode* root = rootNode())
        result.insert(EffectRequest::rootNode, root->treeState(undoKeysOnly));
    return result;
}

bool TEffect::updateAllStateData(const QVariantMap& data)
{
    QVariantMap copy = data;
    if (!copy.contains(EffectRequest::rootNode))
        return updateStateData(copy);
    QVariantMap tree = copy.value(EffectRequest::rootNode).toMap();
    const QString nodeClass = TEBase::className(tree);
    TTreeNode* root = rootNode();
    // State taken under another root class needs a root of that class first, since the stored tree
    // belongs to it. The pointer is fetched again afterwards because the model has replaced its
    // root.
    if (!root || nodeClass != root->className()) {
        qDebug() << "---------TEffect::updateAllStateData: " << nodeClass << (root ? root->className() : QString())
                 << (root ? root->uid() : 0u);
        if (!procTreeModel()->setRootNodeClass(nodeClass)) {
            qWarning() << "ERROR!!! cannot set rootNode class: " + nodeClass;
            return false;
        }
        root = rootNode();
        qDebug() << "---------TEffect::updateAllStateData: new -" << root->className() << root->uid();
    }
    // The stored tree bears the uid of the root it was taken from, which may have been replaced
    // since, so the live root's uid is put in.
    tree.insert(EffectRequest::uid, root->uid());
    const bool ok = root->updateTreeState(tree);
    copy.remove(EffectRequest::rootNode);
    // The effect's own state is applied only after the tree has accepted its part.
    return ok ? updateStateData(copy) : false;
}

// ---------------------------------------------------------------- image cache

TSMat TEffect::getTSMatCache(QString uid)
{
    // The effect's id is appended so that equal stage uids in two effects do not meet: "ab" in
    // effect 7 is stored as "abte_7".
    return CacheRAM::getTSMat(uid + m_cacheId);
}

void TEffect::setTSMatCache(QString uid, TSMat tsmat)
{
    CacheRAM::set(uid + m_cacheId, tsmat);
}

void TEffect::clearTSMatCache()
{
    CacheRAM::clear();
}

// ---------------------------------------------------------------- request queue

void TEffect::procPreview(bool bDrawInput)
{
    if (m_bPrepareToQuit || m_prepareToDelete)
        return;
    setStateIfChanged(EffectRequest::bDrawInput, bDrawInput);
    // Drawing the input goes out at once, without the delay that merges ordinary previews.
    if (bDrawInput) {
        procPreviewImp();
        return;
    }
    // A running timer is not restarted, so a steady stream of changes still yields previews
    // instead of holding them back until it stops. Calls at 0, 10 and 20 ms give one request at
    // about 33 ms, built from the state of that moment.
    if (!m_previewTimer->isActive())
        m_previewTimer->start();
}

void TEffect::procPreviewImp()
{
    procLock();
    QVariantMap request = allStateData(false);
    const QString mode = m_useBlockProcessing ? PROC_LAYERS : m_noProcPreview ? PROC_NO_PROC_PREVIEW : PROC_PREVIEW;
    request.insert(EffectRequest::procMode, mode);
    request.insert(EffectRequest::reqTag, EffectRequest::previewTag);
    request.insert(EffectRequest::previewMade, true);
    // Cleared after the snapshot, so this request keeps its layers and the next one starts with
    // none.
    m_stateData.insert(EffectRequest::procLayers, QVariant::fromValue(QList<int>()));

    // Only a preview that this function made is merged away: Apply and Save
    // requests, also those in layer mode, always reach the worker.
    if (!m_procQueue.isEmpty() && m_procQueue.last().value(EffectRequest::previewMade).toBool()) {
        // Commands of the replaced preview are kept and put in front, so they stay in the order
        // they were given: [a] waiting and [b] new become [a, b].
        const QVariantMap last = m_procQueue.takeLast();
        if (last.contains(EffectRequest::commands))
            request.insert(EffectRequest::commands,
                           last.value(EffectRequest::commands).toList() + request.value(EffectRequest::commands).toList());
    }
    // An older preview with other requests behind it is overwritten where it stands and keeps its
    // turn: preview 1, output becomes preview 2, output.
    bool placed = false;
    for (QVariantMap& waiting : m_procQueue) {
        if (waiting.value(EffectRequest::previewMade).toBool()
            && isPreviewMode(waiting.value(EffectRequest::procMode).toString())) {
            waiting = request;
            placed = true;
            break;
        }
    }
    if (!placed)
        m_procQueue.append(request);
    procUnlock();
    // Called after procUnlock because handleProcReqQueue takes the lock itself.
    handleProcReqQueue();
}

void TEffect::procOutput(const QString& reqTag, const QList<int>& procLayers, bool procToCanvas)
{
    // Deletion under way does not refuse an output, unlike a preview: procFinished holds
    // readyToDelete back until the queue is empty.
    if (m_bPrepareToQuit)
        return;
    procLock();
    // Layers and canvas flag pass through the state only to get into the snapshot; both are reset
    // below so that later requests do not inherit them.
    setStateIfChanged(EffectRequest::procLayers, QVariant::fromValue(procLayers));
    setStateIfChanged(EffectRequest::procToCanvas, procToCanvas);
    QVariantMap request = allStateData(false);
    request.insert(EffectRequest::procMode, m_useBlockProcessing ? PROC_LAYERS : PROC_OUTPUT);
    request.insert(EffectRequest::reqTag, reqTag);
    m_procQueue.append(request);
    m_stateData.insert(EffectRequest::procLayers, QVariant::fromValue(QList<int>()));
    m_stateData.insert(EffectRequest::procToCanvas, false);
    procUnlock();
    handleProcReqQueue();
}

QString TEffect::procPreset(QString presetId, const QVariantMap& preset)
{
    if (m_bPrepareToQuit || m_prepareToDelete)
        return QString();
    procLock();
    setEmitParamChangeSignals(false);
    // Preset mode must be on before the state is saved and stay on until it is restored, so that
    // both steps work on the preset tree. The request built in between carries the preset's
    // values, while the effect ends up with its own again.
    m_presetMode = true;
    const QVariantMap saved = allStateData(false);
    const QString text = setPresetImp(preset);
    if (text.isEmpty()) {
        QVariantMap request = allStateData(false);
        request.insert(EffectRequest::procMode, PROC_PRESET);
        request.insert(EffectRequest::reqTag, presetId);
        // While preset processing is inactive the request is parked, and
        // setIsProcPresetActive(true) moves it into the working queue.
        if (m_isProcPresetActive)
            m_procQueue.append(request);
        else
            m_presetQueue.append(request);
    }
    // Restored after a refusal too, since setPresetImp can fail when some values are already set.
    updateAllStateData(saved);
    m_presetMode = false;
    setEmitParamChangeSignals(true);
    procUnlock();
    handleProcReqQueue();
    // Empty means no complaint. It is also what the early return gives while quitting or being
    // deleted, when nothing is queued.
    return text;
}

void TEffect::cancelPreset(QString presetId)
{
    procLock();
    for (int i = 0; i < m_procQueue.size(); ++i) {
        // The preset id was stored as the request's tag. A request already sent has left the queue
        // and is not stopped here.
        if (m_procQueue.at(i).value(EffectRequest::reqTag).toString() == presetId) {
            m_procQueue.removeAt(i);
            break;
        }
    }
    procUnlock();
}

void TEffect::setIsProcPresetActive(bool active)
{
    if (m_isProcPresetActive == active)
        return;
    m_isProcPresetActive = active;
    emit isProcPresetActiveChanged(active);
    procLock();
    if (active) {
        // Parked presets join behind the requests already waiting, so they do not delay a pending
        // preview or output.
        m_procQueue.append(m_presetQueue);
        m_presetQueue.clear();
    } else {
        // Splits the queue and keeps the order on both sides: output, preset 1, preview, preset 2
        // leaves output, preview and parks preset 1, preset 2. A preset already being processed
        // still runs to its end.
        QList<QVariantMap> kept;
        for (const QVariantMap& r : qAsConst(m_procQueue)) {
            if (r.value(EffectRequest::procMode).toString() == PROC_PRESET)
                m_presetQueue.append(r);
            else
                kept.append(r);
        }
        m_procQueue = kept;
    }
    procUnlock();
    if (active)
        handleProcReqQueue();
}

void TEffect::forceProc(bool)
{
    // The flag stays in the state until a request carrying it is sent, so it survives the preview
    // delay. The argument has no effect.
    m_stateData.insert(EffectRequest::bForceProc, true);
    procPreview(false);
}

void TEffect::clearProcQueue()
{
    procLock();
    m_procQueue.clear();
    m_presetQueue.clear();
    procUnlock();
}

void TEffect::cancelProc()
{
    // Clearing drops what is waiting; the signal is for the request already sent, which is no
    // longer in the queue.
    clearProcQueue();
    emit reqCancel();
}

void TEffect::cancelProcDisable()
{
    emit reqCancelDisable();
}

void TEffect::handleProcReqQueue()
{
    // Keeps a single request in flight. Whatever is queued meanwhile is picked up when
    // procFinished calls this again.
    if (m_isBusy || m_bPrepareToQuit)
        return;
    procLock();
    if (m_procQueue.isEmpty()) {
        procUnlock();
        return;
    }
    if (m_workerFailed) {
        // The whole queue is taken over and the lock released before answering, so each request
        // gets exactly one answer.
        const QList<QVariantMap> requests = m_procQueue;
        m_procQueue.clear();
        procUnlock();
        for (const QVariantMap& r : requests)
            answerWithoutWorker(r);
        return;
    }
    QVariantMap request = m_procQueue.takeFirst();
    // The tag travels as an argument of its own, and previewMade serves only the merging in the
    // queue, so neither is left in the map sent out.
    const QString tag = request.take(EffectRequest::reqTag).toString();
    request.remove(EffectRequest::previewMade);
    // Set before the signal, so that a slot calling back into this function returns at the busy
    // check.
    setIsBusy(true);
    m_deadlockTimer->start();
    emit reqProc(tag, request);
    procUnlock();
    // A forced recomputation is asked for once; requests built earlier keep theirs.
    if (request.value(EffectRequest::bForceProc).toBool())
        m_stateData.insert(EffectRequest::bForceProc, false);
}

void TEffect::proc(const QString& reqTag, const QVariantMap& map)
{
    if (m_workerFailed) {
        QVariantMap r = map;
        // answerWithoutWorker reads the tag from the map, as it does for queued requests, so it is
        // put in here.
        r.insert(EffectRequest::reqTag, reqTag);
        answerWithoutWorker(r);
        return;
    }
    // The caller's map goes out as given, past the queue, with no snapshot of the state added.
    setIsBusy(true);
    m_deadlockTimer->start();
    emit reqProc(reqTag, map);
    if (map.value(EffectRequest::bForceProc).toBool())
        m_stateData.insert(EffectRequest::bForceProc, false);
}

void TEffect::answerWithoutWorker(const QVariantMap& request)
{
    const QString tag = request.value(EffectRequest::reqTag).toString();
    const QString mode = request.value(EffectRequest::procMode).toString();
    const QVariantMap update{{EffectRequest::errorMessage, m_workerError}};
    // Posted rather than called, so the failure arrives after the caller has returned, as an
    // answer from a worker would, and handleProcReqQueue does not call itself through
    // procFinished. With this as context, the call is dropped if the effect is deleted first.
    QMetaObject::invokeMethod(
        this, [this, tag, mode, update] { procFinished(tag, mode, false, update); }, Qt::QueuedConnection);
}

void TEffect::procFinished(QString reqTag, QString procmode, bool isSuccess, QVariantMap updateData)
{
    m_deadlockTimer->stop();
    // Released before the result is published, so a slot of procDone can start the next request
    // directly; the call at the end then finds the effect busy and returns. The output is set
    // before procDone, so its listeners read the new image.
    setIsBusy(false);
    const QString message = updateData.value(EffectRequest::errorMessage).toString();
    postProcUpdate(reqTag, procmode, isSuccess, updateData);
    emit procDone(reqTag, isSuccess, message);
    qDebug() << "TEffect procFinished";
    if (m_bPrepareToQuit) {
        reportReadyToQuitWhenIdle();
        return;
    }
    // Requests still waiting are worked off first; the answer to the last one lets the deletion go
    // ahead.
    if (m_prepareToDelete && m_procQueue.isEmpty()) {
        emit readyToDelete(this);
        return;
    }
    handleProcReqQueue();
}

bool TEffect::postProcUpdate(QString reqTag, QString procMode, bool isSuccess, QVariantMap updateData)
{
    // A failed request leaves the former output in place; the error text reaches listeners through
    // procDone.
    if (!isSuccess)
        return true;
    if (procMode == PROC_OUTPUT || procMode == PROC_LAYERS)
        setOutput(updateData.value(EffectRequest::output).value<TSMat>());
    else if (procMode == PROC_PRESET)
        emit presetImage(reqTag, updateData.value(EffectRequest::output).value<TSMat>());
    return true;
}

void TEffect::lowRAMDetected()
{
    emit lowRAM();
}

void TEffect::procDeadlockTimeout()
{
    // Logs only: the effect stays busy, and an answer that comes later is handled as usual.
    qDebug() << "--------------------------->>>>>>>>>>> timeout";
}

void TEffect::workerCreated(uint uid)
{
    // The thread's signal reaches every connected effect, so each one picks out its own uid.
    if (uid != this->uid() || m_workerFailed)
        return;
    setIsBusy(false);
    m_isReady = true;
    emit isReadyChanged(true);
    emit workerReady(true);
    reportReadyToQuitWhenIdle();
}

void TEffect::workerCreateFailed(uint uid, QString errMessage)
{
    if (uid != this->uid())
        return;
    // No worker will ever answer: the effect answers every request itself.
    m_workerFailed = true;
    m_workerError = errMessage;
    // Requests that piled up while waiting for the worker can now leave the queue, and
    // handleProcReqQueue below answers them with the stored error.
    setIsBusy(false);
    emit error(errMessage, 0, className());
    handleProcReqQueue();
    reportReadyToQuitWhenIdle();
}

void TEffect::reportReadyToQuitWhenIdle()
{
    // Waiting for the worker counts as busy, so a quit asked for meanwhile was
    // held back; without this report nothing would ever let it go on (no
    // request is in flight whose answer could).
    if (m_bPrepareToQuit && !TImpServer::bIsAnyTEffectBusy())
        emit readyToQuit();
}

// ------------------------------------------------------------------ undo, redo

void TEffect::setUndoPointImp(QVariantMap entry)
{
    // Entries the caller put in stay beside these three, and undo and redo hand them back. Its own
    // keys must not use these names, or they are overwritten.
    entry.insert(QStringLiteral("allStateData"), allStateData(true));
    entry.insert(QStringLiteral("paramsInfo"), m_paramsInfo);
    entry.insert(QStringLiteral("paramsDirty"), m_paramsDirty);
    appendToUndoList(entry);
}

void TEffect::appendToUndoList(const QVariantMap& entry)
{
    // A new step after an undo ends the old future: with five entries and index 2, entries 3 and 4
    // are dropped and the new one becomes entry 3.
    while (m_undoIndex < m_undoList.size() - 1)
        m_undoList.removeLast();
    m_undoList.append(entry);
    m_undoIndex = m_undoList.size() - 1;
    emit canUndoChanged(canUndo());
    emit canRedoChanged(canRedo());
}

QVariantMap TEffect::currentUndoData() const
{
    return m_undoIndex >= 0 && m_undoIndex < m_undoList.size() ? m_undoList.at(m_undoIndex) : QVariantMap();
}

namespace {
QVariantMap restoreStep(TEffect* effect, QVariantMap entry, QVariantMap& info, QVariantMap& dirty,
                        const std::function<bool(const QVariantMap&)>& applyState)
{
    // entry is a copy, so taking parts out leaves the history intact for another pass. What
    // remains at the end is the caller's own data.
    applyState(entry.take(QStringLiteral("allStateData")).toMap());
    const QVariantMap i = entry.take(QStringLiteral("paramsInfo")).toMap();
    const QVariantMap d = entry.take(QStringLiteral("paramsDirty")).toMap();
    if (i != info) {
        info = i;
        emit effect->paramsInfoChanged(info);
    }
    if (d != dirty) {
        dirty = d;
        emit effect->paramsDirtyChanged(dirty);
    }
    return entry;
}
}

QVariantMap TEffect::stepHistory(int step)
{
    const bool couldUndo = canUndo();
    const bool couldRedo = canRedo();
    // There is no range check here; undo and redo test for a step first. The old answers are read
    // before the move, so each signal goes out only on a real change.
    m_undoIndex += step;
    const QVariantMap rest = restoreStep(this, currentUndoData(), m_paramsInfo, m_paramsDirty,
                                         [this](const QVariantMap& s) { return updateAllStateData(s); });
    if (canUndo() != couldUndo)
        emit canUndoChanged(canUndo());
    if (canRedo() != couldRedo)
        emit canRedoChanged(canRedo());
    return rest;
}

QVariantMap TEffect::undo()
{
    return canUndo() ? stepHistory(-1) : QVariantMap();
}

QVariantMap TEffect::redo()
{
    return canRedo() ? stepHistory(1) : QVariantMap();
}

void TEffect::clearUndoHistory()
{
    const bool couldUndo = canUndo();
    const bool couldRedo = canRedo();
    m_undoList.clear();
    m_undoIndex = -1;
    if (couldUndo)
        emit canUndoChanged(false);
    if (couldRedo)
        emit canRedoChanged(false);
}

// --------------------------------------------------------------------- presets

QVariantMap TEffect::getPreset()
{
    // The effect's own values without the excluded keys, plus the tree under treeRoot, which is
    // the layout setPresetImp reads.
    QVariantMap result = params();
    for (const QString& key : qAsConst(m_notInPresetKeys))
        result.remove(key);
    if (TTreeNode* root = rootNode())
        result.insert(EffectRequest::treeRoot, root->getPreset(TTreeNode::PRESET_ALL));
    return result;
}

QString TEffect::setPreset(const QVariantMap& preset)
{
    procLock();
    // A layer's values are checked only after the effect's own are set: a
    // preset refused there is taken back whole, as if never applied.
    const QVariantMap saved = allStateData(false);
    // Preset mode is off here, so this changes the visible tree, whereas procPreset uses the
    // separate one.
    const QString text = setPresetImp(preset);
    if (!text.isEmpty())
        updateAllStateData(saved);
    procUnlock();
    return text;
}

QString TEffect::setPresetImp(const QVariantMap& preset)
{
    QVariantMap u;
    // Checks run from cheap to deep: conversion, class, values, then the tree. Up to updateParams
    // nothing has been changed; a refusal after it leaves the new values set, which is why both
    // callers save the state first. An empty string means accepted.
    const QString conversion = presetToParams(preset, u);
    if (!conversion.isEmpty()) {
        const QString text = QStringLiteral("Preset conversion failure! ");
        qWarning() << text << conversion << preset << u;
        return text;
    }
    // Excluded keys are dropped on reading as well, so a preset that contains them cannot set
    // them.
    for (const QString& key : qAsConst(m_notInPresetKeys))
        u.remove(key);
    const QString presetClass = u.value(EffectRequest::className).toString();
    // A preset without a class name is always refused. One of another class is refused only when
    // it has a non-empty "Orsalind" entry; without that entry it goes on to the value check.
    if (!u.contains(EffectRequest::className)
        || (presetClass != className() && !u.value(QStringLiteral("Orsalind")).toString().isEmpty())) {
        const QString text =
            QStringLiteral("Preset Error: className mismatch: ") + presetClass + QLatin1Char(' ') + className() + presetClass;
        qWarning() << text;
        return text;
    }
    QVariantMap w = u;
    // The tree is no plain parameter value; it is handed to the root node further down.
    w.remove(EffectRequest::treeRoot);
    // A preset is a file from outside: a value that is not a number its
    // parameter can take refuses the whole preset, one out of range is clamped.
    const QString refused = checkParamValues(w);
    if (!refused.isEmpty()) {
        const QString text = QStringLiteral("Preset refused: ") + refused;
        qWarning().noquote() << text;
        return text;
    }
    updateParams(w);
    if (!u.contains(EffectRequest::treeRoot))
        return QString();
    const QVariantMap root = u.value(EffectRequest::treeRoot).toMap();
    if (!root.contains(EffectRequest::className)) {
        qWarning() << "ERROR: root has no className: " << root;
        return QStringLiteral("ERROR: root has no className: ");
    }
    TTreeNode* node = rootNode();
    if (!node || root.value(EffectRequest::className).toString() != node->className())
        procTreeModel()->setRootNodeClass(root.value(EffectRequest::className).toString());
    // Fetched again because setting the root class replaces the node that the old pointer referred
    // to.
    node = rootNode();
    return node ? node->setPreset(root) : QString();
}

int TEffect::presetDecimation() const
{
    QSize size = m_stateData.value(EffectRequest::input).value<TSMat>().size();
    // Without a usable main input the size comes from "input1", and with neither the result is 4.
    if (size.width() <= 0 || size.height() <= 0)
        size = m_stateData.value(QStringLiteral("input1")).value<TSMat>().size();
    if (size.width() <= 0 || size.height() <= 0)
        return 4;
    // Integer division on both sides, the larger result winning: 4000 x 3000 gives 7 and 5, so 7.
    // Below 512 pixels both are 0, and the inner 1 keeps the result usable as a divisor.
    return int(float(std::max(1, std::max(size.width() / 512, size.height() / 512))));
}

// ------------------------------------------------------------------- TEffectPtr

TEffectPtr::TEffectPtr(TEffect* effect) : m_ref(effect), m_effect(effect) {}

TEffect* TEffectPtr::ptr() const
{
    // The plain pointer may outlive its object, so it is handed out only after m_ref has been
    // asked; callers must expect nullptr.
    return m_ref.isNull() ? nullptr : m_effect;
}
