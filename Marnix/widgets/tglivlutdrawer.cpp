/*
 * Draws a picture texture as a quad filling the target, with colours looked up in a 3-D table for
 * the display. The first drawer to get the 3.3 functions builds the program and quad, the others
 * reuse them, and the last one destroyed deletes everything. A draw refills the table if it is
 * missing or this drawer is marked dirty, then binds both textures and draws. Construction,
 * drawing and destruction all need the OpenGL context current.
 */
#include "widgets/tglivlutdrawer.h"
#include "corvane/imageio/colormanagementsystem.h"
#include "corvane/imageio/workspace.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLBuffer>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QOpenGLVertexArrayObject>
#include <QtGui/QVector2D>
#include <memory>
#include <vector>

namespace {

// Shared by all drawers, touched on the render thread only.
struct SharedGL
{
    std::unique_ptr<QOpenGLShaderProgram> program;
    std::unique_ptr<QOpenGLBuffer> vertices;
    std::unique_ptr<QOpenGLVertexArrayObject> vao;
    GLuint lutTexture = 0;
    // Counts only drawers that obtained the 3.3 functions; the destructor tests the same pointer
    // before it counts down.
    int drawers = 0;
    // Set last, once the program has linked and the quad is recorded. After a failed build it
    // stays false, and no new attempt is made until the count has returned to zero.
    bool ready = false;
    // 32^3 RGB triples, red fastest, blue slowest: the order of a 3-D texture.
    std::vector<float> staging;
};

SharedGL& shared()
{
    static SharedGL s;
    return s;
}

std::atomic<bool> s_errorLogged{false};

// The unit quad as a triangle strip.
const float kQuad[12] = {1.f, -1.f, 0.f, 1.f, 1.f, 0.f, -1.f, -1.f, 0.f, -1.f, 1.f, 0.f};

} // namespace

// Starts raised, so the first take reports a table to build.
std::atomic<bool> TGLIVLutDrawer::s_lutDirty{true};

void TGLIVLutDrawer::logErrorOnce(const QString& reason)
{
    // The exchange lets exactly one caller log, even when two race. One flag covers all reasons,
    // so a later, different failure stays silent.
    if (!s_errorLogged.exchange(true))
        qWarning().noquote() << "ERROR!!! image view cannot draw:" << reason;
}

TGLIVLutDrawer::TGLIVLutDrawer()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) {
        logErrorOnce(QStringLiteral("no current OpenGL context"));
        return;
    }
    initializeOpenGLFunctions();
    m_gl33 = context->versionFunctions<QOpenGLFunctions_3_3_Core>();
    if (m_gl33 && !m_gl33->initializeOpenGLFunctions())
        m_gl33 = nullptr;
    if (!m_gl33) {
        logErrorOnce(QStringLiteral("the context offers no OpenGL 3.3 core functions"));
        return;
    }

    SharedGL& s = shared();
    // The old count decides: 0 goes on to build, 1 or more returns and relies on the existing
    // objects.
    if (s.drawers++ > 0)
        return;
    glClearColor(0.f, 0.f, 0.f, 1.f);
    s.program = std::make_unique<QOpenGLShaderProgram>();
    if (!s.program->addShaderFromSourceFile(QOpenGLShader::Vertex, QStringLiteral(":/corvane/glshaders/default.vert"))
        || !s.program->addShaderFromSourceFile(QOpenGLShader::Fragment,
                                               QStringLiteral(":/corvane/glshaders/gllutconvert.frag"))
        || !s.program->link()) {
        logErrorOnce(s.program->log().trimmed());
        return;
    }
    s.vertices = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
    s.vertices->create();
    s.vertices->setUsagePattern(QOpenGLBuffer::StaticDraw);
    s.vertices->bind();
    s.vertices->allocate(kQuad, int(sizeof(kQuad)));
    s.vao = std::make_unique<QOpenGLVertexArrayObject>();
    s.vao->create();
    // While bound, the vertex array records the attribute set-up below, including which buffer it
    // reads. The buffer must therefore still be bound at glVertexAttribPointer.
    s.vao->bind();
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    s.vao->release();
    s.vertices->release();
    s.ready = true;
}

TGLIVLutDrawer::~TGLIVLutDrawer()
{
    if (!m_gl33)
        return;
    SharedGL& s = shared();
    // With two drawers, the first to go leaves 1 and returns; the second reaches 0 and deletes.
    if (--s.drawers > 0)
        return;
    if (s.vao)
        s.vao->destroy();
    if (s.vertices)
        s.vertices->destroy();
    s.vao.reset();
    s.vertices.reset();
    s.program.reset();
    if (s.lutTexture != 0) {
        glDeleteTextures(1, &s.lutTexture);
        // Zero makes the next rebuild generate a name and allocate storage again.
        s.lutTexture = 0;
    }
    s.ready = false;
}

bool TGLIVLutDrawer::isValid() const
{
    return m_gl33 && shared().ready;
}

void TGLIVLutDrawer::rebuildLut()
{
    SharedGL& s = shared();
    constexpr int n = kLutSize;
    // 32 * 32 * 32 * 3 is 98304 floats; later rebuilds reuse the memory.
    s.staging.resize(size_t(n) * n * n * 3);
    float* p = s.staging.data();
    // Dividing by n - 1 makes the last step exactly 1: entry 31 (r 31, g 0, b 0) is pure red. The
    // profile conversion then overwrites this identity grid in place.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                *p++ = float(r) / float(n - 1);
                *p++ = float(g) / float(n - 1);
                *p++ = float(b) / float(n - 1);
            }
    // Unchanged (identity) while no display profile is known.
    Workspace::m_colorManagementSystem.convertWorking2DeviceProfile(s.staging.data(), ColorManagementSystem::RGB_FLOAT,
                                                                    n * n * n);
    qDebug() << "TGLIVLutDrawer: display table rebuilt";

    const bool fresh = s.lutTexture == 0;
    if (fresh)
        glGenTextures(1, &s.lutTexture);
    m_gl33->glBindTexture(GL_TEXTURE_3D, s.lutTexture);
    m_gl33->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    m_gl33->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_gl33->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete. Linear filtering also blends between the grid's colours.
    m_gl33->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    m_gl33->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    m_gl33->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Storage is allocated once, and later rebuilds replace only its contents, so the name stays
    // valid for every drawer.
    if (fresh)
        m_gl33->glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA16F, n, n, n, 0, GL_RGB, GL_FLOAT, s.staging.data());
    else
        m_gl33->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, n, n, n, GL_RGB, GL_FLOAT, s.staging.data());
    m_gl33->glBindTexture(GL_TEXTURE_3D, 0);
    glFlush();
}

void TGLIVLutDrawer::draw(uint textureId, const QSize& target)
{
    // An empty target also has to stop here because the width is a divisor below.
    if (!isValid() || textureId == 0 || target.isEmpty())
        return;
    SharedGL& s = shared();
    // Also when no table exists: a view made after the last one died would
    // otherwise draw without colour management.
    if (m_lutDirty || s.lutTexture == 0) {
        rebuildLut();
        m_lutDirty = false;
    }

    // Drawn by hand, not through GLPass: this runs in the view's own context into
    // the framebuffer the scene graph has bound, with this drawer's vertex array.
    const float w = float(target.width());
    const float h = float(target.height());
    glViewport(0, 0, target.width(), target.height());
    // Whatever drew before in this context may have left these tests on, and they could clip or
    // reject parts of the quad.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);

    s.program->bind();
    s.vao->bind();
    s.program->setUniformValue("lutSize", kLutSize);
    // The table sits on unit 1 and the picture on unit 0, matching the sampler uniforms, which can
    // be set only while the program is bound.
    glActiveTexture(GL_TEXTURE1);
    m_gl33->glBindTexture(GL_TEXTURE_3D, s.lutTexture);
    s.program->setUniformValue("lut", 1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textureId);
    s.program->setUniformValue("inputTexture0", 0);
    // The second component reduces to h / 10: a target of 800 by 600 gives (80, 60).
    s.program->setUniformValue("uStepXY", QVector2D(w / 10.f, (w / 10.f) * (h / w)));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    // Unbinding in this order leaves unit 0 active for whatever draws next.
    glActiveTexture(GL_TEXTURE1);
    m_gl33->glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    s.vao->release();
    s.program->release();
    glFlush();
}
