#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

class QOpenGLFunctions_3_3_Core;
class TSFbo;

// Base of every worker: the object on the processing-server thread that does
// the work of one TEBase object and bears its uid. It keeps a copy of the
// object's state (sent with each request), tells whether chosen parameters
// changed since the last finished request, and reaches the graphics facts and
// the image views. Workers live, run and die on the processing thread only.
// Threads: the processing thread only, registry included.
class CORVANE_EXPORT TEBaseWorker : public QObject
{
    Q_OBJECT
public:
    // The new worker becomes a QObject child of the worker registered under
    // parentUid (a root when there is none) and enters the registry under uid.
    TEBaseWorker(const QString& className, uint uid, uint parentUid);
    ~TEBaseWorker() override;

    const QString& className() const { return m_className; }
    uint uid() const { return m_uid; }
    static int count() { return s_ptrMap.size(); }
    static TEBaseWorker* ptr(uint uid) { return s_ptrMap.value(uid, nullptr); }
    // Deletes every registered worker once (children go with their parents).
    static void clear();

    QVariantMap params() const;
    QVariant paramValue(const QString& key) const { return params().value(key); }
    template <typename T>
    T paramValue(const QString& key) const
    {
        return params().value(key).value<T>();
    }

    // The class defaults written by the GUI-thread objects; a copy, since the
    // table may change on the GUI thread meanwhile.
    QVariantMap defaultParams() const;

    bool isPmValueChanged(const QStringList& keys, uint* uidOut = nullptr) const;
    bool isPmValueChanged(const QString& key, uint* uidOut = nullptr) const;
    bool isPmDefaultValue(const QStringList& keys) const;
    bool isPmDefaultValue(const QString& key) const;

    // The processed value uid recorded for a key list (joined without separator).
    uint uid(const QString& key) const { return m_processedUids.value(key, 0); }
    void setUid(const QString& key, uint uid) { m_processedUids.insert(key, uid); }

    // A power curve that keeps the sign of its base.
    static float powCurve(float base, float power);

    QString glGpuRenderer() const;

protected:
    const QVariantMap& stateData() const { return m_stateData; }
    void setStateData(const QVariantMap& state);
    QVariantMap updateData() const { return m_updateData; }
    QVariantMap stateValueMap(const QString& key) const { return m_stateData.value(key).toMap(); }

    void clearParamsChanges();
    uint paramUid(const QStringList& keys, uint seed) const;
    virtual uint stateUid() const;

    QOpenGLFunctions_3_3_Core* funcs() const;
    int glRAMSizeKB() const;
    int cpuRAMSizeKB() const;
    int glMaxTextureSize() const;

    // Hands a finished GPU image to the image view whose uid the state holds
    // under key (nothing when it holds none).
    void drawToTGLImageView(const TSFbo& image, const QString& key);

    QString m_className;
    uint m_uid;
    QVariantMap m_stateData;
    QVariantMap m_updateData;
    QMap<QString, uint> m_processedUids;
    mutable QMap<QString, uint> m_currentUids;

    static QMap<uint, TEBaseWorker*> s_ptrMap;
};
