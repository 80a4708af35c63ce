// Files on disk for the recent-files tests: made in a temporary folder and
// deleted as a user would between two runs of the program. QML reaches them
// through the singleton MenuTest.RecentFiles.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>

namespace {

class RecentFiles : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A small file at folder/name below the temporary folder; its url as text.
    Q_INVOKABLE QString makeFile(const QString& folder, const QString& name)
    {
        QDir dir(m_dir.path());
        if (!dir.mkpath(folder))
            return QString();
        const QString path = dir.filePath(folder + QLatin1Char('/') + name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1)
            return QString();
        return QUrl::fromLocalFile(path).toString();
    }

    Q_INVOKABLE bool removeFile(const QString& url) { return QFile::remove(QUrl(url).toLocalFile()); }

private:
    QTemporaryDir m_dir;
};

void registerRecentFiles()
{
    qmlRegisterSingletonType<RecentFiles>("MenuTest", 1, 0, "RecentFiles",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new RecentFiles; });
}

}

Q_COREAPP_STARTUP_FUNCTION(registerRecentFiles)

#include "recentfiles.moc"
