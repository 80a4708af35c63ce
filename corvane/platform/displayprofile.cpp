/*
 * Reads the ICC profile bytes that a colour-managed desktop has published on the X root window. A
 * window is first mapped to its screen's index, the index to a property name, and the property is
 * then fetched over a connection opened and closed within the call.
 */
#include "platform/displayprofile.h"
#include <QtCore/QDebug>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
// Profiles are a few KB; a property far beyond this is not a profile.
constexpr long kMaxProfileBytes = 64L << 20;
}

QString DisplayProfile::propertyName(int screenNumber)
{
    return screenNumber <= 0 ? QStringLiteral("_ICC_PROFILE") : QStringLiteral("_ICC_PROFILE_%1").arg(screenNumber);
}

QByteArray DisplayProfile::iccForScreen(int screenNumber)
{
    // Our own short-lived connection: this runs at start and on screen changes
    // only, and needs nothing from Qt's private X11 integration.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        qDebug() << "DisplayProfile: no X display, using sRGB";
        return QByteArray();
    }
    QByteArray out;
    const QByteArray name = propertyName(screenNumber).toLatin1();
    // True asks for an existing atom only: the result is None when nobody has used the name, and
    // the lookup leaves no new atom on the server.
    const Atom atom = XInternAtom(dpy, name.constData(), True);
    if (atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, hence the division by 4. False leaves the
        // property in place for other readers.
        const int rc = XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, kMaxProfileBytes / 4, False,
                                          AnyPropertyType, &type, &format, &items, &after, &data);
        // Only a complete property (nothing left after the part read) made of 8-bit items counts
        // as a profile. A missing property also returns Success, but with no items, and so passes
        // without a warning.
        if (rc == Success && data && format == 8 && after == 0 && items > 0)
            out = QByteArray(reinterpret_cast<const char*>(data), int(items));
        else if (rc == Success && data && items > 0)
            qWarning() << "WARNING!!! DisplayProfile: ignoring" << name << "of format" << format;
        if (data)
            XFree(data);
    }
    XCloseDisplay(dpy);
    return out;
}

QByteArray DisplayProfile::iccForWindow(const QWindow* window)
{
    int index = 0;
    // indexOf() gives -1 for a screen that is not in the list; qMax turns that into the first
    // screen.
    if (window && window->screen())
        index = qMax(0, QGuiApplication::screens().indexOf(window->screen()));
    return iccForScreen(index);
}
