/*
 * Maps class names to creation functions and descriptive data in one locked table, filled by
 * registerClass. create and getCreateWorker copy the function pointer under the lock and call it
 * after release, so a constructor can use the registry itself. An unknown name yields a default
 * Info, hence a null result or an empty map.
 */
#include "tefactory.h"
#include "tebase.h"
#include "tebaseworker.h"
#include <QtCore/QReadLocker>
#include <QtCore/QWriteLocker>

QMap<QString, TEFactory::Info> TEFactory::s_infos;
int TEFactory::m_count = 0;
QReadWriteLock TEFactory::s_lock;

TEFactory::TEFactory()
{
    QWriteLocker locker(&s_lock);
    ++m_count;
}

TEFactory::~TEFactory()
{
    QWriteLocker locker(&s_lock);
    // Users are counted under the same lock as the table, so emptying it cannot cross a
    // registration.
    if (--m_count == 0)
        s_infos.clear();
}

bool TEFactory::registerClass(const QString& className, CreateFunction create, CreateWorkerFunction createWorker,
                              const QVariantMap& info, bool flag)
{
    QWriteLocker locker(&s_lock);
    if (s_infos.contains(className))
        return false;
    Info entry;
    entry.create = create;
    entry.createWorker = createWorker;
    entry.flag = flag;
    entry.info = info;
    s_infos.insert(className, entry);
    return true;
}

QStringList TEFactory::classNames(bool flag)
{
    QReadLocker locker(&s_lock);
    QStringList names;
    for (auto it = s_infos.constBegin(); it != s_infos.constEnd(); ++it) {
        if (it.value().flag == flag)
            names.append(it.key());
    }
    return names;
}

QVariantMap TEFactory::info(const QString& className)
{
    QReadLocker locker(&s_lock);
    return s_infos.value(className).info;
}

float TEFactory::procWeight(const QString& className)
{
    const QVariantMap map = info(className);
    auto it = map.constFind(QStringLiteral("procWeight"));
    // A class that states no weight, or is not registered, counts as 1.
    return it == map.constEnd() ? 1.0f : it.value().toFloat();
}

TEBase* TEFactory::create(const QString& className, TEBase* parent)
{
    CreateFunction fn = nullptr;
    {
        QReadLocker locker(&s_lock);
        fn = s_infos.value(className).create;
    }
    return fn ? fn(parent) : nullptr;
}

TEBaseWorker* TEFactory::getCreateWorker(const QString& className, uint uid, uint parentUid)
{
    // A worker whose class or parent no longer fits is deleted with its children before a new one
    // is built, so the old one is gone even when the class has no worker function.
    if (TEBaseWorker* existing = TEBaseWorker::ptr(uid)) {
        QObject* parentWorker = TEBaseWorker::ptr(parentUid);
        if (existing->className() == className && existing->uid() == uid && existing->parent() == parentWorker)
            return existing;
        delete existing;
    }
    CreateWorkerFunction fn = nullptr;
    {
        QReadLocker locker(&s_lock);
        fn = s_infos.value(className).createWorker;
    }
    return fn ? fn(className, uid, parentUid) : nullptr;
}
