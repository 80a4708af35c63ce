// The filter library's shader tree: present while the library is loaded, gone after
// it is unloaded, and every shader in it compiles and links in a 3.3 core context.
#include "seldrintest/seldrintest.h"
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QLibrary>
#include <QtGui/QOpenGLShaderProgram>

using namespace seldrintest;

namespace {

// Lists the shader files under the library's resource root, sorted so that failures come in a
// stable order. The list is empty while the library's resources are not registered.
QStringList seldrinShaders()
{
    QStringList out;
    QDirIterator it(":/implibs/seldrin", QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(".frag") || path.endsWith(".vert"))
            out << path;
    }
    out.sort();
    return out;
}

// A file that cannot be opened gives empty bytes, which then fail the caller's #version check.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SeldrinFrame : public SeldrinGlTest
{
};

}

// The order of the steps matters: the absence check comes before the load, or it would not show
// that the load brings the resources; the shaders are listed after it, and the programs are gone
// before the unload.
TEST_F(SeldrinFrame, ShaderTreeLivesWithTheLibraryAndEveryShaderLinks)
{
    const QString merge = QStringLiteral(":/implibs/seldrin/llfproc/mergeoutput.frag");
    ASSERT_FALSE(QFile::exists(merge)) << "resource present before the library is loaded";

    QLibrary lib(QStringLiteral(SELDRIN_LIBRARY_FILE));
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();

    EXPECT_TRUE(readAll(merge).startsWith("#version 330 core"));
    const QStringList shaders = seldrinShaders();
    // Each filter's shaders, one spot check per folder.
    for (const char* p : {"shaders/glsplittone.frag", "shaders/simplegrain.frag", "shaders/glvignette.frag",
                          "shaders/shift.frag", "shaders/uvscale_1.vert", "shaders/deblur5x5c1.frag",
                          "shaders/basicadjustment/simulatelradjust.frag", "llfproc/remapcurvefbo.frag",
                          "shaders/basicadjustment/midtoneshadowhighlight2ndorderc1.frag"})
        EXPECT_TRUE(shaders.contains(QStringLiteral(":/implibs/seldrin/") + p)) << p;

    const QString vert = QStringLiteral(":/corvane/glshaders/default.vert");
    const QString uvscale = QStringLiteral(":/implibs/seldrin/shaders/uvscale.vert");
    // The spot checks above also guard this loop, which would have almost nothing to test if the
    // list came back empty.
    for (const QString& path : shaders + QStringList{QStringLiteral(":/corvane/glshaders/rgbadjbyy.frag")}) {
        const QByteArray text = readAll(path);
        EXPECT_TRUE(text.startsWith("#version 330 core")) << path.toStdString();
        QOpenGLShaderProgram prog;
        if (path.endsWith(".vert")) {
            // Vertex shaders are compiled on their own; linking is tested with the fragment
            // shaders, which pair with default.vert or uvscale.vert.
            EXPECT_TRUE(prog.addShaderFromSourceCode(QOpenGLShader::Vertex, text)) << path.toStdString();
            continue;
        }
        // Passes between sizes read vtUV from uvscale.vert.
        ASSERT_TRUE(prog.addShaderFromSourceFile(QOpenGLShader::Vertex, text.contains("vtUV") ? uvscale : vert));
        EXPECT_TRUE(prog.addShaderFromSourceCode(QOpenGLShader::Fragment, text)) << path.toStdString();
        // A fragment input that the vertex stage does not write shows up here, not when the shader
        // compiles.
        EXPECT_TRUE(prog.link()) << path.toStdString() << prog.log().toStdString();
    }

    // QLibrary does not unload when it is destroyed, so the unload has to be asked for.
    ASSERT_TRUE(lib.unload());
    EXPECT_FALSE(QFile::exists(merge)) << "resource still registered after unload";
}
