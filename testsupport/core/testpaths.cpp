#include "core/testpaths.h"
#include <QDir>
#include <QFile>

namespace vltest {
QString sourceDir()
{
    const QByteArray env = qgetenv("VL_SOURCE_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
#ifdef VL_SOURCE_ROOT
    return QStringLiteral(VL_SOURCE_ROOT);
#else
    return QDir::currentPath();
#endif
}

QString photosDir()
{
    // The environment wins when it names a folder that exists; otherwise the
    // place the build found, so a program started anywhere still finds them.
    const QByteArray env = qgetenv("VL_PHOTOS_DIR");
    if (!env.isEmpty() && QDir(QString::fromLocal8Bit(env)).exists())
        return QDir::cleanPath(QString::fromLocal8Bit(env));
#ifdef VL_PHOTOS_BUILTIN
    if (QDir(QStringLiteral(VL_PHOTOS_BUILTIN)).exists())
        return QDir::cleanPath(QStringLiteral(VL_PHOTOS_BUILTIN));
#endif
    return QDir::cleanPath(sourceDir() + "/../shared/photos");
}

QString photo(const QString& name) { return photosDir() + "/" + name; }

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}
}
