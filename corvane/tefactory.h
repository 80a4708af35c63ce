#pragma once
#include "corvane_global.h"
#include <QtCore/QMap>
#include <QtCore/QReadWriteLock>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

class TEBase;
class TEBaseWorker;

// Registry from a class name to the means of building an object of that class
// on the GUI thread and its worker on the processing thread; objects never name
// their workers' classes.
// Threads: the registry is under a read-write lock: register and look up from any thread.
class CORVANE_EXPORT TEFactory
{
public:
    using CreateFunction = TEBase* (*)(TEBase* parent);
    using CreateWorkerFunction = TEBaseWorker* (*)(const QString& className, uint uid, uint parentUid);

    struct Info
    {
        CreateFunction create = nullptr;
        CreateWorkerFunction createWorker = nullptr;
        bool flag = false;
        QVariantMap info;
    };

    // Objects only count users; the last one to go empties the registry.
    TEFactory();
    ~TEFactory();

    // False, with nothing changed, when the name is taken.
    static bool registerClass(const QString& className, CreateFunction create, CreateWorkerFunction createWorker,
                              const QVariantMap& info, bool flag);
    static QStringList classNames(bool flag);
    static QVariantMap info(const QString& className);
    static float procWeight(const QString& className);
    static TEBase* create(const QString& className, TEBase* parent);
    // On the processing thread: the registered worker of uid when it still
    // matches (class, uid, parent), otherwise a fresh one (or nullptr).
    static TEBaseWorker* getCreateWorker(const QString& className, uint uid, uint parentUid);

    static QMap<QString, Info> s_infos;
    static int m_count;

private:
    // Plug-ins register while the processing thread already creates workers.
    static QReadWriteLock s_lock;
};
