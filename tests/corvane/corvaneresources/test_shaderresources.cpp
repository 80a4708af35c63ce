// Every shader the program carries must start with "#version 330 core": Mesa
// accepts shaders without it, stricter drivers reject them.
#include "corvane/corvaneresources.h"
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

// Walks the whole Qt resource tree and picks shaders by their file ending, leaving out the
// resources that Qt brings itself.
static QStringList shaderResources()
{
    QStringList out;
    QDirIterator it(":/", QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(":/qt-project.org"))
            continue;
        if (path.endsWith(".frag") || path.endsWith(".vert") || path.endsWith(".glsl") || path.endsWith(".geom"))
            out << path;
    }
    return out;
}

TEST(ShaderResources, EveryShaderStartsWithVersion330Core)
{
    CorvaneResources::registerAll();
    const QStringList shaders = shaderResources();
    // Without this check an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(shaders.isEmpty()) << "no shader resources registered";
    for (const QString& path : shaders) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        // Trimming removes the line ending. A comment or blank line ahead of the directive still
        // fails, and the loop goes on to report every such shader.
        const QByteArray first = f.readLine().trimmed();
        EXPECT_EQ(first, QByteArray("#version 330 core")) << path.toStdString();
    }
}

TEST(ShaderResources, StandardVertexShaderIsCarried)
{
    // Repeated here so that the test also works when run alone.
    CorvaneResources::registerAll();
    EXPECT_TRUE(QFile::exists(":/corvane/glshaders/default.vert"));
}
