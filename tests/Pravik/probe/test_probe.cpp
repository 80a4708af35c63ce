/*
 * Tests the decision whether a machine offers at least OpenGL 3.3, first on bare version strings,
 * then by running the probe program itself. For the runs, probeEnv prepares the child's
 * environment, runProbe starts the program and collects its exit code and error output, and the
 * tests judge the returned ProbeRun. The dialog test also opens an X connection of its own, to
 * find the message window and close it from outside.
 */
#include "Pravik/glversion.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <functional>

namespace {

// Looked for in the probe's error output and also as the title of its dialog window, so both
// places must carry this exact text.
const char* const kCaption = "OpenGL Requirement Not Met";
const char* const kText = "Your computer does not meet the minimum requirement of this program.\n"
                          "Installation will now exit.";

TEST(GlVersionCheck, ComparesMajorAndMinorNumbers)
{
    struct Case
    {
        const char* text;
        bool meets;
    };
    // "3.10" passes because its minor number is 10, above 3; read as a decimal fraction it would
    // fall below 3.3. The eleven-digit major number does not fit 32 bits and must be refused, not
    // wrapped.
    const Case cases[] = {
        {"3.3 (Compatibility Profile) Mesa 22.3.6", true}, // a byte order puts the blank below "3.3.0"
        {"4.5 (Core Profile) Mesa", true},
        {"3.3.0", true},
        {"3.3.0 NVIDIA 535.54.03", true},
        {"3.3", true},
        {"4.0", true},
        {"10.2", true}, // a byte order puts "1" below "3"
        {"3.10", true},
        {"3.2.1", false},
        {"3.2.9 Build 8.17", false},
        {"3.0 Mesa 22.3.6", false},
        {"2.1 Mesa 22.3.6", false},
        {"1.4", false},
        // No version number at the start: never a pass.
        {nullptr, false},
        {"", false},
        {"garbage", false},
        {"OpenGL ES 3.2 Mesa", false},
        {"3", false},
        {"3.", false},
        {".3", false},
        {"3.3x", false},
        {"4.a", false},
        {"99999999999.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pravik::meetsGlVersion(c.text, 3, 3), c.meets) << (c.text ? c.text : "(null)");
}

TEST(GlVersionCheck, ParsesLeadingNumbers)
{
    pravik::GlVersion v;
    ASSERT_TRUE(pravik::parseGlVersion("10.12.3 vendor", &v));
    EXPECT_EQ(v.major, 10);
    EXPECT_EQ(v.minor, 12);
    // The text holds no 7, so a parser that stored its 3 in spite of the leading "x" would show in
    // v.major.
    v = {7, 7};
    EXPECT_FALSE(pravik::parseGlVersion("x3.3", &v));
    EXPECT_EQ(v.major, 7) << "a failed parse leaves the result alone";
}

struct ProbeRun
{
    // Stays false when the program could not be started or was killed at the time limit. The tests
    // assert it first, because the default exitCode of 0 would otherwise read as a pass.
    bool finished = false;
    int exitCode = 0;
    QByteArray stderrText;
};

QProcessEnvironment probeEnv(const char* versionOverride, bool quiet)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values inherited from the tester's shell could change the reported version or suppress the
    // dialog, so both are removed before the requested ones are set.
    env.remove("MESA_GL_VERSION_OVERRIDE");
    env.remove("PRAVIK_NO_DIALOG");
    if (versionOverride)
        env.insert("MESA_GL_VERSION_OVERRIDE", versionOverride);
    if (quiet)
        env.insert("PRAVIK_NO_DIALOG", "1");
    return env;
}

// Runs the probe; while it runs, duringRun (when given) may act on it.
ProbeRun runProbe(const QProcessEnvironment& env, const std::function<void(QProcess&)>& duringRun = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PRAVIK_EXE), QStringList());
    ProbeRun r;
    if (!p.waitForStarted(10000))
        return r;
    if (duringRun)
        duringRun(p);
    r.finished = p.waitForFinished(20000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exitCode = p.exitCode();
    r.stderrText = p.readAllStandardError();
    return r;
}

// Exit code -1 as the parent sees it.
constexpr int kFailCode = 255;

TEST(PravikProbe, PassesOnTheSoftwareDriver)
{
    const ProbeRun r = runProbe(probeEnv(nullptr, true));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.stderrText.contains(kCaption)) << r.stderrText.constData();
}

TEST(PravikProbe, FailsWhenTheDriverIsBelow33)
{
    for (const char* version : {"3.2", "3.0", "2.1"}) {
        const ProbeRun r = runProbe(probeEnv(version, true));
        ASSERT_TRUE(r.finished) << version;
        EXPECT_EQ(r.exitCode, kFailCode) << version;
        EXPECT_TRUE(r.stderrText.contains(kCaption)) << version;
        EXPECT_TRUE(r.stderrText.contains(kText)) << version;
    }
}

TEST(PravikProbe, FailsSilentlyWithoutADisplay)
{
    QProcessEnvironment env = probeEnv(nullptr, true);
    // Replaces the display inherited through probeEnv with one that no server is expected to
    // serve. In quiet mode a driver that is too old still puts the caption in the error output, so
    // its absence here tells the two failures apart.
    env.insert("DISPLAY", ":65000");
    const ProbeRun r = runProbe(env);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, kFailCode);
    EXPECT_FALSE(r.stderrText.contains(kCaption));
}

Window findWindowNamed(Display* dpy, const char* name)
{
    // XQueryTree lists only the direct children of the root, so a dialog that a window manager has
    // moved into a frame is not found.
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(dpy, children[i], &title) && title) {
            if (qstrcmp(title, name) == 0)
                found = children[i];
            XFree(title);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// The dialog holds the probe until the user closes it, by key or by the
// window manager's close button.
TEST(PravikProbe, MessageDialogBlocksUntilClosed)
{
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    enum Close { ByReturnKey, ByCloseRequest };
    for (Close how : {ByReturnKey, ByCloseRequest}) {
        bool sawDialog = false, stillRunning = false;
        const ProbeRun r = runProbe(probeEnv("3.0", false), [&](QProcess& p) {
            Window win = 0;
            QElapsedTimer t;
            t.start();
            while (!win && t.elapsed() < 10000) {
                QThread::msleep(20);
                win = findWindowNamed(dpy, kCaption);
            }
            sawDialog = win != 0;
            if (!win)
                return;
            QThread::msleep(200);
            // QProcess updates its state only while it handles events or waits, so the short wait
            // is what notices a probe that has already ended.
            stillRunning = p.state() == QProcess::Running && !p.waitForFinished(100);
            XEvent ev{};
            if (how == ByReturnKey) {
                ev.xkey.type = KeyPress;
                ev.xkey.display = dpy;
                ev.xkey.window = win;
                ev.xkey.root = DefaultRootWindow(dpy);
                ev.xkey.same_screen = True;
                ev.xkey.keycode = XKeysymToKeycode(dpy, XK_Return);
                XSendEvent(dpy, win, True, KeyPressMask, &ev);
            } else {
                ev.xclient.type = ClientMessage;
                ev.xclient.window = win;
                ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
                ev.xclient.format = 32;
                ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
                ev.xclient.data.l[1] = CurrentTime;
                // With an empty event mask the X server delivers the event to the client that
                // created the window, as a window manager's close request is sent.
                XSendEvent(dpy, win, False, NoEventMask, &ev);
            }
            // Xlib buffers its requests. Unflushed, the event could stay on this side while
            // runProbe waits for a probe that never received it.
            XFlush(dpy);
        });
        EXPECT_TRUE(sawDialog) << how;
        EXPECT_TRUE(stillRunning) << how;
        ASSERT_TRUE(r.finished) << how;
        EXPECT_EQ(r.exitCode, kFailCode) << how;
    }
    XCloseDisplay(dpy);
}

}
