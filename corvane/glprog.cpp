/*
 * Builds shader programs and vertex geometry, caches programs, shaders and the standard quad per
 * OpenGL context, and draws with them. A GLProg keeps only a key to its program and looks it up at
 * each use; bindProgramOutFbo(), the texture and uniform setters, and renderOutFbo() then have to
 * run in that order. The first draw in a context also builds the quad that later passes reuse.
 * When a context is about to be destroyed, its cache entries are deleted. Blending state and the
 * pacing of long GPU loops are kept per thread instead.
 */
#include "glprog.h"
#include "tsfbo.h"
#include <QtCore/QDebug>
#include <QtCore/QMutex>
#include <QtCore/QStack>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtGui/QOpenGLBuffer>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QOpenGLVertexArrayObject>

namespace {
// Everything GLProg and GLVertices cache, per context (keys end in the context
// suffix). Any thread with a current context may build programs, so every
// access goes through the lock; compiling and linking happen outside it, since
// only the thread whose context is current ever adds that context's entries.
struct Caches
{
    QRecursiveMutex mutex; // a quad's destructor re-enters while a context is forgotten
    QMap<QString, QOpenGLShaderProgram*> programs;
    QMap<QString, QOpenGLShader*> vertexShaders;
    QMap<QString, QOpenGLShader*> fragmentShaders;
    // Keyed by the suffix alone, as a context has one standard quad; the maps above put shader
    // paths before the suffix.
    QMap<QString, GLVertices*> quads;
    // Counts the live GLVertices of a context, the standard quad included.
    QMap<QString, int> quadUsers;
    // Contexts whose destruction clears their entries: a later context may be
    // allocated at the same address and must not find programs it never compiled.
    QSet<QOpenGLContext*> watched;
};

Caches& caches()
{
    // Built on first use, so code running during static initialisation finds it ready too.
    static Caches c;
    return c;
}

// Per thread: each thread has its own context and its own blending and loops.
thread_local QStack<GLProg::BlendModeData> t_blendModeStack;
// Number of yieldLoop() calls that may pass without waiting for the GPU; the counter below holds
// the calls since the last wait.
thread_local int t_yieldLimit = 0;
thread_local int t_yieldCounter = 0;
// While valid, it tells yieldLoop() that its next call ends the first iteration of a loop.
thread_local QElapsedTimer t_yieldTimer;

// Strip order: the triangles are corners 0-1-2 and 1-2-3, sharing the diagonal from (1, 1) to (-1,
// -1), and together they fill -1 to 1 in x and y.
const float kQuad[12] = {1.f, -1.f, 0.f, 1.f, 1.f, 0.f, -1.f, -1.f, 0.f, -1.f, 1.f, 0.f};
}

// Names the current context by its address in decimal: a context at 0x1000 gives "_4096", no
// context gives "_0". The first call for a context also arranges the clean-up of its entries.
QString GLProg::contextSuffix()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    const QString suffix = QStringLiteral("_%1").arg(qlonglong(quintptr(ctx)));
    if (ctx) {
        Caches& c = caches();
        QMutexLocker lock(&c.mutex);
        if (!c.watched.contains(ctx)) {
            c.watched.insert(ctx);
            // The suffix is captured rather than asked for again, since contextSuffix() describes
            // whichever context is current, and that need not be ctx when the signal arrives.
            QObject::connect(ctx, &QOpenGLContext::aboutToBeDestroyed, [ctx, suffix] { forgetContext(ctx, suffix); });
        }
    }
    return suffix;
}

void GLProg::forgetContext(QOpenGLContext* ctx, const QString& suffix)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    c.watched.remove(ctx);
    for (auto it = c.programs.begin(); it != c.programs.end();) {
        // The suffix's leading underscore keeps contexts apart: "_96" does not match a key ending
        // in "_4096".
        if (it.key().endsWith(suffix)) {
            delete it.value();
            it = c.programs.erase(it);
        } else {
            ++it;
        }
    }
    for (QMap<QString, QOpenGLShader*>* cache : {&c.vertexShaders, &c.fragmentShaders}) {
        for (auto it = cache->begin(); it != cache->end();) {
            if (it.key().endsWith(suffix)) {
                delete it.value();
                it = cache->erase(it);
            } else {
                ++it;
            }
        }
    }
    // The quad and its count leave the maps before the delete. The quad's destructor takes the
    // lock again, finds no count and returns without touching the caches.
    GLVertices* quad = c.quads.take(suffix);
    c.quadUsers.remove(suffix);
    delete quad;
}

// Returns the context's one shader object for this path, compiling it on first request, so
// programs with the same vertex shader share it. A shader that fails to compile is cached as well:
// it is reported once and not retried, and callers must check isCompiled().
QOpenGLShader* GLProg::shaderFor(bool vertex, const QString& path, const QString& suffix)
{
    const QString key = path + suffix;
    Caches& c = caches();
    QMap<QString, QOpenGLShader*>& cache = vertex ? c.vertexShaders : c.fragmentShaders;
    {
        QMutexLocker lock(&c.mutex);
        auto it = cache.constFind(key);
        if (it != cache.constEnd())
            return it.value();
    }
    auto* shader = new QOpenGLShader(vertex ? QOpenGLShader::Vertex : QOpenGLShader::Fragment);
    if (!shader->compileSourceFile(path))
        qWarning().noquote() << "ERROR!!! shader does not compile:" << path << "\n" << shader->log();
    {
        QMutexLocker lock(&c.mutex);
        cache.insert(key, shader);
    }
    qDebug() << (vertex ? "new vertex compiled:" : "new frag compiled:") << key;
    return shader;
}

// Failed programs are cached too, so they count here.
int GLProg::cachedProgramCount(const QString& suffix)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    int n = 0;
    for (auto it = c.programs.cbegin(); it != c.programs.cend(); ++it)
        n += it.key().endsWith(suffix) ? 1 : 0;
    return n;
}

int GLProg::cachedShaderCount(const QString& suffix)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    int n = 0;
    for (const QMap<QString, QOpenGLShader*>* cache : {&c.vertexShaders, &c.fragmentShaders})
        for (auto it = cache->cbegin(); it != cache->cend(); ++it)
            n += it.key().endsWith(suffix) ? 1 : 0;
    return n;
}

bool GLProg::cached(const QString& key)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    return c.programs.contains(key);
}

// Replaces an existing entry without deleting its program, so callers check cached() first, as the
// constructor does.
void GLProg::insertProgram(const QString& key, QOpenGLShaderProgram* program)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    c.programs.insert(key, program);
}

// The key is fixed here from both paths and the context current now. The handle keeps referring to
// that context's program, so it should be used with the same context current.
GLProg::GLProg(const QString& frag, const QString& vert)
{
    const QString suffix = contextSuffix();
    m_key = frag + vert + suffix;
    if (cached(m_key))
        return;
    if (!QOpenGLContext::currentContext()) {
        qWarning().noquote() << "ERROR!!! no current OpenGL context for" << frag << vert;
        // The empty program is stored under the "_0" suffix, so the warning is not repeated for
        // this pair, while a later build with a context has another key and compiles normally.
        insertProgram(m_key, new QOpenGLShaderProgram);
        return;
    }
    QOpenGLShader* vs = shaderFor(true, vert, suffix);
    QOpenGLShader* fs = shaderFor(false, frag, suffix);
    auto* program = new QOpenGLShaderProgram;
    // A failed program is cached unlinked: it stays failed, its uniform writes
    // are ignored and the passes skip their draw instead of using it.
    if (vs->isCompiled() && fs->isCompiled()) {
        program->addShader(vs);
        program->addShader(fs);
        if (!program->link())
            qWarning().noquote() << "ERROR!!! shader program does not link:" << frag << vert << "\n" << program->log();
    }
    insertProgram(m_key, program);
}

GLProg::~GLProg() = default;

// Looks the program up afresh each time and does not return null. The cache keeps ownership, so
// callers must not delete the result, and they test isLinked() before relying on it.
QOpenGLShaderProgram* GLProg::program() const
{
    {
        Caches& c = caches();
        QMutexLocker lock(&c.mutex);
        auto it = c.programs.constFind(m_key);
        if (it != c.programs.constEnd())
            return it.value();
    }
    // The context's entries were cleared after this handle was built.
    static QOpenGLShaderProgram s_unlinked;
    return &s_unlinked;
}

// Keeps a pointer to out, which must therefore stay alive until renderOutFbo() releases it. The
// output is bound and the viewport set even when the program has failed; only the program binding
// is skipped then.
void GLProg::bindProgramOutFbo(TSFbo& out)
{
    m_outFbo = &out;
    out.bind();
    QOpenGLFunctions_3_3_Core* f = funcs();
    const QSize size = out.size();
    if (f)
        f->glViewport(0, 0, size.width(), size.height());
    QOpenGLShaderProgram* p = program();
    if (p->isLinked())
        p->bind();
}

// With a failed program nothing is drawn, but the output is still released. If releaseOutput is
// false, the output stays remembered and a later call can release it.
void GLProg::renderOutFbo(bool releaseOutput, bool releaseProgram)
{
    QOpenGLShaderProgram* p = program();
    if (p->isLinked())
        GLVertices::stdRect().draw();
    if (releaseOutput && m_outFbo) {
        m_outFbo->release();
        m_outFbo = nullptr;
    }
    if (releaseProgram && p->isLinked())
        p->release();
}

void GLProg::setTexture(uint target, const char* name, uint textureId, int unit, uint wrap, uint filter,
                        float* borderColor)
{
    QOpenGLFunctions_3_3_Core* f = funcs();
    if (!f)
        return;
    // The parameter calls below act on whatever is bound to the active unit, so unit and texture
    // come first.
    f->glActiveTexture(GL_TEXTURE0 + unit);
    f->glBindTexture(target, textureId);
    f->glTexParameteri(target, GL_TEXTURE_WRAP_S, int(wrap));
    // A 1D texture has only the S axis, and R exists only for 3D; array layers are picked by index
    // and do not wrap.
    if (target != GL_TEXTURE_1D)
        f->glTexParameteri(target, GL_TEXTURE_WRAP_T, int(wrap));
    if (target == GL_TEXTURE_3D)
        f->glTexParameteri(target, GL_TEXTURE_WRAP_R, int(wrap));
    // One value serves both filters, and magnification accepts only GL_NEAREST and GL_LINEAR, so
    // mipmap filters cannot be passed. Filter and wrap are stored in the texture itself and stay
    // after the pass, which is why they are set at every binding.
    f->glTexParameteri(target, GL_TEXTURE_MIN_FILTER, int(filter));
    f->glTexParameteri(target, GL_TEXTURE_MAG_FILTER, int(filter));
    if (borderColor)
        f->glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, borderColor);
    if (textureId != 0)
        f->glActiveTexture(GL_TEXTURE0);
    QOpenGLShaderProgram* p = program();
    // Stores the unit number, not the texture id, in the sampler, and needs the program to be
    // bound already.
    if (p->isLinked())
        p->setUniformValue(name, unit);
}

void GLProg::setTexture2D(const char* name, uint textureId, int unit, uint wrap, uint filter, float* borderColor)
{
    setTexture(GL_TEXTURE_2D, name, textureId, unit, wrap, filter, borderColor);
}

void GLProg::setTexture1D(const char* name, uint textureId, int unit, uint wrap, uint filter, float* borderColor)
{
    setTexture(GL_TEXTURE_1D, name, textureId, unit, wrap, filter, borderColor);
}

void GLProg::setTexture2DArray(const char* name, uint textureId, int unit, uint wrap, uint filter,
                               float* borderColor)
{
    setTexture(GL_TEXTURE_2D_ARRAY, name, textureId, unit, wrap, filter, borderColor);
}

void GLProg::setTexture3D(const char* name, uint textureId, int unit, uint wrap, uint filter, float* borderColor)
{
    setTexture(GL_TEXTURE_3D, name, textureId, unit, wrap, filter, borderColor);
}

// Negative units are skipped, so callers can pass fewer than four. The 1D, 2D and 3D bindings of a
// unit are independent and are cleared one by one.
void GLProg::unbindTexture(int u0, int u1, int u2, int u3)
{
    QOpenGLFunctions_3_3_Core* f = funcs();
    if (!f)
        return;
    for (int u : {u0, u1, u2, u3}) {
        if (u < 0)
            continue;
        f->glActiveTexture(GL_TEXTURE0 + u);
        f->glBindTexture(GL_TEXTURE_1D, 0);
        f->glBindTexture(GL_TEXTURE_2D, 0);
        f->glBindTexture(GL_TEXTURE_3D, 0);
    }
    f->glActiveTexture(GL_TEXTURE0);
}

// Null when no context is current, hence the checks in the callers. The context owns the returned
// object.
QOpenGLFunctions_3_3_Core* GLProg::funcs()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx)
        return nullptr;
    return ctx->versionFunctions<QOpenGLFunctions_3_3_Core>();
}

void GLProg::enableGlBlending(uint equation, uint srcFactor, uint dstFactor)
{
    QOpenGLFunctions_3_3_Core* f = funcs();
    if (!f)
        return;
    f->glEnable(GL_BLEND);
    f->glBlendFunc(srcFactor, dstFactor);
    f->glBlendEquation(equation);
}

void GLProg::disableGlBlending()
{
    if (QOpenGLFunctions_3_3_Core* f = funcs())
        f->glDisable(GL_BLEND);
}

// The saved state goes on this thread's stack, so pushes can nest; each needs its pop on the same
// thread with the same context current.
void GLProg::pushBlending()
{
    QOpenGLFunctions_3_3_Core* f = funcs();
    if (!f)
        return;
    BlendModeData d;
    f->glGetBooleanv(GL_BLEND, &d.enabled);
    f->glGetIntegerv(GL_BLEND_EQUATION_RGB, &d.equation);
    f->glGetIntegerv(GL_BLEND_SRC_ALPHA, &d.srcFactor);
    f->glGetIntegerv(GL_BLEND_DST_ALPHA, &d.dstFactor);
    t_blendModeStack.push(d);
}

void GLProg::popBlending()
{
    QOpenGLFunctions_3_3_Core* f = funcs();
    // Unpaired pops keep the current state rather than fail.
    if (!f || t_blendModeStack.isEmpty())
        return;
    const BlendModeData d = t_blendModeStack.pop();
    if (d.enabled)
        f->glEnable(GL_BLEND);
    else
        f->glDisable(GL_BLEND);
    f->glBlendEquation(GLenum(d.equation));
    f->glBlendFunc(GLenum(d.srcFactor), GLenum(d.dstFactor));
}

// Waits for earlier GPU work first, so that the time taken by yieldLoop() covers only the loop's
// first iteration.
void GLProg::yieldLoopBegin()
{
    if (QOpenGLFunctions_3_3_Core* f = funcs())
        f->glFinish();
    t_yieldLimit = 0;
    t_yieldCounter = 0;
    t_yieldTimer.start();
}

// Paces a loop of GPU work so that it waits for the GPU about every 0.2 s instead of at each
// iteration. The first call after yieldLoopBegin() measures one iteration and derives the limit
// from it; later calls only count until the limit is passed. Without yieldLoopBegin() the limit is
// 0 and each call waits.
void GLProg::yieldLoop()
{
    QOpenGLFunctions_3_3_Core* f = funcs();
    if (t_yieldTimer.isValid()) {
        if (f)
            f->glFinish();
        const float t = float(t_yieldTimer.elapsed());
        t_yieldTimer.invalidate();
        // An iteration of 10 ms gives 0.2 / 0.01001, cut to 19, so every 20th call waits; one of
        // 300 ms gives 0, so each call waits. The small term prevents a division by zero when less
        // than a millisecond was measured.
        t_yieldLimit = int(0.2f / (t / 1000.0f + 1e-5f));
        t_yieldCounter = 0;
        QThread::yieldCurrentThread();
        return;
    }
    t_yieldCounter += 1;
    if (t_yieldCounter > t_yieldLimit) {
        if (f)
            f->glFinish();
        QThread::yieldCurrentThread();
        t_yieldCounter = 0;
    }
}

void GLProg::yieldLoopEnd()
{
    // Waits only if more than half a batch is outstanding: with a limit of 19 that means 10 or
    // more calls since the last wait.
    if (t_yieldCounter > t_yieldLimit / 2) {
        if (QOpenGLFunctions_3_3_Core* f = funcs())
            f->glFinish();
        QThread::yieldCurrentThread();
    }
    t_yieldLimit = 0;
    t_yieldCounter = 0;
}

void GLProg::yield(uint, uint)
{
    if (QOpenGLFunctions_3_3_Core* f = funcs())
        f->glFinish();
    QThread::yieldCurrentThread();
}

// Empties the program and shader caches for all contexts, not just the current one; the quads
// stay. Pointers obtained from program() are invalid afterwards, and existing GLProg handles get
// the unlinked program and draw nothing. A newly constructed GLProg compiles again.
void GLProg::clearCache()
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    qDeleteAll(c.programs);
    c.programs.clear();
    qDeleteAll(c.vertexShaders);
    c.vertexShaders.clear();
    qDeleteAll(c.fragmentShaders);
    c.fragmentShaders.clear();
}

// ---------------------------------------------------------------------------

GLVertices::GLVertices()
    : m_suffix(GLProg::contextSuffix())
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    // A missing key starts at 0. The suffix is remembered in the object, so the destructor lowers
    // the same count whichever context is current then.
    c.quadUsers[m_suffix] += 1;
}

GLVertices::~GLVertices()
{
    if (m_vao) {
        m_vao->destroy();
        delete m_vao;
    }
    if (m_buffer) {
        m_buffer->destroy();
        delete m_buffer;
    }
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    auto it = c.quadUsers.find(m_suffix);
    // No count means that forgetContext() has already removed this context's entries.
    if (it == c.quadUsers.end())
        return;
    if (--it.value() <= 0) {
        // The entries are removed before the delete, so the nested destructor finds no count and
        // stops. Comparing with this keeps the quad from deleting itself a second time from its
        // own destructor.
        GLVertices* quad = c.quads.value(m_suffix, nullptr);
        c.quads.remove(m_suffix);
        c.quadUsers.remove(m_suffix);
        if (quad && quad != this)
            delete quad;
    }
}

void GLVertices::setup(QOpenGLShaderProgram* program, const float* xyz, int count, uint mode)
{
    m_mode = mode;
    // The quad is built lazily inside the first draw of a pass: that pass's
    // program must still be current afterwards.
    GLint previous = 0;
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
        f->glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    // A program that is missing or not linked is not bound, and then there is nothing to restore
    // at the end.
    const bool bound = program && program->isLinked() && program->bind();
    m_buffer = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
    m_buffer->create();
    m_buffer->bind();
    m_buffer->setUsagePattern(QOpenGLBuffer::StaticDraw);
    m_count = count;
    // Copies the vertices into the buffer, so xyz may be freed after setup(); four vertices take 4
    // * 3 * 4 = 48 bytes.
    m_buffer->allocate(xyz, count * 3 * int(sizeof(float)));
    m_vao = new QOpenGLVertexArrayObject;
    m_vao->create();
    m_vao->bind();
    // The layout is fixed (location 0, three floats), so it does not depend on
    // the program having linked.
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs()) {
        f->glEnableVertexAttribArray(0);
        // The vertex array records the buffer bound at this moment, so m_buffer has to stay bound
        // until here. Stride 0 means tightly packed positions.
        f->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    m_vao->release();
    m_buffer->release();
    if (bound) {
        if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
            f->glUseProgram(GLuint(previous));
    }
}

void GLVertices::setup(const float* xyz, int count, uint mode)
{
    GLProg prog(QStringLiteral(":/corvane/glshaders/copy.frag"), QStringLiteral(":/corvane/glshaders/default.vert"));
    setup(prog.program(), xyz, count, mode);
}

// Flattens the points to x, y, z triples. The local vector is enough because setup() uploads its
// contents before returning.
void GLVertices::setup(QList<QVector3D> points, uint mode)
{
    std::vector<float> xyz;
    xyz.reserve(size_t(points.size()) * 3);
    for (const QVector3D& p : points) {
        xyz.push_back(p.x());
        xyz.push_back(p.y());
        xyz.push_back(p.z());
    }
    setup(xyz.data(), points.size(), mode);
}

void GLVertices::bind()
{
    if (m_vao)
        m_vao->bind();
}

void GLVertices::release()
{
    if (m_vao)
        m_vao->release();
}

// Does nothing before setup(). The vertex array brings its buffer and layout along, but the caller
// must have its program bound.
void GLVertices::draw()
{
    if (!m_vao)
        return;
    m_vao->bind();
    if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
        f->glDrawArrays(m_mode, 0, m_count);
    m_vao->release();
}

// Returns the current context's quad, building it on the first call. Vertex array objects are not
// shared between contexts, so each context needs its own. The cache owns the quad, and callers
// must not delete it.
GLVertices& GLVertices::stdRect()
{
    const QString suffix = GLProg::contextSuffix();
    Caches& c = caches();
    {
        QMutexLocker lock(&c.mutex);
        auto it = c.quads.constFind(suffix);
        if (it != c.quads.constEnd())
            return *it.value();
    }
    GLProg prog(QStringLiteral(":/corvane/glshaders/copy.frag"), QStringLiteral(":/corvane/glshaders/default.vert"));
    auto* quad = new GLVertices;
    quad->setup(prog.program(), kQuad, 4, GL_TRIANGLE_STRIP);
    QMutexLocker lock(&c.mutex);
    c.quads.insert(suffix, quad);
    return *quad;
}
