/*
 * Resolves the test folders from environment variables, with fallbacks, and writes whole files.
 */
#include "testpaths.h"
#include <QDir>
#include <QFile>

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
    // With the source at /a/b, this cleans /a/b/../shared/photos to /a/shared/photos.
    return QDir::cleanPath(sourceDir() + "/../shared/photos");
}

QString photo(const QString& name) { return photosDir() + "/" + name; }

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short count, or -1 on error, also returns false.
    return f.write(bytes) == bytes.size();
}
}
