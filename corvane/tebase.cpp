/*
 * Keeps an object's parameters in a state map and connects that map with Qt properties, class-wide
 * defaults and versioned presets. Constructors fill the defaults and register the object under its
 * uid. Later changes arrive as maps and go through the property setters where there are any, so
 * that the setters can signal. Values from outside are meant to pass checkParamValues first, and
 * old presets are lifted step by step by presetToParams, which yields a complete parameter map but
 * does not apply it. The registry and the defaults are shared between threads under their own
 * locks, while the state map and the convertor table have none.
 */
#include "tebase.h"
#include <QtCore/QDebug>
#include <QtCore/QMetaProperty>
#include <QtCore/QMutexLocker>
#include <QtCore/QReadLocker>
#include <QtCore/QWriteLocker>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <cfloat>
#include <climits>
#include <cmath>

QMap<uint, TEBase*> TEBase::s_ptrMap;
QMutex TEBase::s_ptrMapMutex;
QMap<QString, QVariantMap> TEBase::s_defaultParams;
QReadWriteLock TEBase::s_defaultParamsLock;
QMap<QString, QList<TEBase::ConvertorData>> TEBase::s_presetConvertors;

TEBase::TEBase(const QString& className, int version, QObject* parent)
    : QObject(parent), m_className(className)
{
    QVariantMap p;
    p.insert(EffectRequest::className, className);
    p.insert(EffectRequest::version, version);
    {
        QWriteLocker locker(&s_defaultParamsLock);
        // Class name and version count as defaults too, so presetToParams accepts both keys in a
        // preset instead of reporting them as invalid.
        QVariantMap& defaults = s_defaultParams[className];
        defaults.insert(EffectRequest::className, className);
        defaults.insert(EffectRequest::version, version);
    }
    m_stateData.insert(EffectRequest::params, p);
    m_stateInUndoQueueKeys.append(EffectRequest::params);
    {
        QMutexLocker locker(&s_ptrMapMutex);
        s_ptrMap.insert(uid(), this);
    }
    m_stateData.insert(EffectRequest::uid, uid());
    m_stateInUndoQueueKeys.append(EffectRequest::uid);
    // updateStateData refuses keys that the state map lacks, so this empty entry is what lets a
    // later state carry default parameters. It is left out of the undo keys.
    m_stateData.insert(EffectRequest::defaultParams, QVariantMap());
}

TEBase::~TEBase()
{
    unregister();
}

// May run more than once: a derived destructor calls it early and the base destructor calls it
// again, when the entry is already gone.
void TEBase::unregister()
{
    QMutexLocker locker(&s_ptrMapMutex);
    // Only this object's own entry: a later object registered under the same
    // uid must stay reachable.
    auto it = s_ptrMap.find(uid());
    if (it != s_ptrMap.end() && it.value() == this)
        s_ptrMap.erase(it);
}

int TEBase::version() const
{
    return params().value(EffectRequest::version).toInt();
}

QString TEBase::className(const QVariantMap& state)
{
    return state.value(EffectRequest::params).toMap().value(EffectRequest::className).toString();
}

uint TEBase::uid(const QVariantMap& state)
{
    return state.value(EffectRequest::uid).toUInt();
}

// The lock covers the lookup only and is released before the pointer is returned. A caller on
// another thread that goes on to use the object holds registryMutex throughout and calls
// ptrLocked; calling this while holding that mutex would deadlock, as it is not recursive.
TEBase* TEBase::ptr(uint uid)
{
    QMutexLocker locker(&s_ptrMapMutex);
    return s_ptrMap.value(uid, nullptr);
}

int TEBase::count()
{
    QMutexLocker locker(&s_ptrMapMutex);
    return s_ptrMap.size();
}

// Returns a copy of the nested map. Editing it changes nothing until the whole map is stored back
// under the params key, as setParamValue and defineParam do.
QVariantMap TEBase::params() const
{
    return m_stateData.value(EffectRequest::params).toMap();
}

bool TEBase::isParamKey(const QString& key) const
{
    return params().contains(key);
}

QVariantMap TEBase::defaultParams()
{
    return defaultParams(m_className);
}

QVariantMap TEBase::defaultParams(const QString& className)
{
    {
        // The usual case needs only the shared lock, so readers do not hold each other up.
        QReadLocker locker(&s_defaultParamsLock);
        auto it = s_defaultParams.constFind(className);
        if (it != s_defaultParams.constEnd())
            return it.value();
    }
    // Reached for a class without an entry. Another thread may add the entry between the two
    // locks; operator[] then returns that one, and otherwise creates an empty map.
    QWriteLocker locker(&s_defaultParamsLock);
    return s_defaultParams[className];
}

void TEBase::storeDefault(const QString& key, const QVariant& value)
{
    QWriteLocker locker(&s_defaultParamsLock);
    s_defaultParams[m_className].insert(key, value);
}

// The default is stored for the whole class, so it affects later resets and presets of other
// objects of that class. Their current values stay as they are; setCurrent changes this object's
// value only.
void TEBase::setDefaultParamValue(const QString& key, const QVariant& value, bool setCurrent)
{
    storeDefault(key, value);
    if (setCurrent)
        setParamValue<QVariant>(key, value);
}

QVariant TEBase::defaultValue(QString paramKey)
{
    const QVariantMap defaults = defaultParams();
    auto it = defaults.constFind(paramKey);
    if (it == defaults.constEnd()) {
        qWarning() << "Default parameter does not exist for: " << paramKey;
        return QVariant();
    }
    return it.value();
}

// Applies each entry through its property where there is one, so the setter's own change test and
// signals take part. Unknown keys are logged and skipped without stopping the rest, and the result
// is true even then.
bool TEBase::updateParams(const QVariantMap& params)
{
    const QMetaObject* mo = metaObject();
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        const int index = mo->indexOfProperty(it.key().toLatin1().constData());
        if (index < 0) {
            // A parameter declared without a property is one that only presets
            // and undo carry: it is written as it is, in its declared type.
            // Only a key the class never declared is an error.
            const QVariant declared = defaultParams().value(it.key());
            if (declared.isValid()) {
                QVariant value = it.value();
                // Keeps the stored type stable: a double 0.5 for a parameter declared as float is
                // stored as a float. A value that cannot be converted is passed on in its own
                // type.
                if (value.userType() != declared.userType() && value.canConvert(declared.userType()))
                    value.convert(declared.userType());
                setParamValue<QVariant>(it.key(), value);
                continue;
            }
            qWarning() << "Key: " << it.key() << "in: " << m_className
                       << "does not exists!  You must forget defined T_PARAM/Q_PROPERTY, or/and defineParam()";
            continue;
        }
        // Read-only properties are passed over silently, so a map that carries the class name or
        // version cannot change the object's identity.
        if (mo->property(index).isWritable())
            setProperty(it.key().toLatin1().constData(), it.value());
    }
    return true;
}

QString TEBase::checkParamValues(QVariantMap& params)
{
    const QVariantMap declared = defaultParams();
    // Results collect in a copy and reach the caller's map only at the end. One bad value
    // therefore rejects the whole map and leaves it untouched.
    QVariantMap checked = params;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        const QVariant kind = declared.value(it.key());
        if (!kind.isValid())
            continue;
        const int type = kind.userType();
        const QVariant& value = it.value();
        if (type == QMetaType::Float || type == QMetaType::Double || type == QMetaType::Int) {
            bool ok = false;
            // Numeric text is accepted as well, so the string "12" passes as 12. NaN and infinity
            // are refused before clamping, which could otherwise turn infinity into the range's
            // limit.
            double v = value.toDouble(&ok);
            if (!ok || !std::isfinite(v))
                return QStringLiteral("The value of \"%1\" is not a finite number: %2").arg(it.key(), value.toString());
            const auto range = m_paramRanges.constFind(it.key());
            if (range != m_paramRanges.constEnd()) {
                // With a range of 0..1 a value of 1.7 becomes min(1, 1.7) = 1, then max(0, 1) = 1.
                // The value is corrected and logged, not refused.
                const double clamped = std::max(range->first, std::min(range->second, v));
                if (clamped != v)
                    qWarning().noquote() << QStringLiteral("%1: \"%2\" = %3 lies outside %4..%5, set to %6")
                                                .arg(m_className, it.key())
                                                .arg(v)
                                                .arg(range->first)
                                                .arg(range->second)
                                                .arg(clamped);
                v = clamped;
            }
            if (type == QMetaType::Float) {
                // Tested after clamping, so a huge value fails here only if its parameter has no
                // range that brings it down. Without the test the narrowing to float would
                // overflow.
                if (std::fabs(v) > double(FLT_MAX))
                    return QStringLiteral("The value of \"%1\" is too large: %2").arg(it.key()).arg(v);
                checked.insert(it.key(), QVariant::fromValue(float(v)));
            } else if (type == QMetaType::Int) {
                // The limits are checked before rounding, so the cast to int cannot overflow.
                // Fractions round to the nearest whole number, with halves away from zero: 2.5
                // becomes 3 and -2.5 becomes -3.
                if (v < double(INT_MIN) || v > double(INT_MAX))
                    return QStringLiteral("The value of \"%1\" is not a whole number in range: %2").arg(it.key()).arg(v);
                checked.insert(it.key(), QVariant::fromValue(int(std::lround(v))));
            } else {
                checked.insert(it.key(), QVariant::fromValue(v));
            }
        } else if (type == QMetaType::Bool) {
            // Any text or number would read as "on"; a switch takes only its own values.
            if (value.userType() != QMetaType::Bool)
                return QStringLiteral("The value of \"%1\" is not true or false: %2").arg(it.key(), value.toString());
        } else if (type == QMetaType::QPointF || type == QMetaType::QSizeF || type == QMetaType::QRectF) {
            const int given = value.userType();
            const bool sameKind = (type == QMetaType::QPointF && (given == QMetaType::QPointF || given == QMetaType::QPoint))
                                  || (type == QMetaType::QSizeF && (given == QMetaType::QSizeF || given == QMetaType::QSize))
                                  || (type == QMetaType::QRectF && (given == QMetaType::QRectF || given == QMetaType::QRect));
            // Qt's conversions return a default value for a type they cannot convert, so without
            // this test some text would pass as the point (0, 0).
            if (!sameKind)
                return QStringLiteral("The value of \"%1\" is not a %2: %3")
                    .arg(it.key(), type == QMetaType::QPointF  ? QStringLiteral("point")
                              : type == QMetaType::QSizeF ? QStringLiteral("size")
                                                          : QStringLiteral("rectangle"), value.toString());
            // Places a point or size into a rectangle so that one test covers all three kinds. The
            // unused half holds finite defaults and cannot fail it.
            const QRectF r = type == QMetaType::QPointF  ? QRectF(value.toPointF(), QSizeF())
                             : type == QMetaType::QSizeF ? QRectF(QPointF(), value.toSizeF())
                                                         : value.toRectF();
            if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) || !std::isfinite(r.height()))
                return QStringLiteral("The value of \"%1\" is not finite").arg(it.key());
        } else if (type == QMetaType::QColor) {
            const QColor c = value.value<QColor>();
            if (!value.canConvert<QColor>() || !c.isValid())
                return QStringLiteral("The value of \"%1\" is not a colour: %2").arg(it.key(), value.toString());
            // Stored as a real QColor, so a colour given as text such as "#ff0000" leaves here in
            // the declared type.
            checked.insert(it.key(), QVariant::fromValue(c));
        }
    }
    params = checked;
    return QString();
}

// Parameters go to updateParams; other entries must already exist in the state map. An entry with
// a property is set through it, or skipped if read-only, and only one without a property is
// written straight into the map, without a signal.
bool TEBase::updateStateData(const QVariantMap& state)
{
    const QMetaObject* mo = metaObject();
    for (auto it = state.constBegin(); it != state.constEnd(); ++it) {
        const QString& key = it.key();
        if (key == EffectRequest::params) {
            updateParams(it.value().toMap());
            continue;
        }
        if (!m_stateData.contains(key)) {
            qWarning() << "!!!!ERROR!!!! - trying to update non-exist state: " << key;
            continue;
        }
        const int index = mo->indexOfProperty(key.toLatin1().constData());
        if (index >= 0) {
            if (mo->property(index).isWritable())
                setProperty(key.toLatin1().constData(), it.value());
        } else {
            m_stateData.insert(key, it.value());
        }
    }
    return true;
}

// An empty list means every default. Keys without a default are ignored, and only parameters with
// a writable property are set, so class name and version stay as they are.
void TEBase::resetParams(QStringList keyList)
{
    const QVariantMap defaults = defaultParams();
    if (keyList.isEmpty())
        keyList = defaults.keys();
    const QMetaObject* mo = metaObject();
    for (const QString& key : qAsConst(keyList)) {
        auto it = defaults.constFind(key);
        if (it == defaults.constEnd())
            continue;
        const int index = mo->indexOfProperty(key.toLatin1().constData());
        if (index >= 0 && mo->property(index).isWritable())
            setProperty(key.toLatin1().constData(), it.value());
    }
}

bool TEBase::resetOwnParams(const QStringList& keyList, const QString& childrenKey)
{
    if (!keyList.isEmpty()) {
        // The qualified call bypasses virtual dispatch. An override of resetParams can therefore
        // call this helper without ending up in itself again.
        TEBase::resetParams(keyList);
        return false;
    }
    QStringList keys = defaultParams().keys();
    keys.removeAll(childrenKey);
    TEBase::resetParams(keys);
    return true;
}

// QObject::setParent is not virtual, so overrides of this hook run only for calls made through
// TEBase or a derived type, not through a QObject pointer.
void TEBase::setParent(QObject* parent)
{
    QObject::setParent(parent);
}

bool TEBase::differs(const QVariant& stored, const QSizeF& value)
{
    // A missing value reads as (-1, -1), so a first size of (0, 0) still counts as a change.
    const QSizeF s = stored.canConvert<QSizeF>() ? stored.toSizeF() : QSizeF(-1, -1);
    return std::abs(s.width() - value.width()) > 1e-6 || std::abs(s.height() - value.height()) > 1e-6;
}

// Differences up to 1e-6 per coordinate are ignored: moving x from 0.5 to 0.5000005 is no change,
// so nothing is stored or signalled.
bool TEBase::differs(const QVariant& stored, const QPointF& value)
{
    const QPointF p = stored.toPointF();
    return std::abs(p.x() - value.x()) > 1e-6 || std::abs(p.y() - value.y()) > 1e-6;
}

bool TEBase::differs(const QVariant& stored, const QRectF& value)
{
    const QRectF r = stored.toRectF();
    return std::abs(r.x() - value.x()) > 1e-6 || std::abs(r.y() - value.y()) > 1e-6
        || std::abs(r.width() - value.width()) > 1e-6 || std::abs(r.height() - value.height()) > 1e-6;
}

// Compares the uid and dimensions and never the pixels, which keeps the test cheap for large
// images. New content under the same uid and size does not count as a change.
bool TEBase::differs(const QVariant& stored, const TSMat& value)
{
    const TSMat s = stored.value<TSMat>();
    return s.uid() != value.uid() || s.width() != value.width() || s.height() != value.height();
}

void TEBase::addPresetConvertor(int fromVersion, int toVersion, PresetConvertor convertor) const
{
    QList<ConvertorData>& list = s_presetConvertors[m_className];
    // The table belongs to the class, not the object, so registering the same convertor from
    // several objects must not lengthen the list.
    for (const ConvertorData& d : qAsConst(list)) {
        if (d.fromVersion == fromVersion && d.toVersion == toVersion && d.convertor == convertor)
            return;
    }
    qDebug() << "adding preset convertor: " << m_className << fromVersion << toVersion
             << reinterpret_cast<const void*>(convertor);
    list.append(ConvertorData{fromVersion, toVersion, convertor});
}

TEBase::PresetConvertor TEBase::getPresetConvertor(int version, int& next) const
{
    next = version;
    auto it = s_presetConvertors.constFind(m_className);
    if (it == s_presetConvertors.constEnd())
        return nullptr;
    const QList<ConvertorData>& list = it.value();
    for (int i = list.size() - 1; i >= 0; --i) {
        const ConvertorData& d = list.at(i);
        // The range is half open. With entries 100 to 200 and 200 to 300, version 150 takes the
        // first and version 200 the second. A match always has toVersion above version, so the
        // loop in presetToParams moves upwards and ends.
        if (d.fromVersion <= version && version < d.toVersion) {
            next = d.toVersion;
            return d.convertor;
        }
    }
    return nullptr;
}

QString TEBase::presetToParams(const QVariantMap& preset, QVariantMap& params)
{
    QVariantMap p = preset;
    if (!p.contains(EffectRequest::version)) {
        qWarning() << "No version is found!!! " << m_className << version();
        return tr("No version is found!!!");
    }
    // From here on v follows the toVersion of each convertor used; the version entry inside the
    // converted map is not read again.
    int v = p.value(EffectRequest::version).toInt();
    int next = v;
    PresetConvertor convertor = getPresetConvertor(v, next);
    while (convertor) {
        p = convertor(p);
        // An empty map is a convertor's sign of failure. Returning here leaves params as the
        // caller passed it.
        if (p.isEmpty()) {
            qWarning() << "ERROR!!! - convertor failed: " << m_className << v << next
                       << reinterpret_cast<const void*>(convertor);
            return QStringLiteral("Preset Invalid");
        }
        v = next;
        convertor = getPresetConvertor(v, next);
    }
    // A mismatch is only logged, for instance when the preset is newer than the class and no
    // convertor applies. The keys the class knows are still used.
    if (v != version())
        qWarning() << "versin not match " << v << version();
    // Starting from the defaults gives a complete result: a parameter the preset lacks gets its
    // default value, and a key the class does not know is dropped with a warning.
    QVariantMap result = defaultParams();
    for (auto it = p.constBegin(); it != p.constEnd(); ++it) {
        if (result.contains(it.key()))
            result.insert(it.key(), it.value());
        else
            qWarning() << "Warning!!! - preset invalid keys: " << it.key() << it.value() << m_className;
    }
    params = result;
    return QString();
}
