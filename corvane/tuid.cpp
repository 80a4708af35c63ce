/*
 * Makes uids of two kinds: next() counts up to give a fresh one, and the hash overloads derive one
 * from a value, most often together with a second number s. They build on one mixing of two 32-bit
 * numbers, so nested calls fold several values into one uid. The QVariant overload picks its
 * method by the stored type and recurses into lists and maps. Different values can share a uid,
 * since the result has 32 bits.
 */
#include "tuid.h"
#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QMetaType>
#include <QtCore/QReadWriteLock>
#include <QtCore/QUuid>
#include <QtGui/QColor>

std::atomic<uint> TUid::m_globalUid{1};

namespace {
QReadWriteLock& hasherLock()
{
    // Built on first use, so a hasher can be registered from the static initialisers of another
    // file.
    static QReadWriteLock lock;
    return lock;
}
QHash<int, TUid::VariantHasher>& hashers()
{
    static QHash<int, TUid::VariantHasher> map;
    return map;
}

// Enums of the layer tree and masks hash as their value; they are found by
// name because their classes live in other parts of the library.
bool isHashedEnum(const char* name)
{
    static const char* const names[] = {"TTreeNode::Input", "TEffectMask::BlendMode", "TEffectMask::SelType",
                                        "TNode::BlendMode", "TNode::SelType", "TTreeNodeLayer::BlendMode",
                                        "TTreeNodeLayer::SelType"};
    if (!name)
        return false;
    for (const char* n : names)
        if (qstrcmp(n, name) == 0)
            return true;
    return false;
}

uint low32(qint64 v) { return uint(quint64(v) & 0xffffffffu); }
}

uint TUid::next()
{
    // Skips 0 on wrap-around: after 4294967295 comes 1. Atomic, so two threads
    // never share a uid.
    uint v;
    do {
        v = ++m_globalUid;
    } while (v == 0);
    return v;
}

TUid::TUid() : m_uid(next()) {}
TUid::~TUid() = default;
void TUid::update() { m_uid = next(); }

QString TUid::jsonGuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

uint TUid::hash(uint a, uint s)
{
    // Equal inputs return themselves, so hash(5, 5) is 5 and hash(0, 0) is 0.
    if (a == s)
        return a;
    const quint64 t = quint64(a) + quint64(s);
    // Adding s alone at the end makes the order count: hash(1, 2) has t = 3 and gives 3 * 4 * 12 +
    // 2 = 146, while hash(2, 1) gives 145. Products past 64 bits wrap, and both halves are folded
    // into the result.
    const quint64 r = t * (t + 1) * 12 + s;
    return uint(r >> 32) ^ uint(r & 0xffffffffu);
}

uint TUid::hash(long a, uint s) { return hash(uint(a), s); }
uint TUid::hash(void* p, uint s) { return hash(uint(quintptr(p) & 0xffffffffu), s); }
uint TUid::hash(uint a, uint b, uint c) { return hash(a, hash(b, c)); }
uint TUid::hash(bool b, uint s) { return hash(uint(b ? 100 : 11), s); }
uint TUid::hash(float f, uint s) { return hash(uint(qHash(f, 0)), s); }
// The fixed seed 0 keeps Qt's per-process random seed out of the uid.
uint TUid::hash(const QString& text, uint s) { return hash(uint(qHash(text, 0)), s); }

uint TUid::hash(const QColor& c, uint s)
{
    return hash(uint(c.red()), uint(c.blue()) ^ uint(c.green()) ^ uint(c.alpha()) ^ s);
}

uint TUid::hash(const QSize& z, uint s) { return hash(uint(z.height()), uint(z.width()) ^ s); }
uint TUid::hash(const QPoint& p, uint s) { return hash(uint(p.x()), uint(p.y()) ^ s); }
uint TUid::hash(const QRect& r, uint s) { return hash(r.topLeft(), hash(r.size(), s)); }

uint TUid::hash(const QSizeF& z, uint s)
{
    return hash(uint(qHash(float(z.height()), 0)), uint(qHash(double(z.width()), s)));
}

uint TUid::hash(const QPointF& p, uint s)
{
    return hash(uint(qHash(float(p.x()), 0)), uint(qHash(double(p.y()), s)));
}

uint TUid::hash(QSize z, float f, uint s) { return hash(hash(uint(z.height()), uint(z.width())), hash(f, s)); }
uint TUid::hash(QRect r, float f, uint s) { return hash(hash(r, 0u), hash(f, s)); }

void TUid::registerVariantHasher(int metaTypeId, VariantHasher hasher)
{
    QWriteLocker lock(&hasherLock());
    hashers().insert(metaTypeId, hasher);
}

static uint hashList(const QVariantList& list)
{
    uint r = 123;
    // Mixing each element with the result so far brings the order of the elements into the uid; an
    // empty list gives 123.
    for (const QVariant& v : list)
        r = TUid::hash(TUid::hash(v), r);
    return r;
}

static uint hashMap(const QVariantMap& map, uint start)
{
    uint r = start;
    // QVariantMap runs in key order, so the order of insertion has no effect. Keys are mixed in
    // with their values, and an empty map gives start.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        r = TUid::hash(TUid::hash(it.key(), 0u), TUid::hash(TUid::hash(it.value()), r));
    return r;
}

uint TUid::hash(const QVariant& v)
{
    const int type = v.userType();
    switch (type) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return uint(v.toInt());
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::SChar:
        return v.toChar().unicode();
    case QMetaType::Double:
    case QMetaType::Float:
        // Goes through float, so a double and a float that round to the same float get the same
        // uid: 0.1 and 0.1f match.
        return uint(qHash(float(v.toFloat()), 0));
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
        return uint(qHash(v.toString(), 0));
    case QMetaType::QSize: {
        const QSize z = v.toSize();
        return hash(uint(z.width()), uint(z.height()));
    }
    case QMetaType::QSizeF: {
        const QSizeF z = v.toSizeF();
        return hash(low32(qint64(z.width())), low32(qint64(z.height())));
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return hash(uint(p.x()), uint(p.y()));
    }
    case QMetaType::QPointF: {
        const QPointF p = v.toPointF();
        return hash(float(p.x()), low32(qint64(float(p.y()))));
    }
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return hash(hash(uint(r.x()), uint(r.y())), hash(uint(r.height()), uint(r.width())));
    }
    case QMetaType::QRectF: {
        const QRectF r = v.toRectF();
        return hash(hash(r.topLeft(), 0u), hash(r.size(), 0u));
    }
    case QMetaType::QColor: {
        const QColor c = v.value<QColor>();
        return hash(uint(c.alpha()), hash(uint(c.red()), uint(c.green()), uint(c.blue())));
    }
    case QMetaType::QVariantList:
    case QMetaType::QJsonArray:
        return hashList(v.toList());
    case QMetaType::QVariantMap:
        return hashMap(v.toMap(), 956032);
    default:
        break;
    }
    if (type != QMetaType::UnknownType) {
        if (isHashedEnum(QMetaType::typeName(type))) {
            bool ok = false;
            const uint value = v.toUInt(&ok);
            return ok ? value : 0;
        }
        VariantHasher hasher = nullptr;
        {
            QReadLocker lock(&hasherLock());
            // The lock covers the lookup alone. The hasher runs after its release, so it may call
            // hash() again or register another type without blocking itself.
            hasher = hashers().value(type, nullptr);
        }
        if (hasher)
            return hasher(v);
        if (v.canConvert<QVariantMap>()) {
            const QVariantMap map = v.toMap();
            if (!map.isEmpty())
                return hashMap(map, 456);
        }
        if (v.canConvert<QVariantList>())
            return hashList(v.toList());
    }
    // An invalid variant ends here too, with a warning and 0.
    qWarning() << "ERROR!!!! unsupported type" << v << type;
    return 0;
}

uint TUid::hash(const QStringList& keys, const QVariantMap& map, uint s)
{
    // No keys means the whole map, which the layer worker's postProc uses to cover the layer's
    // parameters.
    if (keys.isEmpty())
        return hash(hash(QVariant(map)), s);
    QVariantMap sub;
    for (const QString& k : keys) {
        // Missing keys are skipped and sub is sorted, so neither they nor the order of keys
        // changes the result: keys b, a, x on a map of a and b hash like a, b.
        auto it = map.constFind(k);
        if (it != map.cend())
            sub.insert(k, it.value());
    }
    return hash(hash(QVariant(sub)), s);
}
