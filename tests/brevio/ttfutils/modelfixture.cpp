/*
 * Turns networks the build generated into password-protected model archives: graph() reads the
 * plain bytes from the build's model folder, and archive() packs them, in the order named, into
 * the test's own temporary folder and returns the path.
 */
#include "modelfixture.h"
#include "Brevio/tzarchive.h"
#include <QFile>

QString ModelFixture::builtModel(const QString& fileName)
{
    return QStringLiteral(BREVIO_MODEL_DIR "/") + fileName;
}

QByteArray ModelFixture::graph(const QString& name)
{
    QFile f(builtModel("graphs/" + name + ".pb"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QString ModelFixture::archive(const QString& fileName, const QStringList& graphs, const QByteArray& password)
{
    QList<QPair<QString, QByteArray>> entries;
    for (const QString& g : graphs) {
        const QByteArray bytes = graph(g);
        // EXPECT, since gtest's ASSERT macros need a void function; after a failure the archive is
        // still written.
        EXPECT_FALSE(bytes.isEmpty()) << g.toStdString();
        entries.append({g + ".pb", bytes});
    }
    const QString path = cachePath(fileName);
    const QString error = TzArchive::write(path, password, entries);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return path;
}

QString ModelFixture::archive(const QString& fileName, const QStringList& graphs)
{
    return archive(fileName, graphs, TzArchive::modelPassword());
}
