#pragma once
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <utility>

namespace KeyboardReturn {

// Runs a dialog window of its own (a file dialog, a message box) and hands
// the keyboard back to the window that had it: such dialogs have no owner
// among the interface's windows, so neither Qt nor every window manager (nor
// an X server without one) gives the focus back when they close, and the next
// keys would go nowhere. A menu's pop-up that asked for the dialog is gone by
// then: its window's owner takes the keys. Returns what the dialog returned.
template <typename Dialog>
auto run(Dialog&& dialog) -> decltype(dialog())
{
    QWindow* focused = QGuiApplication::focusWindow();
    while (focused && focused->transientParent())
        focused = focused->transientParent();
    const QPointer<QWindow> owner = focused;
    auto result = std::forward<Dialog>(dialog)();
    if (owner && owner->isVisible())
        owner->requestActivate();
    return result;
}

}
