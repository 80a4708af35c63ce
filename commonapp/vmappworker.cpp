/*
 * Copies the files of one folder into another and deletes old thumbnails from a fixed list of
 * names. A copy replaces files of the same name, stops at the first failure and ends with exactly
 * one result signal; on success the last progress value and the copied names go out before it. The
 * clean-up takes its folder from the application settings, not from the copy, so a new location
 * must be stored there before the clean-up can work on it. The two slots share no member state.
 */
#include "commonapp/vmappworker.h"
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <algorithm>
#include <iterator>

namespace {
// Preset thumbnails of earlier releases, remade by the current one.
const char* const kOutdatedThumbnails[] = {
    "19792a9d-e8b9-440f-861c-9eb8d819811b", "3afd13b0-6b5f-46ca-87fc-fc9608c714c0",
    "cfe4b01e-fdcb-4ee3-8967-3cdcb0be3791", "b14237a2-290c-46c2-a8d7-f01f97a188b3",
    "82cc9817-42c8-4f29-bd81-55a81b83167d", "c887cd0a-74fb-4ad0-a97d-4076b200f052",
    "3874c884-2db6-4c70-9cd8-7339a41db214", "1ad0d374-0bd5-4e6c-b19c-e26815404a56",
    "f8d4f080-b1e1-4ba5-9444-9327e961f606", "ba1d728e-0b9f-4a39-9c1c-443ba53e6527",
    "8850d12f-bfc3-4555-a131-3b561b818436", "3ceefe52-6f96-447b-9ab0-867dff655511",
    "28c6787b-ef82-43cb-9f8e-9e74a4b8ac67", "91896a89-267e-4d01-9d6f-63484c61e807",
    "dd9ec11c-1326-4a5f-81e6-5d259d5566e1", "042f8a22-19d3-4e91-83ff-96c8effc7dbc",
    "5f6845ff-c745-43aa-be1d-dd2dbea66591", "c6928e34-6d90-449c-9db7-8936454406f9",
    "ed903b7f-510e-4088-ac6d-0b46c31fe10b", "99ff3c02-e16e-4249-95a2-512d3b58cd50",
    "7419ab18-ffcb-40d8-9b2e-610c34d6a3f5", "7735305e-2311-47bb-9b9b-6e8d3a731ff2",
    "86b8d230-e03b-4353-8d77-49a35effb8c1", "86f12337-d0ad-4b36-b31d-10035b291bb1",
    "052793e3-1d15-433f-93b3-7aa309facde7", "f18f8e19-7774-4319-bacb-e6bfba8cff40",
    "5a6c6eb9-3c3b-4cbb-8c5e-e46cf817e557", "577179a7-a042-4c36-9f0c-c8dfa36fcf17",
    "e38277d5-204d-4b2f-a585-7a94b044624c", "2c5dc008-f940-4ac1-ad22-d130c816486a",
    "99de295e-719d-49af-b728-45b15c9ba2a0", "02781a66-6bce-4051-8206-378a1686dbfb",
};
}

VMAppWorker::VMAppWorker(QObject* parent) : QObject(parent) {}

QDateTime VMAppWorker::thumbnailCutOff()
{
    // Local time, so the exact moment depends on the machine's time zone.
    return QDateTime(QDate(2018, 2, 19), QTime(8, 0, 0), Qt::LocalTime);
}

QDateTime VMAppWorker::creationTime(const QFileInfo& info)
{
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

void VMAppWorker::doCopyTgrc(QString srcDirPath, QString dstDirPath)
{
    qDebug().noquote() << "VMAppWorker::doCopyTgrc, src: " + srcDirPath + " dst: " + dstDirPath;
    const QDir srcDir(srcDirPath);
    QDir dstDir(dstDirPath);
    // mkdir makes only the last folder of the path; its parent must already exist.
    if (!dstDir.exists() && !QDir().mkdir(dstDirPath)) {
        qWarning().noquote() << "Cannot create directory: " + dstDirPath;
        emit result(false);
        return;
    }
    // Copying a folder onto itself would first remove every file it copies.
    const bool sameFolder = QFileInfo(srcDirPath).canonicalFilePath() == QFileInfo(dstDirPath).canonicalFilePath();
    // Hidden files are included, subfolders are not. With an empty list the loop is skipped and
    // the copy still succeeds, naming no files.
    const QFileInfoList files = sameFolder ? QFileInfoList()
                                           : srcDir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    const int n = files.size();
    // Limits the progress signals: 250 files give a step of 2, so 125 signals. Below 100 files the
    // division yields 0, and the minimum of 1 keeps the modulo below valid.
    const int step = std::max(1, n / 100);
    QStringList copied;
    for (int i = 0; i < n; ++i) {
        const QString name = files[i].fileName();
        const QString target = dstDir.filePath(name);
        // QFile::copy never overwrites, so an old target must go first. exists() follows links and
        // misses a dangling one, hence the second test.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            QFile::remove(target);
        // A model that did not arrive would leave the new folder unusable, so
        // the move stops here and keeps the folder it had.
        if (!QFile::copy(files[i].filePath(), target)) {
            qWarning().noquote() << "VMAppWorker::doCopyTgrc, cannot copy " + files[i].filePath() + " to " + target;
            // Files copied so far stay in the destination, but filesCopied is not sent for them.
            emit result(false);
            return;
        }
        copied << name;
        if (i % step == 0)
            emit workerProgress(float(100 * i / n));
    }
    // The loop ends short of 100: with 250 files its last signal, at index 248, carries 99.
    emit workerProgress(100.0f);
    emit filesCopied(srcDirPath, dstDirPath, copied);
    emit result(true);
}

void VMAppWorker::doCleanTgrc()
{
    const QString folder = QSettings().value(QStringLiteral("appMain/tgrcFolderLocation")).toString();
    // Without a stored location there is no folder to look in (the names
    // would otherwise be taken from the root of the file system).
    if (folder.isEmpty())
        return;
    const QDateTime cutOff = thumbnailCutOff();
    for (const char* guid : kOutdatedThumbnails) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(guid) + QStringLiteral("_thumb.jpg");
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        const QDateTime created = creationTime(info);
        qDebug().noquote() << "VMAppWorker::doCleanTgrc, " + path + " created " + created.toString(Qt::ISODate);
        // A file of unknown age is kept.
        if (created.isValid() && created < cutOff) {
            // The comparison is strict: a file made exactly at the cut-off stays.
            QFile::remove(path);
            qDebug().noquote() << path + " removed! ";
        }
    }
}
