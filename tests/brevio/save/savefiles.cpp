// Folders and files for the save-dialog tests, in a temporary folder of the
// run; QML reaches them through the singleton SaveTest.Files.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>

namespace {

class Files : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A new folder below the temporary folder; its local path.
    Q_INVOKABLE QString makeFolder(const QString& name)
    {
        QDir dir(m_dir.path());
        return dir.mkpath(name) ? dir.filePath(name) : QString();
    }

    Q_INVOKABLE bool makeFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    }

    Q_INVOKABLE bool removeFolder(const QString& path) { return QDir(path).removeRecursively(); }

    // Takes every write permission from a file (0444).
    Q_INVOKABLE bool makeReadOnly(const QString& path)
    {
        return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup
                                               | QFileDevice::ReadOther);
    }

private:
    QTemporaryDir m_dir;
};

void registerFiles()
{
    qmlRegisterSingletonType<Files>("SaveTest", 1, 0, "Files",
                                    [](QQmlEngine*, QJSEngine*) -> QObject* { return new Files; });
}

}

Q_COREAPP_STARTUP_FUNCTION(registerFiles)

#include "savefiles.moc"
