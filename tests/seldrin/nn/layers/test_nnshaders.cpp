// Every program the network engine draws with compiles and links with the
// vertex shader it is used with.
#include "seldrintest/nntest.h"
#include <QtCore/QFile>
#include <QtGui/QOpenGLShaderProgram>

namespace {
// Builds each fragment shader in a table together with its vertex shader, read from compiled-in
// resources, and checks that the pair compiles and links. A flag in the table picks the vertex
// shader, the rows are turned into full path pairs, and one loop then opens, compiles and links
// each pair in a fresh program.
class NNShaders : public vltest::GlResourceTest
{
};
}

TEST_F(NNShaders, EveryEnginePairLinks)
{
    const QString seldrin = QStringLiteral(":/implibs/seldrin/shaders/");
    const QString def = QStringLiteral(":/corvane/glshaders/default.vert"), uvscale = seldrin + "uvscale.vert";
    const struct
    {
        const char* frag;
        // True pairs the shader with uvscale.vert, as the two pooling shaders need; false takes
        // the default vertex shader.
        bool uvscale;
    } pairs[] = {
        {"conv2D.frag", false}, {"conv2DExt.frag", false}, {"conv2DExt_p.frag", false},
        {"conv2DExt_2p.frag", false}, {"conv2DExt_3channels.frag", false}, {"conv2DExt_5x5.frag", false},
        {"conv2DExt_9x9.frag", false}, {"conv2DExt_tamsive.frag", false}, {"conv2DIN.frag", false},
        {"poolingTensor.frag", true}, {"unpoolingTensor.frag", true}, {"tanh.frag", false},
        {"copyTensor.frag", false}, {"copy2tensor.frag", false}, {"avgTensor.frag", false},
        {"mulAddTensor.frag", false}, {"subTensorLayer.frag", false},
    };
    std::vector<std::pair<QString, QString>> all;
    for (const auto& p : pairs)
        all.emplace_back(seldrin + p.frag, p.uvscale ? uvscale : def);
    all.emplace_back(QStringLiteral(":/corvane/glshaders/residue.frag"), def);
    for (const auto& [frag, vert] : all) {
        QFile f(frag);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << frag.toStdString();
        // GLSL lets only white space and comments precede #version; this check is stricter, so
        // even a leading comment fails.
        EXPECT_TRUE(f.readAll().startsWith("#version 330 core")) << frag.toStdString();
        QOpenGLShaderProgram prog;
        EXPECT_TRUE(prog.addShaderFromSourceFile(QOpenGLShader::Vertex, vert)) << vert.toStdString();
        EXPECT_TRUE(prog.addShaderFromSourceFile(QOpenGLShader::Fragment, frag)) << frag.toStdString() << prog.log().toStdString();
        // Compiling checks each stage alone; inputs that don't match the other stage's outputs
        // show up only here.
        EXPECT_TRUE(prog.link()) << frag.toStdString() << prog.log().toStdString();
    }
}
