#pragma once
#include <QtCore/QSize>
#include <QtGui/QOpenGLFunctions>
#include <atomic>

class QOpenGLFunctions_3_3_Core;

// Draws a texture through the working-to-display table over a checkerboard.
// The program, the quad, the table and the table's dirty flag are shared by
// every view: one rebuild serves all of them.
// Threads: everything but setSharedLutDirty runs on the scene graph's render
// thread with its context current (the one window that shows image views).
class TGLIVLutDrawer : protected QOpenGLFunctions
{
public:
    static constexpr int kLutSize = 32;

    TGLIVLutDrawer();
    ~TGLIVLutDrawer();

    // False when the context is not 3.3 core or the program did not build:
    // the reason was logged once and nothing is drawn.
    bool isValid() const;
    void draw(uint textureId, const QSize& target);

    void setLutDirty() { m_lutDirty = true; }
    // Any thread: the next texture of any view rebuilds the table.
    static void setSharedLutDirty() { s_lutDirty = true; }
    // Render thread, in synchronisation: true once per raise of the flag.
    static bool takeSharedLutDirty() { return s_lutDirty.exchange(false); }

private:
    void rebuildLut();
    static void logErrorOnce(const QString& reason);

    bool m_lutDirty = false;
    QOpenGLFunctions_3_3_Core* m_gl33 = nullptr;

    static std::atomic<bool> s_lutDirty;
};
