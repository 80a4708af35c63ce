/*
 * Looks up the JSON description of a resource by its guid, and ties TResource into the meta type
 * and hashing systems. getResourceInfo() checks the guid, tries a process-wide cache, then reads
 * and parses the file and keeps the result for the next caller. The mutex covers the cache
 * accesses alone, so threads do not wait for each other's disk reads.
 */
#include "tresource.h"
#include "tfolders.h"
#include "tjson.h"
#include "tuid.h"

#include <QtCore/QCache>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>

namespace {
uint hashResourceVariant(const QVariant& v)
{
    return TUid::hash(v.value<TResource>(), 0u);
}

// Registered with the library so resources travel through queued signals and
// hash inside parameter maps.
[[maybe_unused]] const int g_resourceTypeId = [] {
    const int id = qRegisterMetaType<TResource>("TResource");
    TUid::registerVariantHasher(id, hashResourceVariant);
    return id;
}();

QMutex& infoCacheMutex()
{
    static QMutex mutex;
    return mutex;
}

QCache<QString, QVariantMap>& infoCache()
{
    // Entries go in at cost 1, so the limit is 4000 descriptions; past it QCache drops the least
    // recently used.
    static QCache<QString, QVariantMap> cache(4000);
    return cache;
}

// Guids come from presets and project files: only the canonical form may
// name a file, so no other text can steer the path.
bool isGuid(const QString& guid)
{
    // Two alternatives instead of optional braces, so a guid with just one brace is refused.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
        "\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}"
        "|[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    return re.match(guid).hasMatch();
}
}

TResource::TResource(const QString& guid, const QString& type) : m_guid(guid), m_type(type) {}

QVariantMap TResource::getResourceInfo(const QString& guid)
{
    if (!isGuid(guid)) {
        qWarning() << "WARNING!!! TResource::getResourceInfo - not a resource guid:" << guid;
        return QVariantMap();
    }
    {
        QMutexLocker lock(&infoCacheMutex());
        // Copied while the lock is held, because an insert by another thread may evict the entry
        // and delete the map behind this pointer.
        if (const QVariantMap* cached = infoCache().object(guid))
            return *cached;
    }
    QFile file(QDir(TFolders::tgrc).filePath(guid + QStringLiteral(".json")));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QVariantMap();
    QVariantMap info = TJson::stringToQMap(QString::fromUtf8(file.readAll()), nullptr);
    file.close();
    // An empty result is not cached, so a later call reads the disk again and can find a file
    // written since.
    if (info.isEmpty())
        return info;
    if (info.value(QStringLiteral("type")).toString() == QLatin1String("JPEGMipmaps") &&
        !info.contains(QStringLiteral("scrambled")))
        info.insert(QStringLiteral("scrambled"), false);
    QMutexLocker lock(&infoCacheMutex());
    // The cache owns the new map. If two threads missed together, the later insert replaces the
    // earlier one.
    infoCache().insert(guid, new QVariantMap(info), 1);
    return info;
}

uint TUid::hash(const TResource& r, uint s)
{
    return hash(uint(qHash(r.guid() + r.type(), 0)), s);
}
