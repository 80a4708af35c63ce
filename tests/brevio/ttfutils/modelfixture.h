#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A temporary model cache folder and the networks the build generated.
class ModelFixture : public ::testing::Test
{
protected:
    // A generated plain graph (graphs/<name>.pb) or default archive.
    static QByteArray graph(const QString& name);
    static QString builtModel(const QString& fileName);
    // Writes an archive of the named graphs, in order, into the cache folder.
    QString archive(const QString& fileName, const QStringList& graphs, const QByteArray& password);
    QString archive(const QString& fileName, const QStringList& graphs);
    QString cachePath(const QString& fileName) const { return m_cache.filePath(fileName); }

    QTemporaryDir m_cache;
};
