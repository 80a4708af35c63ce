#include "testpaths.h"
#include <QDir>

namespace vltest {
QString sourceDir()
{
    const QByteArray env = qgetenv("VL_SOURCE_DIR");
    return env.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(env);
}

QString photosDir()
{
    const QByteArray env = qgetenv("VL_PHOTOS_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(env));
    return QDir::cleanPath(sourceDir() + "/../shared/photos");
}

QString photo(const QString& name) { return photosDir() + "/" + name; }
}
