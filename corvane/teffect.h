#pragma once
#include "corvane_global.h"
#include "effectrequestkeys.h"
#include "tebase.h"
#include "tsmat.h"
#include "ttreenode.h"
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QSemaphore>
#include <QtCore/QSize>
#include <QtGui/QColor>

class QTimer;

// The GUI-thread half of every effect: the object QML binds to. It holds the
// settings of one effect document in its state map, owns the layer tree,
// asks the processing thread for its worker, turns QML calls into requests
// (one in flight at a time, previews merged), keeps an undo history and
// applies versioned presets. GUI thread only; the worker is reached through
// queued signals alone.
class CORVANE_EXPORT TEffect : public TEBase
{
    Q_OBJECT
    Q_PROPERTY(TSMat input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(TSMat output READ output NOTIFY outputChanged)
    Q_PROPERTY(uint inputPreviewerUid READ inputPreviewerUid WRITE setInputPreviewerUid NOTIFY
                   inputPreviewerUidChanged)
    Q_PROPERTY(uint previewerUid READ previewerUid WRITE setPreviewerUid NOTIFY previewerUidChanged)
    Q_PROPERTY(QSize canvasSize READ canvasSize WRITE setCanvasSize NOTIFY canvasSizeChanged)
    Q_PROPERTY(QColor canvasColor READ canvasColor WRITE setCanvasColor NOTIFY canvasColorChanged)
    Q_PROPERTY(float thumbScale READ thumbScale)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(float progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(int maxTextureSize READ maxTextureSize)
    Q_PROPERTY(float previewZoom READ previewZoom WRITE setPreviewZoom NOTIFY previewZoomChanged)
    Q_PROPERTY(QRectF previewRect READ previewRect WRITE setPreviewRect NOTIFY previewRectChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
    Q_PROPERTY(bool isProcPresetActive READ isProcPresetActive WRITE setIsProcPresetActive NOTIFY
                   isProcPresetActiveChanged)
    Q_PROPERTY(QVariantMap paramsInfo READ paramsInfo WRITE setParamsInfo NOTIFY paramsInfoChanged)
    Q_PROPERTY(QVariantMap paramsDirty READ paramsDirty WRITE setParamsDirty NOTIFY paramsDirtyChanged)
    Q_PROPERTY(TTreeModel* treeModel READ treeModel CONSTANT)
    Q_PROPERTY(TSMat previewThumb READ previewThumb WRITE setPreviewThumb NOTIFY previewThumbChanged)
    // The tree root's preset carried in presets; applied through the tree,
    // never written as a property.
    Q_PROPERTY(QVariantMap _treeRoot_ READ treeRootParam)

public:
    static const QString PROC_PREVIEW;
    static const QString PROC_OUTPUT;
    static const QString PROC_LAYERS;
    static const QString PROC_PRESET;
    static const QString PROC_NO_PROC_PREVIEW;
    // The thumbnail side that "thumbScale" aims at.
    static const int MAX_PREVIEW_SIDE;
    // Set by prepareToQuit of any effect; GUI thread only.
    static bool m_bPrepareToQuit;

    explicit TEffect(const QString& className = QString(), int version = 0, QObject* parent = nullptr,
                     bool useBlockProcessing = false);
    ~TEffect() override;

    TSMat input() const { return m_stateData.value(EffectRequest::input).value<TSMat>(); }
    TSMat output() const { return m_output; }
    uint inputPreviewerUid() const { return m_stateData.value(EffectRequest::inputPreviewerUid).toUInt(); }
    uint previewerUid() const { return m_stateData.value(EffectRequest::previewerUid).toUInt(); }
    QSize canvasSize() const { return m_stateData.value(EffectRequest::canvasSize).toSize(); }
    QColor canvasColor() const { return m_stateData.value(EffectRequest::canvasColor).value<QColor>(); }
    float thumbScale() const { return m_stateData.value(EffectRequest::thumbScale).toFloat(); }
    bool isReady() const { return m_isReady; }
    bool isBusy() const { return m_isBusy; }
    float progress() const { return m_progress; }
    int maxTextureSize() const;
    float previewZoom() const { return m_stateData.value(EffectRequest::previewZoom).toFloat(); }
    QRectF previewRect() const;
    bool isProcPresetActive() const { return m_isProcPresetActive; }
    QVariantMap paramsInfo() const { return m_paramsInfo; }
    QVariantMap paramsDirty() const { return m_paramsDirty; }
    TTreeModel* treeModel() const { return m_treeModel; }
    TSMat previewThumb() const { return m_previewThumb; }
    QVariantMap treeRootParam() const { return paramValue<QVariantMap>(EffectRequest::treeRoot); }

    // The root of the active tree (the preset tree while a preset request is
    // built), null once destroyed.
    TTreeNode* rootNode() const;

    void setIsBusy(bool busy);
    void setUseBlockProcessing(bool on) { m_useBlockProcessing = on; }
    void prepareToDelete();
    void errorMessage(QString errMessage, int errType, QString fromClassName);
    void setParent(QObject* parent) override;

public slots:
    void resetParams(QStringList keyList) override;
    void resetParams() { resetParams(QStringList()); }

    void setInput(TSMat input);
    void setInput() { setInput(TSMat()); }
    void setOutput(TSMat output);
    void setPreviewThumb(TSMat thumb);
    void setPreviewerUid(uint uid);
    void setInputPreviewerUid(uint uid);
    void setPreviewZoom(float zoom);
    void setPreviewRect(QRectF rect);
    void setCanvasSize(const QSize& size);
    void setCanvasColor(const QColor& color);
    void setParamsInfo(QVariantMap info);
    void setParamsDirty(QVariantMap dirty);
    void setIsProcPresetActive(bool active);
    void setProgress(float progress);
    void setNoProcPreview(bool mode);

    QVariantMap getState() { return allStateData(false); }
    bool setState(QVariantMap state) { return updateAllStateData(state); }

    // Requests.
    virtual void procPreview(bool bDrawInput);
    void procPreview() { procPreview(false); }
    virtual void procOutput(const QString& reqTag, const QList<int>& procLayers, bool procToCanvas);
    void procOutput(const QString& reqTag, const QList<int>& procLayers) { procOutput(reqTag, procLayers, true); }
    void procOutput(const QString& reqTag) { procOutput(reqTag, QList<int>(), true); }
    void procOutput() { procOutput(QStringLiteral("-:OUTPUT:-"), QList<int>(), true); }
    virtual QString procPreset(QString presetId, const QVariantMap& preset);
    virtual void cancelPreset(QString presetId);
    void forceProc(bool bDrawInput);
    void forceProc() { forceProc(false); }
    virtual void clearProcQueue();
    void cancelProc();
    void cancelProcDisable();
    void prepareToQuit();

    // Undo and redo.
    void setUndoPoint() { setUndoPointImp(QVariantMap()); }
    virtual QVariantMap undo();
    virtual QVariantMap redo();
    virtual bool canUndo() const { return m_undoIndex > 0; }
    virtual bool canRedo() const { return m_undoIndex < m_undoList.size() - 1; }
    void clearUndoHistory();

    // Presets.
    QVariantMap getPreset();
    virtual QString setPreset(const QVariantMap& preset);

    // The RAM image cache, keyed per effect.
    TSMat getTSMatCache(QString uid);
    void setTSMatCache(QString uid, TSMat tsmat);
    void clearTSMatCache();

    // The worker's answer.
    virtual void procFinished(QString reqTag, QString procmode, bool isSuccess, QVariantMap updateData);
    virtual void lowRAMDetected();

signals:
    void lowRAM();
    void procDone(QString reqTag, bool isSuccess, QString msg);
    void presetImage(QString presetId, TSMat image);
    void blockingBusy(int percent, QString message);
    void readyToQuit();
    void error(QString errMessage, int errType, QString fromClassName);
    void inputChanged(TSMat input);
    void outputChanged(TSMat output);
    void previewerUidChanged(uint previewerUid);
    void inputPreviewerUidChanged(uint inputPreviewerUid);
    void previewZoomChanged(float previewZoom);
    void previewRectChanged(QRectF previewRect);
    void paramsInfoChanged(QVariantMap paramsInfo);
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);
    void isProcPresetActiveChanged(bool isProcPresetActive);
    void isBusyChanged(bool isBusy);
    void isReadyChanged(bool isReady);
    void paramsDirtyChanged(QVariantMap paramsDirty);
    void previewThumbChanged(TSMat previewThumb);
    void canvasSizeChanged(QSize canvasSize);
    void canvasColorChanged(QColor canvasColor);
    void workerReady(bool isReady);
    void createWorker(QString className, uint uid, uint parentUid);
    void deleteWorker(uint uid);
    void reParentWorker(uint uid, uint parentUid);
    void reqProc(QString reqTag, QVariantMap procData);
    void reqCancel();
    void reqCancelDisable();
    void progressChanged(float progress);
    void readyToDelete(TEffect* effect);

protected:
    // The last step of a derived class's constructor: asks for the worker.
    virtual void finalizeConstructor();
    virtual bool postProcUpdate(QString reqTag, QString procMode, bool isSuccess, QVariantMap updateData);
    virtual void setUndoPointImp(QVariantMap entry);
    void appendToUndoList(const QVariantMap& entry);
    QVariantMap currentUndoData() const;
    // Sends a request at once, bypassing the queue.
    void proc(const QString& reqTag, const QVariantMap& map);
    QVariantMap allStateData(bool undoKeysOnly);
    TTreeModel* procTreeModel() const;

private slots:
    void procPreviewImp();
    // Any parameter change of the effect or its tree marks the document dirty.
    void onParamsChanged();
    void onChildrenParamsChanged();
    void procDeadlockTimeout();
    void workerCreated(uint uid);
    void workerCreateFailed(uint uid, QString errMessage);

private:
    bool updateAllStateData(const QVariantMap& data);
    QString setPresetImp(const QVariantMap& preset);
    int presetDecimation() const;
    void handleProcReqQueue();
    void procLock() { m_queueSemaphore.acquire(); }
    void procUnlock() { m_queueSemaphore.release(); }
    void resizeCanvas();
    bool setStateIfChanged(const QString& key, const QVariant& value);
    void setViewerUid(const QString& key, uint uid, void (TEffect::*changed)(uint));
    // Moves through the undo history by step (-1 undo, +1 redo), restores that
    // entry and returns what else it holds.
    QVariantMap stepHistory(int step);
    // Answers a request that no worker will see (its worker could not be made).
    void answerWithoutWorker(const QVariantMap& request);
    // While quitting: emits readyToQuit once no effect is busy any more.
    void reportReadyToQuitWhenIdle();

    TSMat m_output;
    bool m_useBlockProcessing = false;
    bool m_prepareToDelete = false;
    QTimer* m_deadlockTimer = nullptr;
    QSemaphore m_queueSemaphore;
    QList<QVariantMap> m_procQueue;
    bool m_isProcPresetActive = true;
    QList<QVariantMap> m_presetQueue;
    QList<QVariantMap> m_undoList;
    int m_undoIndex = -1;
    QTimer* m_previewTimer = nullptr;
    bool m_isReady = false;
    bool m_isBusy = true;
    bool m_noProcPreview = false;
    bool m_presetMode = false;
    TTreeModel* m_treeModel = nullptr;
    TTreeModel* m_presetTreeModel = nullptr;
    QVariantMap m_paramsInfo;
    QVariantMap m_paramsDirty;
    float m_progress = 0.0f;
    TSMat m_previewThumb;
    QString m_cacheId;
    // Set when the processing thread reported that no worker could be made.
    bool m_workerFailed = false;
    QString m_workerError;
};

// A weak reference to an effect that QML and the project list can hold: it
// reads null once the effect is gone. Copies share the reference.
class CORVANE_EXPORT TEffectPtr
{
    Q_GADGET
    Q_PROPERTY(TEffect* ptr READ ptr)
public:
    TEffectPtr(TEffect* effect = nullptr);
    TEffect* ptr() const;
    bool operator==(const TEffectPtr& other) const { return ptr() == other.ptr(); }
    bool operator!=(const TEffectPtr& other) const { return !(*this == other); }

private:
    QPointer<QObject> m_ref;
    TEffect* m_effect = nullptr;
};

Q_DECLARE_METATYPE(TEffectPtr)
