// X11 and GLX stand in for the Windows window class, WGL and MessageBoxA.
#include "platform/probeplatform.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pravik::platform {

namespace {

// Xlib's default handler ends the process with status 1, which an installer
// would misread; a failed request only means the probe finds no usable context.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Always returns at least one line: "a\nb" gives two, an empty text gives one empty line, and a
// trailing newline adds an empty last line.
std::vector<std::string> splitLines(const char* text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    lines.push_back(line);
    return lines;
}

// A small modal box: the caption as title, the text, one OK button. Closes on
// OK, Return, Escape, space or the window manager's close request.
void runDialog(Display* dpy, const char* caption, const char* text)
{
    const int screen = DefaultScreen(dpy);
    // The font may be missing. Fixed estimates then replace its metrics, and the text is drawn in
    // the GC's default font.
    XFontStruct* font = XLoadQueryFont(dpy, "fixed");
    const std::vector<std::string> lines = splitLines(text);

    const int pad = 20;
    const int lineHeight = font ? font->ascent + font->descent + 4 : 16;
    int textWidth = 200;
    if (font)
        for (const std::string& l : lines)
            textWidth = std::max(textWidth, XTextWidth(font, l.c_str(), int(l.size())));
    const int buttonW = 80, buttonH = 26;
    const int width = textWidth + 2 * pad;
    // Without a font, two lines give 20 + 32 + 20 + 26 + 20 = 118 high and 240 wide, which puts
    // the button at (80, 72).
    const int height = pad + int(lines.size()) * lineHeight + pad + buttonH + pad;
    const int buttonX = (width - buttonW) / 2, buttonY = height - pad - buttonH;
    // A box larger than the screen starts at the edge, so its top left corner stays visible.
    const int x = std::max(0, (DisplayWidth(dpy, screen) - width) / 2);
    const int y = std::max(0, (DisplayHeight(dpy, screen) - height) / 2);

    const unsigned long black = BlackPixel(dpy, screen), white = WhitePixel(dpy, screen);
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, unsigned(width), unsigned(height), 1,
                                     black, white);
    XStoreName(dpy, win, caption);
    // Asking for this protocol turns the window manager's close request into a ClientMessage the
    // loop can handle; otherwise the manager may cut the whole connection.
    Atom wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, win, &wmDelete, 1);
    Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom dialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(dpy, win, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
    // Equal minimum and maximum sizes ask for a fixed size, since the layout is computed only
    // once.
    XSizeHints* hints = XAllocSizeHints();
    if (hints) {
        hints->flags = PPosition | PMinSize | PMaxSize;
        hints->x = x;
        hints->y = y;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        XSetWMNormalHints(dpy, win, hints);
        XFree(hints);
    }
    // Events are selected before the window is mapped, or the first Expose could be missed and the
    // box stay blank.
    XSelectInput(dpy, win, ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);

    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XSetForeground(dpy, gc, black);
    if (font)
        XSetFont(dpy, gc, font->fid);
    XMapRaised(dpy, win);

    auto draw = [&] {
        XClearWindow(dpy, win);
        int baseline = pad + (font ? font->ascent : 12);
        for (const std::string& l : lines) {
            XDrawString(dpy, win, gc, pad, baseline, l.c_str(), int(l.size()));
            baseline += lineHeight;
        }
        XDrawRectangle(dpy, win, gc, buttonX, buttonY, buttonW, buttonH);
        const char* ok = "OK";
        const int okW = font ? XTextWidth(font, ok, 2) : 12;
        // XDrawString takes the baseline, not the top: with ascent 11 and descent 2 the text sits
        // (26 + 9) / 2 = 17 pixels below the button's top.
        const int okY = buttonY + (buttonH + (font ? font->ascent - font->descent : 10)) / 2;
        XDrawString(dpy, win, gc, buttonX + (buttonW - okW) / 2, okY, ok, 2);
        XFlush(dpy);
    };
    auto onButton = [&](int px, int py) {
        return px >= buttonX && px < buttonX + buttonW && py >= buttonY && py < buttonY + buttonH;
    };

    // As with ordinary buttons, OK needs both press and release of the left button inside it;
    // dragging off before release cancels.
    bool pressedOnButton = false;
    for (bool done = false; !done;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        switch (ev.type) {
        case Expose:
            // Exposes come in series; count is 0 on the last one, so the box is redrawn once per
            // series.
            if (ev.xexpose.count == 0)
                draw();
            break;
        case KeyPress: {
            // Index 0 is the unshifted symbol, so held modifiers make no difference.
            const KeySym key = XLookupKeysym(&ev.xkey, 0);
            if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space)
                done = true;
            break;
        }
        case ButtonPress:
            pressedOnButton = ev.xbutton.button == Button1 && onButton(ev.xbutton.x, ev.xbutton.y);
            break;
        case ButtonRelease:
            if (pressedOnButton && ev.xbutton.button == Button1 && onButton(ev.xbutton.x, ev.xbutton.y))
                done = true;
            pressedOnButton = false;
            break;
        case ClientMessage:
            if (Atom(ev.xclient.data.l[0]) == wmDelete)
                done = true;
            break;
        // If the window is already gone, the XDestroyWindow below fails and ignoreXError swallows
        // the error.
        case DestroyNotify:
            done = true;
            break;
        default:
            break;
        }
    }
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, win);
    if (font)
        XFreeFont(dpy, font);
    // Waits until the server has handled the destruction, so the box is gone when the call
    // returns.
    XSync(dpy, False);
}

}

// Each handle stays null or 0 until it is created, which lets the destructor clean up after a
// readVersion that stopped halfway.
struct ProbeWindow::Impl
{
    Display* dpy = nullptr;
    Window win = 0;
    Colormap cmap = 0;
    GLXContext ctx = nullptr;
};

ProbeWindow::ProbeWindow() : d(new Impl) {}

// Releases in reverse order of creation. The context is made non-current first, because GLX puts
// off destroying a current one, and the display goes last because every other call needs it.
ProbeWindow::~ProbeWindow()
{
    if (d->dpy) {
        if (d->ctx) {
            glXMakeCurrent(d->dpy, None, nullptr);
            glXDestroyContext(d->dpy, d->ctx);
        }
        if (d->win)
            XDestroyWindow(d->dpy, d->win);
        if (d->cmap)
            XFreeColormap(d->dpy, d->cmap);
        XCloseDisplay(d->dpy);
    }
}

bool ProbeWindow::open()
{
    // The handler is process-wide and must be in place before any request that may fail.
    XSetErrorHandler(ignoreXError);
    d->dpy = XOpenDisplay(nullptr);
    return d->dpy != nullptr;
}

bool ProbeWindow::readVersion(std::string* version)
{
    if (!d->dpy)
        return false;
    Display* dpy = d->dpy;
    const int screen = DefaultScreen(dpy);
    // The pixel format the probe has always asked for: double-buffered RGBA
    // with 24 depth and 8 stencil bits. Any GL visual will do if that is missing.
    int wanted[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                    GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, None};
    int minimal[] = {GLX_RGBA, None};
    XVisualInfo* vi = glXChooseVisual(dpy, screen, wanted);
    if (!vi)
        vi = glXChooseVisual(dpy, screen, minimal);
    if (!vi)
        return false;

    Window root = RootWindow(dpy, vi->screen);
    // The chosen visual may differ from the root window's. The new window then needs its own
    // colormap and an explicit border pixel, since inheriting them would fail with BadMatch.
    d->cmap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    XSetWindowAttributes swa;
    std::memset(&swa, 0, sizeof swa);
    swa.colormap = d->cmap;
    swa.border_pixel = 0;
    swa.background_pixel = 0;
    d->win = XCreateWindow(dpy, root, 0, 0, 640, 480, 0, vi->depth, InputOutput, vi->visual,
                           CWColormap | CWBorderPixel | CWBackPixel, &swa);
    XStoreName(dpy, d->win, "openglversioncheck");
    XMapWindow(dpy, d->win);
    d->ctx = glXCreateContext(dpy, vi, nullptr, True);
    XFree(vi);
    // Xlib reports errors late; the round trip brings those from the creation requests in here,
    // before the context is used.
    XSync(dpy, False);
    if (!d->ctx || !glXMakeCurrent(dpy, d->win, d->ctx))
        return false;
    // The string belongs to the GL implementation, so the caller gets a copy that outlives the
    // context.
    const GLubyte* text = glGetString(GL_VERSION);
    if (!text)
        return false;
    *version = reinterpret_cast<const char*>(text);
    return true;
}

void ProbeWindow::showMessage(const char* caption, const char* text)
{
    // Written before the dialog, so the message is on record even when no box is shown.
    std::fprintf(stderr, "%s\n%s\n", caption, text);
    std::fflush(stderr);
    const char* quiet = std::getenv("PRAVIK_NO_DIALOG");
    // A variable that is set but empty does not suppress the dialog.
    if (quiet && *quiet)
        return;
    // Needs only the display, so it also works after readVersion has failed.
    if (d->dpy)
        runDialog(d->dpy, caption, text);
}

}
