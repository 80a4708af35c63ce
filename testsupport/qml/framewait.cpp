#include "qml/framewait.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <atomic>
#include <memory>

bool vltest::FrameWait::waitForFrame(QQuickItem* item, int timeout)
{
    QQuickWindow* window = item ? item->window() : nullptr;
    if (!window)
        return false;
    // The slot runs on the thread that swaps (the render thread or this one);
    // the connection keeps its copy of the counter until it is gone.
    auto frames = std::make_shared<std::atomic<int>>(0);
    const QMetaObject::Connection swapped =
        QObject::connect(window, &QQuickWindow::frameSwapped, [frames] { frames->fetch_add(1); });
    const QDeadlineTimer deadline(timeout);
    while (frames->load() == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    QObject::disconnect(swapped);
    return frames->load() > 0;
}
