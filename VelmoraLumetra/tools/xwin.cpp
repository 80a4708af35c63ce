// vl_xwin: what the run script and the program's process tests need of the X
// server, without a window manager to ask.
//   vl_xwin list PID     one line per mapped top-level window of the process:
//                        "<id> <width> <height> <title>"
//   vl_xwin close PID    asks each of them to close, as a close button does
//                        (exit 1 when the process shows none)
//   vl_xwin shot FILE    writes the whole screen to FILE (PNG)
//   vl_xwin pixel ID X Y prints "<red> <green> <blue>" (0..255) of the window's
//                        pixel at X, Y (window coordinates)
#include <QtGui/QImage>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long pidOf(Display* d, Window w)
{
    Atom atom = XInternAtom(d, "_NET_WM_PID", True);
    if (atom == None)
        return -1;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data && count == 1 && format == 32)
        pid = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return pid;
}

std::string titleOf(Display* d, Window w)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success
        && data)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    return title;
}

struct Found
{
    Window id;
    int width, height;
    std::string title;
};

std::vector<Found> windowsOf(Display* d, long pid)
{
    std::vector<Found> found;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return found;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attr;
        if (XGetWindowAttributes(d, children[i], &attr) && attr.map_state == IsViewable && pidOf(d, children[i]) == pid)
            found.push_back({children[i], attr.width, attr.height, titleOf(d, children[i])});
    }
    if (children)
        XFree(children);
    return found;
}

void askToClose(Display* d, Window w)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
}

bool shot(Display* d, const char* file)
{
    const Window root = DefaultRootWindow(d);
    XWindowAttributes attr;
    XGetWindowAttributes(d, root, &attr);
    XImage* x = XGetImage(d, root, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    if (!x)
        return false;
    QImage image(attr.width, attr.height, QImage::Format_RGB32);
    for (int y = 0; y < attr.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int xx = 0; xx < attr.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            line[xx] = qRgb(int((p & x->red_mask) >> 16), int((p & x->green_mask) >> 8), int(p & x->blue_mask));
        }
    }
    XDestroyImage(x);
    return image.save(QString::fromLocal8Bit(file), "PNG");
}

bool pixel(Display* d, Window w, int x, int y)
{
    XWindowAttributes attr;
    if (!XGetWindowAttributes(d, w, &attr) || x < 0 || y < 0 || x >= attr.width || y >= attr.height)
        return false;
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long p = XGetPixel(image, 0, 0);
    std::printf("%lu %lu %lu\n", (p & image->red_mask) >> 16, (p & image->green_mask) >> 8, p & image->blue_mask);
    XDestroyImage(image);
    return true;
}

// A window's id as list prints it; 0 when the text is none.
Window windowId(const char* text)
{
    char* end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 0);
    return end && *end == '\0' ? Window(id) : Window(0);
}

} // namespace

int main(int argc, char** argv)
{
    const bool pixelAsked = argc == 5 && std::strcmp(argv[1], "pixel") == 0;
    if (argc != 3 && !pixelAsked) {
        std::fprintf(stderr, "usage: vl_xwin list|close PID | vl_xwin shot FILE.png | vl_xwin pixel ID X Y\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "vl_xwin: no X display\n");
        return 2;
    }
    int rc = 0;
    if (pixelAsked) {
        const Window w = windowId(argv[2]);
        // An id of no window is an X error, which would end the tool.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        rc = w && pixel(d, w, std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    } else if (std::strcmp(argv[1], "shot") == 0) {
        rc = shot(d, argv[2]) ? 0 : 1;
    } else {
        const std::vector<Found> windows = windowsOf(d, std::atol(argv[2]));
        if (std::strcmp(argv[1], "list") == 0) {
            for (const Found& w : windows)
                std::printf("%lu %d %d %s\n", w.id, w.width, w.height, w.title.c_str());
        } else if (std::strcmp(argv[1], "close") == 0) {
            for (const Found& w : windows)
                askToClose(d, w.id);
            rc = windows.empty() ? 1 : 0;
        } else {
            rc = 2;
        }
    }
    XCloseDisplay(d);
    return rc;
}
