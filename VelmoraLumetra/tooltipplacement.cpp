#include "tooltipplacement.h"
#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>
#include <algorithm>

namespace {

// Qt places a tip this far right of and below the point it explains.
const QPoint kTipOffset(2, 16);

// The visible top-level window that holds the point, not a tip or a popup.
QWindow* windowAt(const QPoint& point)
{
    const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        const Qt::WindowType type = window->type();
        if (window->isVisible() && type != Qt::ToolTip && type != Qt::Popup && window->geometry().contains(point))
            return window;
    }
    return nullptr;
}

} // namespace

void ToolTipPlacement::keepInsideWindow(QWidget* tip)
{
    const QRect placed = tip->frameGeometry();
    const QPoint pointer = placed.topLeft() - kTipOffset;
    const QWindow* window = windowAt(pointer);
    if (!window)
        return;
    const QRect area = window->geometry();
    QPoint at = placed.topLeft();
    // As Qt does at the screen's edge: the tip goes to the pointer's left or above it.
    if (placed.right() > area.right())
        at.setX(pointer.x() - kTipOffset.x() - placed.width());
    if (placed.bottom() > area.bottom())
        at.setY(pointer.y() - 8 - placed.height());
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - placed.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - placed.height())));
    if (at != placed.topLeft())
        tip->move(at);
}

bool ToolTipPlacement::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched->isWindowType()) {
        if (type == QEvent::MouseMove)
            m_pointerMoved = true;
        else if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            m_pointerMoved = false;
    }
    if ((type == QEvent::Show || type == QEvent::Move) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->windowType() == Qt::ToolTip && widget->isVisible()) {
            if (type == QEvent::Show && !m_pointerMoved) {
                // The show event comes before the window is mapped: kept off
                // the screen it is never drawn, not even as an empty box, and
                // it goes as Qt ends a tip at once.
                widget->setAttribute(Qt::WA_DontShowOnScreen);
                QMetaObject::invokeMethod(widget, [widget] {
                    widget->close();
                    widget->deleteLater();
                }, Qt::QueuedConnection);
                return QObject::eventFilter(watched, event);
            }
            keepInsideWindow(widget);
        }
    }
    return QObject::eventFilter(watched, event);
}
