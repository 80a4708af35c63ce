#pragma once
#include "corvane_global.h"
#include "tebaseworker.h"
#include "tsfbo.h"
#include "tsmat.h"
#include <QtCore/QList>
#include <QtCore/QSize>

class TEffectWorker;
class TWorkerProgress;

// The processing-thread worker of one node of an effect's layer tree, with the
// node's class name and uid. The effect's worker renders the tree through the
// root's worker: each worker processes its own node, renders its children onto
// a running canvas and composes that onto the canvas it was given. Request
// data (mode, scales, input, cancel flag, progress, errors) climbs the chain of
// parents up to the effect's worker.
// Threads: the processing thread only.
class CORVANE_EXPORT TTreeNodeWorker : public TEBaseWorker
{
    Q_OBJECT
public:
    enum InputType { INPUT_SERIAL = 0, INPUT_PARALLEL = 1, INPUT_NONE = 2 };

    TTreeNodeWorker(const QString& className, uint uid, uint parentUid);
    ~TTreeNodeWorker() override;

    // Every text result: empty on success, otherwise an error that ends the rendering.
    virtual QString preProc(TSFbo& image);
    virtual QString doProc(TSFbo& image) = 0;
    // Identity of the node's own output for an input; 0 means "do not cache".
    virtual uint doProcOutUid(const TSFbo& in) = 0;
    // Composes out onto canvas at full opacity; subclasses may call it.
    virtual QString postProc(TSFbo& out, TSFbo& canvas) = 0;
    virtual QString procTree(const QVariantMap& treeState, const TSFbo& in, TSFbo& canvas);
    virtual float procScale() const;
    // The image masks pick colours and brightness from; at the root the
    // effect's input at the base scale, made once per input.
    virtual const TSFbo referenceFbo();

    float computeTotalWeight(const QVariant& treeState) const;
    void setRootData(TEffectWorker* worker) { m_rootData = worker; }
    TTreeNodeWorker* parent() const;
    bool isRootNode() const { return parent() == nullptr; }
    const QString procMode() const;
    float maxScale() const;
    float baseScale() const;
    QSize baseSize() const;
    TSMat input(float scale) const;
    TSFbo inputFbo(float scale) const;
    bool cancel() const;
    bool playNice() const;
    TWorkerProgress* progress() const;
    void blockingProcProgress(int percent, QString message);
    void errorMessage(QString errMessage, int errType, QString fromClassName);

    // The uids of the child workers in the order of the last rendering (0 for
    // a child the factory gave no worker).
    const QList<uint>& childUids() const { return m_childUids; }

protected:
    virtual bool thumbnailCanvasOut() { return false; }
    void drawNodeThumbnail(const TSFbo& image, bool alsoList);
    QSize thumbnailSize(const QSize& size, float& scale) const;
    template <typename T>
    T stateValue(const QString& key) const
    {
        return stateData().value(key).value<T>();
    }

private:
    TEffectWorker* effectWorker() const;
    const TTreeNodeWorker* root() const;
    void updateChildWorkers(const QVariantList& children);
    void trace(const QString& stage, const QString& values) const;

    QList<uint> m_childUids;
    TEffectWorker* m_rootData = nullptr;
    QString m_doProcOutKey;
    TSFbo m_referenceFbo;
};
