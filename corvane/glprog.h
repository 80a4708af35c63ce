#pragma once
#include "corvane_global.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QStack>
#include <QtCore/QString>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <QtGui/QVector3D>

class QOpenGLBuffer;
class QOpenGLContext;
class QOpenGLShader;
class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;
class TSFbo;

// A handle on a shader program built from a fragment and a vertex shader in the
// Qt resources. Programs are compiled once per OpenGL context and shared by every
// handle naming the same pair, so passes build a handle per call on the stack.
// A full-screen pass is drawn with GLPass (glpass.h), which binds and unbinds.
// Threads: any thread with a current context may build and use handles (the
// processing thread, the image views on the scene-graph render thread); the
// program, shader and quad caches are per context and locked, the blending
// stack and the yield loop are per thread.
class CORVANE_EXPORT GLProg
{
public:
    struct BlendModeData
    {
        GLboolean enabled = GL_FALSE;
        int equation = GL_FUNC_ADD;
        int srcFactor = GL_ONE;
        int dstFactor = GL_ZERO;
    };

    GLProg(const QString& frag = QStringLiteral(":/corvane/glshaders/copy.frag"),
           const QString& vert = QStringLiteral(":/corvane/glshaders/default.vert"));
    GLProg(const GLProg& other) = default;
    GLProg& operator=(const GLProg& other) = default;
    virtual ~GLProg();

    // Never null: a program whose shaders failed to compile or link is kept
    // unlinked, so uniform writes are ignored and the passes draw nothing.
    QOpenGLShaderProgram* program() const;

    void bindProgramOutFbo(TSFbo& out);
    void renderOutFbo(bool releaseOutput = true, bool releaseProgram = false);

    void setTexture2D(const char* name, uint textureId, int unit, uint wrap = GL_CLAMP_TO_EDGE,
                      uint filter = GL_LINEAR, float* borderColor = nullptr);
    void setTexture1D(const char* name, uint textureId, int unit, uint wrap = GL_CLAMP_TO_EDGE,
                      uint filter = GL_LINEAR, float* borderColor = nullptr);
    void setTexture2DArray(const char* name, uint textureId, int unit, uint wrap = GL_CLAMP_TO_EDGE,
                           uint filter = GL_LINEAR, float* borderColor = nullptr);
    void setTexture3D(const char* name, uint textureId, int unit, uint wrap = GL_CLAMP_TO_EDGE,
                      uint filter = GL_LINEAR, float* borderColor = nullptr);

    static void unbindTexture(int u0, int u1 = -1, int u2 = -1, int u3 = -1);
    static QOpenGLFunctions_3_3_Core* funcs();

    static void enableGlBlending(uint equation, uint srcFactor, uint dstFactor);
    static void disableGlBlending();
    static void pushBlending();
    static void popBlending();

    // Long loops of passes give way to the display about every 0.2 s of GPU time.
    static void yieldLoopBegin();
    static void yieldLoop();
    static void yieldLoopEnd();
    static void yield(uint = 0, uint = 0);

    // "_<context pointer>" of the current context ("_0" without one); everything
    // cached per context is keyed with it.
    static QString contextSuffix();

    // Dumps the processing context's OpenGL debug messages under a tag (nothing
    // without a processing server or a debug context). Defined with the server.
    static void glLog(const QString& text);

protected:
    static void clearCache();
    // Entries cached for the context of a suffix (for inspection).
    static int cachedProgramCount(const QString& suffix);
    static int cachedShaderCount(const QString& suffix);

private:
    friend class GLVertices;
    void setTexture(uint target, const char* name, uint textureId, int unit, uint wrap, uint filter,
                    float* borderColor);
    static QOpenGLShader* shaderFor(bool vertex, const QString& path, const QString& suffix);
    static bool cached(const QString& key);
    static void insertProgram(const QString& key, QOpenGLShaderProgram* program);
    static void forgetContext(QOpenGLContext* ctx, const QString& suffix);

    QString m_key;
    TSFbo* m_outFbo = nullptr;
};

// A vertex array of xyz positions bound to attribute 0. Each context has one
// standard quad covering the viewport, drawn as a triangle strip by every pass.
// Threads: as GLProg; an instance belongs to the context current when it was made.
class CORVANE_EXPORT GLVertices
{
public:
    GLVertices();
    GLVertices(const GLVertices&) = delete;
    GLVertices& operator=(const GLVertices&) = delete;
    virtual ~GLVertices();

    void setup(QOpenGLShaderProgram* program, const float* xyz, int count, uint mode);
    void setup(const float* xyz, int count, uint mode);
    void setup(QList<QVector3D> points, uint mode);

    void bind();
    void release();
    void draw();
    uint mode() const { return m_mode; }
    int count() const { return m_count; }

    static GLVertices& stdRect();

private:
    friend class GLProg;
    QOpenGLBuffer* m_buffer = nullptr;
    QOpenGLVertexArrayObject* m_vao = nullptr;
    uint m_mode = GL_TRIANGLE_STRIP;
    int m_count = 0;
    QString m_suffix;
};
