/*
 * Gives QML test scripts plain access to the file system, Qt's message log and the file URLs that
 * the program asks the desktop to open. Constructing the object installs its openUrl slot as the
 * handler for the file scheme, and destroying it removes the handler, so URLs gather in one list
 * during the object's life. Failed file operations come back as false or an empty string.
 */
#include "shellfiles.h"
#include "commonapp/tpresetexplorer.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>

ShellFiles::ShellFiles(QObject* parent) : QObject(parent)
{
    // Qt finds the handler by name at run time, so openUrl must stay a slot that takes one QUrl.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
}

ShellFiles::~ShellFiles()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

QString ShellFiles::dataFolder() const
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

QString ShellFiles::readText(const QString& path) const
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString ShellFiles::readHex(const QString& path) const
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().toHex()) : QString();
}

bool ShellFiles::writeText(const QString& path, const QString& text) const
{
    QFile f(path);
    // An empty text writes 0 bytes and still succeeds; only -1 means failure.
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0;
}

bool ShellFiles::writeHex(const QString& path, const QString& hex) const
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray::fromHex(hex.toLatin1())) >= 0;
}

bool ShellFiles::exists(const QString& path) const
{
    return QFileInfo::exists(path);
}

bool ShellFiles::makeLink(const QString& target, const QString& path) const
{
    return QFile::link(target, path);
}

bool ShellFiles::isLink(const QString& path) const
{
    return QFileInfo(path).isSymLink();
}

bool ShellFiles::makeFolder(const QString& path) const
{
    return QDir().mkpath(path);
}

bool ShellFiles::removeAll(const QString& path) const
{
    return QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
}

QStringList ShellFiles::entries(const QString& folder) const
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

void ShellFiles::logTo(const QString& category, const QString& message) const
{
    const QByteArray name = category.toLatin1();
    // The category keeps this pointer without copying the text, so name must outlive it.
    QLoggingCategory lc(name.constData());
    // Calling the logger directly skips the enabled check that qCDebug makes, so filter rules do
    // not drop the message here.
    QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO, lc.categoryName()).debug().noquote() << message;
}

void ShellFiles::warn(const QString& message) const
{
    QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO).warning().noquote() << message;
}

QVariantList ShellFiles::openedUrls() const
{
    return m_urls;
}
