#pragma once
#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QFileInfo;

// Works for the application delegate on a thread of its own: copies the model
// cache folder to a new place and clears out outdated preset thumbnails there.
class VMAppWorker : public QObject
{
    Q_OBJECT
public:
    explicit VMAppWorker(QObject* parent = nullptr);

    // The thumbnails that doCleanTgrc removes were made before this moment.
    static QDateTime thumbnailCutOff();
    // When the file came into being: its creation time where the file system
    // keeps one, else its last modification; invalid when neither is known.
    static QDateTime creationTime(const QFileInfo& info);

public slots:
    void doCopyTgrc(QString srcDirPath, QString dstDirPath);
    void doCleanTgrc();

signals:
    void workerProgress(float progress);
    // Before a successful result: the names of the files that now lie in both
    // folders, so the old copies can go once the new folder is in use.
    void filesCopied(QString srcDirPath, QString dstDirPath, QStringList fileNames);
    void result(bool workDone);
};
