/*
 * Reads the environment anew on every call, so a changed variable takes effect at once, and passes
 * an empty string from folder() on through filePath() to say that debug files are off.
 */
#include "debugoutput.h"
#include <QtCore/QDir>

namespace DebugOutput {

QString folder()
{
    const QString dir = qEnvironmentVariable("VL_DEBUG_DIR");
    if (dir.isEmpty())
        return QString();
    if (!QDir().mkpath(dir))
        return QString();
    return QDir(dir).absolutePath();
}

bool windowsAllowed()
{
    const QString v = qEnvironmentVariable("VL_DEBUG_WINDOW").trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true");
}

QString filePath(const QString& name, const QString& suffix)
{
    const QString dir = folder();
    if (dir.isEmpty())
        return QString();
    QString base = name;
    // Backslashes become slashes first, so both kinds of path are cut at their last separator:
    // "a\b/c" gives "c", while "a/" leaves nothing and becomes "imshow".
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        base = QStringLiteral("imshow");
    return dir + QLatin1Char('/') + base + suffix;
}

}
