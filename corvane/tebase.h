#pragma once
#include "corvane_global.h"
#include "effectrequestkeys.h"
#include "tsmat.h"
#include "tuid.h"
#include <QtCore/QHash>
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
// Threads: objects on the GUI thread; the uid registry and default parameters are locked (any thread).
class CORVANE_EXPORT TEBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString className READ className CONSTANT)
    Q_PROPERTY(int version READ version CONSTANT)
    Q_PROPERTY(uint uid READ uid CONSTANT)

public:
    // A preset convertor takes a preset of an older version and returns it at
    // the entry's toVersion, or an empty map when it cannot.
    using PresetConvertor = QVariantMap (*)(const QVariantMap& preset);
    struct ConvertorData
    {
        int fromVersion = 0;
        int toVersion = 0;
        PresetConvertor convertor = nullptr;
    };

    TEBase(const QString& className, int version, QObject* parent = nullptr);
    ~TEBase() override;

    // Version code: major x 100 + minor.
    static int ver(int major, int minor) { return major * 100 + minor; }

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
    // Workers on the processing thread look up, cast and connect to their
    // object while holding this lock; effects and nodes leave the registry
    // under it before anything of theirs is destroyed.
    static QMutex& registryMutex() { return s_ptrMapMutex; }
    // As ptr, for a caller that holds registryMutex.
    static TEBase* ptrLocked(uint uid) { return s_ptrMap.value(uid, nullptr); }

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

    // Values from outside (a preset file, restored settings) checked against
    // the declared parameters before they are set: a number must be finite and
    // fit its parameter's type, and is clamped into its declared range; a
    // switch must be true or false, a point, size or rectangle finite and a
    // colour valid. Keys the class does not declare are left alone. Empty on
    // success (params then holds the clamped values in their declared types),
    // else the message and params as it was.
    QString checkParamValues(QVariantMap& params);

    // Brings a preset to the class's version through the registered
    // convertors and overlays it on the class defaults; empty on success,
    // else the error text (params is then left as it was).
    virtual QString presetToParams(const QVariantMap& preset, QVariantMap& params);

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
        m_stateData.insert(EffectRequest::params, p);
        if (!m_emitParamChangeSignals)
            return false;
        emit paramsChanged();
        return true;
    }

    // Property-setter bodies that emit changed(value) on a real change:
    // setParamAndNotify stores a parameter (setParamValue's change rules and
    // signal switch), assignAndNotify a member of the object.
    template <typename Obj, typename T, typename Arg>
    void setParamAndNotify(const QString& key, const T& value, void (Obj::*changed)(Arg))
    {
        if (setParamValue(key, value))
            emit(static_cast<Obj*>(this)->*changed)(value);
    }
    template <typename Obj, typename T, typename Arg>
    void assignAndNotify(T& field, const T& value, void (Obj::*changed)(Arg))
    {
        if (field == value)
            return;
        field = value;
        emit(static_cast<Obj*>(this)->*changed)(value);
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
            m_stateData.insert(EffectRequest::params, changed);
        if (!inPreset && !m_notInPresetKeys.contains(key))
            m_notInPresetKeys.append(key);
    }
    // A numeric parameter with the range its control offers; values from
    // outside (presets, restored settings) are clamped into it.
    template <typename T>
    void defineParam(const QString& key, const T& value, double minimum, double maximum, bool inPreset = true)
    {
        defineParam(key, value, inPreset);
        m_paramRanges.insert(key, qMakePair(minimum, maximum));
    }

    void setEmitParamChangeSignals(bool on) { m_emitParamChangeSignals = on; }
    // resetParams of an object whose children sit in parameter childrenKey:
    // the keys of keyList, or with an empty list every parameter but that one;
    // true in the latter case, where the caller resets its children next.
    bool resetOwnParams(const QStringList& keyList, const QString& childrenKey);
    // Registers a convertor for this object's class (once per from, to and function).
    void addPresetConvertor(int fromVersion, int toVersion, PresetConvertor convertor) const;
    // Leaves the registry now; derived destructors call it first so that no
    // worker finds a half-destroyed object.
    void unregister();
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
    // The declared ranges of numeric parameters (defineParam with a range).
    QHash<QString, QPair<double, double>> m_paramRanges;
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

public:
    // Class name to its preset convertors, in the order they were added; GUI thread only.
    static QMap<QString, QList<ConvertorData>> s_presetConvertors;

private:
    void storeDefault(const QString& key, const QVariant& value);
    // The convertor whose range holds version, searched from the last added;
    // next receives its toVersion (version itself when none is found).
    PresetConvertor getPresetConvertor(int version, int& next) const;
};
