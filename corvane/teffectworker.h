#pragma once
#include "corvane_global.h"
#include "tebaseworker.h"
#include "tsfbo.h"
#include "tsmat.h"
#include <QtCore/QPointer>
#include <QtCore/QSemaphore>
#include <QtCore/QSize>
#include <atomic>

class TTreeNodeWorker;
class TWorkerProgress;

// The processing-thread half of an effect, created by the processing server
// under the effect's uid. It takes each request of its effect, prepares the
// processing scale and the input at that scale (cached on CPU and GPU), runs
// the pipeline and answers every request exactly once with procFinished.
// Lives, runs and dies on the processing thread; only the two cancel slots run
// on the GUI thread, and they only touch the atomic cancel flag.
class CORVANE_EXPORT TEffectWorker : public TEBaseWorker
{
    Q_OBJECT
public:
    // A fixed underlying type: a stored method outside the two (an old preset, a bad caller) is a value to
    // refuse, not undefined behaviour.
    enum OutputUpsamplingMethod : int { RESIZE_UPSAMPLING = 0, INPUT_GUIDED_UPSAMPLING = 1 };
    Q_ENUM(OutputUpsamplingMethod)

    // The processing modes, TEffect's own (the worker's header stays free of
    // the effect's); bound at load time, so usable during static initialisation.
    static const QString& PROC_PREVIEW;
    static const QString& PROC_OUTPUT;
    static const QString& PROC_LAYERS;
    static const QString& PROC_PRESET;
    static const QString& PROC_NO_PROC_PREVIEW;
    // The cache slot of the effect's own result, one for all workers.
    static const QString DO_PROC_OUT_KEY;
    // Image name to the number of full-size outputs made from it; processing thread only.
    static QMap<QString, int> s_imageProcCount;

    TEffectWorker(const QString& className, uint uid, uint parentUid);
    ~TEffectWorker() override;

    QString procMode() const;
    // The scale of the current request by its mode; also remembered for a
    // following "NO_PROC_PREVIEW" request.
    float procScale();
    TSMat fullInput() const;
    TSMat output() const;
    void setOutput(const TSMat& image);
    void doneProcImpSuccess(const TSMat& image) { setOutput(image); }
    // The pre-processed input at a scale, made once per scale and input.
    TSMat input(float scale);
    TSFbo inputFbo(float scale);
    void drawPreview(const TSFbo& image);
    void setProcError(const QString& message) { m_errorMessage = message; }
    void errorMessage(QString errMessage, int errType, QString fromClassName);
    // Once seen raised during a request, the flag stays raised for it: whatever
    // stopped on it must not be delivered, even if the flag is lowered later.
    bool cancel() const
    {
        if (m_cancel.load())
            m_cancelSeen = true;
        return m_cancelSeen;
    }
    TWorkerProgress* progress() const { return m_progress; }

    virtual TSMat preProcTSMat();
    virtual QString doProc(TSFbo& out);
    virtual QString postProc(TSFbo& out, const TSFbo& in);
    virtual cv::Mat postOutputMatProc(const cv::Mat& mat);
    virtual QSize fullSize();
    virtual float scalePreset();
    virtual float scaleBase();
    virtual float scaleMaxGL();
    virtual float previewProcScale(float zoom);

signals:
    void lowRAM();
    void blockingProcProgress(int percent, QString message);
    void procFinished(QString reqTag, QString procmode, bool isSuccess, QVariantMap updateData);
    void error(QString errMessage, int errType, QString fromClassName);
    void outThumbChanged(TSMat outHistogram);

protected slots:
    virtual void processProcReq(QString reqTag, QVariantMap stateData);
    void processCancelReq() { m_cancel.store(true); }
    void processCancelReqDisable() { m_cancel.store(false); }

protected:
    virtual void procImp();
    virtual void procLayers();
    // The layers composited over the preview region at the processing scale,
    // or over the whole input at the thumbnail scale.
    TSFbo procROI(const QList<QVariant>& layers, bool thumbnail);
    // The chosen layers (all for an empty list, which is filled in) merged at
    // full size in 2 x 2 overlapping blocks onto a transparent 16-bit RGBA
    // canvas of the input's size, or with procToCanvas just large enough for
    // them; empty when no layer is merged or the canvas has no area.
    TSMat mergeLayers(QList<int>& indexes, bool procToCanvas, QList<QVariant> layers);
    virtual TSMat fullOutProc(const TSFbo& result);
    virtual void drawInputPreview();
    virtual bool enableProcTree() { return true; }
    virtual QStringList baseParamKeys() { return QStringList(); }
    QString procTree(const QVariantMap& rootState, const TSFbo& in, TSFbo& out);

    // The end-of-request test the pipelines call after each step that can
    // fail: true (and the request answered) on cancel or a non-empty message.
    bool isProcFinished(const QString& message);
    void doneProcImpError(const QString& message);
    QStringList impParamKeys();
    static QStringList remove(const QStringList& list, const QStringList& keys);
    QVariantMap allUpdateData() const { return m_updateData; }
    void fullOutProcMethod(OutputUpsamplingMethod method) { m_fullOutMethod = method; }
    // The two stages of the input-guided enlargement: the gain at the reduced
    // size on the GPU (16-bit, k / 6 + 0.5), then the full-size work on the CPU.
    cv::Mat guidedUpSamplingGain(const TSFbo& result);
    TSMat guidedUpSamplingAddDetail(const TSFbo& result, const cv::Mat& gain);

    TSMat m_preprocedInput;

private:
    // Answers the current request as failed (or cancelled) and ends its progress.
    void answerFailure();
    bool isEffectRegistered() const;
    void handToView(const TSFbo& image, uint viewUid);
    uint resultKey();
    void logWorker(const char* tag, const TSFbo& cached, uint key, bool withCounts);
    void sendThumbnail(const TSFbo& result);
    void deliverOutput(const TSFbo& result);
    TSMat inputGuidedUpSamplingGPU(const TSFbo& result);

    std::atomic<bool> m_cancel{false};
    mutable bool m_cancelSeen = false;
    // The worker of the layer tree's root; owned here, but the processing
    // thread may delete it first (its node went away, shut-down).
    QPointer<TTreeNodeWorker> m_treeWorker;
    QString m_errorMessage;
    QString m_reqTag;
    QStringList m_paramKeys;
    QSemaphore m_procSemaphore{1};
    float m_procScale = 1.0f;
    OutputUpsamplingMethod m_fullOutMethod = INPUT_GUIDED_UPSAMPLING;
    TWorkerProgress* m_progress = nullptr;
    uint m_thumbUid = 0;
    // Set once the current request has been answered.
    bool m_answered = false;
};
