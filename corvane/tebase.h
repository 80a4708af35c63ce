#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include "tuid.h"
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QReadWriteLock>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>
#include <cmath>

// Base of every object that holds parameters on the GUI thread (effects and
// layer-tree nodes). Each object has a class name, a version, a process-wide
// uid and one state map whose "params" entry holds the parameters; the worker
// on the processing thread receives copies of that state under the same uid.
class CORVANE_EXPORT TEBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString className READ className CONSTANT)
    Q_PROPERTY(int version READ version CONSTANT)
    Q_PROPERTY(uint uid READ uid CONSTANT)

public:
    TEBase(const QString& className, int version, QObject* parent = nullptr);
    ~TEBase() override;

    const QString& className() const { return m_className; }
    int version() const;
    uint uid() const { return m_uid.uid(); }

    // The "className" inside the "params" of a state or preset map.
    static QString className(const QVariantMap& state);
    // The "uid" of a state map, 0 when absent.
    static uint uid(const QVariantMap& state);

    // The live object registered under uid, or nullptr.
    static TEBase* ptr(uint uid);
    static int count();

    Q_INVOKABLE QVariantMap params() const;
    QVariantMap stateData() const { return m_stateData; }
    bool isParamKey(const QString& key) const;

    template <typename T>
    T paramValue(const QString& key) const
    {
        return params().value(key).value<T>();
    }

    // The class defaults; QML reads them through defaultValue, workers through
    // TEBaseWorker::defaultParams. Returned by value: the table is shared with
    // the processing thread and may grow while a copy is in use.
    virtual QVariantMap defaultParams();
    static QVariantMap defaultParams(const QString& className);
    void setDefaultParamValue(const QString& key, const QVariant& value, bool setCurrent);

    bool updateParams(const QVariantMap& params);
    virtual bool updateStateData(const QVariantMap& state);

    // Re-parenting hook: effects move their worker along with the object.
    virtual void setParent(QObject* parent);

    bool emitParamChangeSignals() const { return m_emitParamChangeSignals; }

public slots:
    virtual void resetParams(QStringList keyList);
    void resetParams() { resetParams(QStringList()); }
    virtual QVariant defaultValue(QString paramKey);

signals:
    void paramsChanged();
    void presetGuidChanged(QString presetGuid);

protected:
    QStringList stateInUndoQueueKeys() const { return m_stateInUndoQueueKeys; }
    QVariantMap stateValueMap(const QString& key) const { return m_stateData.value(key).toMap(); }

    // Stores the value and reports whether the property setter should signal:
    // true only for a real change while change signals are on.
    template <typename T>
    bool setParamValue(const QString& key, const T& value)
    {
        QVariantMap p = params();
        const QVariant stored = p.value(key);
        if (!differs(stored, value))
            return false;
        p.insert(key, QVariant::fromValue(value));
        m_stateData.insert(QStringLiteral("params"), p);
        if (!m_emitParamChangeSignals)
            return false;
        emit paramsChanged();
        return true;
    }

    template <typename T>
    void defineParam(const QString& key, const T& value, bool inPreset = true)
    {
        const QVariant v = QVariant::fromValue(value);
        storeDefault(key, v);
        QVariantMap p = params();
        QVariantMap changed = p;
        changed.insert(key, v);
        if (changed != p)
            m_stateData.insert(QStringLiteral("params"), changed);
        if (!inPreset && !m_notInPresetKeys.contains(key))
            m_notInPresetKeys.append(key);
    }

    void setEmitParamChangeSignals(bool on) { m_emitParamChangeSignals = on; }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    // Change rules of the parameter types: small float noise from sliders and
    // geometry is not a change.
    template <typename T>
    static bool differs(const QVariant& stored, const T& value)
    {
        return stored != QVariant::fromValue(value);
    }
    static bool differs(const QVariant& stored, const QVariant& value) { return stored != value; }
    static bool differs(const QVariant& stored, const QString& value) { return stored.toString() != value; }
    static bool differs(const QVariant& stored, bool value) { return stored.toBool() != value; }
    static bool differs(const QVariant& stored, int value) { return stored.toInt() != value; }
    static bool differs(const QVariant& stored, float value) { return std::abs(stored.toFloat() - value) > 1e-6f; }
    static bool differs(const QVariant& stored, double value) { return std::abs(stored.toDouble() - value) > 1e-6; }
    static bool differs(const QVariant& stored, const QSizeF& value);
    static bool differs(const QVariant& stored, const QPointF& value);
    static bool differs(const QVariant& stored, const QRectF& value);
    static bool differs(const QVariant& stored, const QVariantList& value) { return stored.toList() != value; }
    static bool differs(const QVariant& stored, const QVariantMap& value) { return stored.toMap() != value; }
    static bool differs(const QVariant& stored, const TSMat& value);

    QMutex m_mutex;
    QStringList m_notInPresetKeys;
    QStringList m_stateInUndoQueueKeys;
    const QString m_className;
    QVariantMap m_stateData;
    const TUid m_uid;
    bool m_emitParamChangeSignals = true;

    // The registry is read by the workers on the processing thread and the
    // defaults are written by constructors on the GUI thread while workers read
    // them, so both are guarded.
    static QMap<uint, TEBase*> s_ptrMap;
    static QMutex s_ptrMapMutex;
    static QMap<QString, QVariantMap> s_defaultParams;
    static QReadWriteLock s_defaultParamsLock;

private:
    void storeDefault(const QString& key, const QVariant& value);
};
