// The image views draw on the scene-graph render thread with programs of their
// own context while the processing thread builds and uses its own: both at once
// must give each context working programs of its own.
#include "corvane/corvaneresources.h"
#include "gl/glfixture.h"
#include "corvane/glprog.h"
#include "core/messagelog.h"
#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLShaderProgram>
#include <QThread>
#include <atomic>
#include <memory>

namespace {
const char* const kFrags[] = {"copy.frag", "copy_toc1.frag", "checkerboard.frag", "combine_rgb_a_to_rgba.frag",
                              "combine_r1b1g1_to_rgba.frag", "combine_r1b1g1a1_to_rgba.frag"};

// Builds every program a number of times in the current context; the number of
// handles whose program did not link or belonged to another context.
int buildPrograms(const QString& suffix, int rounds)
{
    int bad = 0;
    for (int r = 0; r < rounds; ++r)
        for (const char* f : kFrags) {
            GLProg p(QStringLiteral(":/corvane/glshaders/") + QLatin1String(f));
            bad += p.program()->isLinked() && GLProg::contextSuffix() == suffix ? 0 : 1;
            GLVertices::stdRect();
        }
    return bad;
}
}

using GLProgThreads = vltest::GlTest;

TEST_F(GLProgThreads, TwoThreadsBuildProgramsInTheirOwnContextsAtOnce)
{
    CorvaneResources::registerAll();
    QOffscreenSurface surface;
    surface.setFormat(context()->format());
    surface.create();
    auto other = std::make_unique<QOpenGLContext>();
    other->setFormat(context()->format());
    ASSERT_TRUE(other->create());

    std::atomic<int> otherBad{-1};
    QOpenGLShaderProgram* otherCopy = nullptr;
    QOpenGLContext* ctx = other.get();
    std::unique_ptr<QThread> thread(QThread::create([&] {
        if (!ctx->makeCurrent(&surface))
            return;
        const QString suffix = GLProg::contextSuffix();
        otherBad = buildPrograms(suffix, 20);
        otherCopy = GLProg().program();
        ctx->doneCurrent();
        ctx->moveToThread(QCoreApplication::instance()->thread());
    }));
    other->moveToThread(thread.get());
    thread->start();
    const int mainBad = buildPrograms(GLProg::contextSuffix(), 20);
    thread->wait();

    EXPECT_EQ(mainBad, 0);
    EXPECT_EQ(otherBad.load(), 0);
    EXPECT_NE(otherCopy, GLProg().program());
    EXPECT_TRUE(GLProg().program()->isLinked());
    other.reset();
    ASSERT_TRUE(vltest::GlContext::instance()->makeCurrent());
    EXPECT_TRUE(GLProg().program()->isLinked());
}

TEST(GLProgLog, WithoutAProcessingServerItSaysNothing)
{
    vltest::MessageLog log;
    GLProg::glLog(QStringLiteral("tag"));
    EXPECT_TRUE(log.messages().isEmpty());
}
