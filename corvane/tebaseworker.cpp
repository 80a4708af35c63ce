/*
 * Keeps a registry of workers by uid and, for each worker, the last state map it was given, from
 * which parameters, change checks and image view uids are read. A subclass stores the state with
 * setStateData, asks isPmValueChanged which groups of parameters need work, and calls
 * clearParamsChanges once that work is done, so that the next check compares against it. Parent
 * links are QObject links, so deleting a worker takes its whole subtree out of the registry.
 */
#include "tebaseworker.h"
#include "effectrequestkeys.h"
#include "tdrawtexturebase.h"
#include "tebase.h"
#include "timpserver.h"
#include "timpserverthread.h"
#include "tuid.h"
#include <QtCore/QDebug>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <cmath>

QMap<uint, TEBaseWorker*> TEBaseWorker::s_ptrMap;

TEBaseWorker::TEBaseWorker(const QString& className, uint uid, uint parentUid)
    : QObject(s_ptrMap.value(parentUid, nullptr)), m_className(className), m_uid(uid)
{
    m_updateData.insert(EffectRequest::errorMessage, QString(""));
    // Replaces an entry already held under uid without deleting that worker, whose destructor then
    // leaves the new entry alone.
    s_ptrMap.insert(uid, this);
}

TEBaseWorker::~TEBaseWorker()
{
    // Only this worker's own entry: a replacement registered under the same
    // uid must stay reachable.
    auto it = s_ptrMap.find(m_uid);
    if (it != s_ptrMap.end() && it.value() == this)
        s_ptrMap.erase(it);
}

void TEBaseWorker::clear()
{
    // The keys are copied first because each destructor erases from s_ptrMap, which would upset a
    // loop over the map itself.
    const QList<uint> uids = s_ptrMap.keys();
    for (uint uid : uids) {
        // A child deleted with its parent has left the registry already.
        TEBaseWorker* worker = s_ptrMap.value(uid, nullptr);
        delete worker;
    }
    s_ptrMap.clear();
}

QVariantMap TEBaseWorker::params() const
{
    return m_stateData.value(EffectRequest::params).toMap();
}

QVariantMap TEBaseWorker::defaultParams() const
{
    return TEBase::defaultParams(m_className);
}

bool TEBaseWorker::isPmValueChanged(const QStringList& keys, uint* uidOut) const
{
    // The same keys in another order form another record, so callers must keep to one order.
    // Without a processed record the answer is true. Asking does not mark a value as processed;
    // clearParamsChanges does.
    const QString recordKey = keys.join(QString());
    const uint h = paramUid(keys, 1);
    m_currentUids.insert(recordKey, h);
    if (uidOut)
        *uidOut = h;
    auto it = m_processedUids.constFind(recordKey);
    return it == m_processedUids.constEnd() || it.value() != h;
}

bool TEBaseWorker::isPmValueChanged(const QString& key, uint* uidOut) const
{
    return isPmValueChanged(QStringList{key}, uidOut);
}

bool TEBaseWorker::isPmDefaultValue(const QStringList& keys) const
{
    const QVariantMap defaults = defaultParams();
    const QVariantMap current = params();
    for (const QString& key : keys) {
        auto it = defaults.constFind(key);
        // A key without a default has nothing to differ from and is skipped.
        if (it == defaults.constEnd())
            continue;
        if (current.value(key) != it.value())
            return false;
    }
    return true;
}

bool TEBaseWorker::isPmDefaultValue(const QString& key) const
{
    return isPmDefaultValue(QStringList{key});
}

float TEBaseWorker::powCurve(float base, float power)
{
    // std::pow gives NaN for a negative base with a fractional power, so the sign is taken off and
    // put back: powCurve(-4, 0.5) is -2.
    return base >= 0.0f ? std::pow(base, power) : -std::pow(-base, power);
}

void TEBaseWorker::setStateData(const QVariantMap& state)
{
    // A refused map leaves the former state in place; a map without a uid reads as 0.
    if (state.value(EffectRequest::uid).toUInt() != m_uid) {
        qWarning() << "ERROR!!! Worker Uid mismatch with stateData";
        return;
    }
    m_stateData = state;
}

void TEBaseWorker::clearParamsChanges()
{
    for (auto it = m_currentUids.constBegin(); it != m_currentUids.constEnd(); ++it)
        m_processedUids.insert(it.key(), it.value());
}

uint TEBaseWorker::paramUid(const QStringList& keys, uint seed) const
{
    return TUid::hash(keys, params(), seed);
}

uint TEBaseWorker::stateUid() const
{
    return TUid::hash(QStringList(), m_stateData, 0u);
}

QOpenGLFunctions_3_3_Core* TEBaseWorker::funcs() const
{
    TImpServerThread* t = TImpServer::impThread();
    return t ? t->funcs() : nullptr;
}

int TEBaseWorker::glRAMSizeKB() const
{
    TImpServerThread* t = TImpServer::impThread();
    return t ? t->glRAMSizeKB() : 0;
}

int TEBaseWorker::cpuRAMSizeKB() const
{
    return TImpServer::cpuRamKB();
}

int TEBaseWorker::glMaxTextureSize() const
{
    return TImpServer::glMaxTextureSize();
}

QString TEBaseWorker::glGpuRenderer() const
{
    TImpServerThread* t = TImpServer::impThread();
    return t ? t->gpuRenderer() : QString();
}

void TEBaseWorker::drawToTGLImageView(const TSFbo& image, const QString& key)
{
    const uint viewUid = m_stateData.value(key).toUInt();
    if (viewUid == 0)
        return;
    // The view draws in another context: the image must be complete first.
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
        context->functions()->glFinish();
    QThread::yieldCurrentThread();
    TDrawTextureBase::drawToTGLImageView(image, viewUid, 1.0f);
}
