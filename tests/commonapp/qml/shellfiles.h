#pragma once
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>

// What the QML tests need beside the types under test: reading and writing
// files byte for byte, listing folders, logging from C++ categories and
// catching the URLs handed to the desktop.
class ShellFiles : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString dataFolder READ dataFolder CONSTANT)
public:
    explicit ShellFiles(QObject* parent = nullptr);
    ~ShellFiles() override;
    QString dataFolder() const;

    Q_INVOKABLE QString readText(const QString& path) const;
    // The file's bytes as lower-case hexadecimal.
    Q_INVOKABLE QString readHex(const QString& path) const;
    Q_INVOKABLE bool writeText(const QString& path, const QString& text) const;
    Q_INVOKABLE bool writeHex(const QString& path, const QString& hex) const;
    Q_INVOKABLE bool exists(const QString& path) const;
    // A symbolic link at path to target, and whether path is one.
    Q_INVOKABLE bool makeLink(const QString& target, const QString& path) const;
    Q_INVOKABLE bool isLink(const QString& path) const;
    Q_INVOKABLE bool makeFolder(const QString& path) const;
    Q_INVOKABLE bool removeAll(const QString& path) const;
    Q_INVOKABLE QStringList entries(const QString& folder) const;
    Q_INVOKABLE void logTo(const QString& category, const QString& message) const;
    Q_INVOKABLE void warn(const QString& message) const;
    Q_INVOKABLE QVariantList openedUrls() const;

public slots:
    void openUrl(const QUrl& url) { m_urls << url; }

private:
    QVariantList m_urls;
};
