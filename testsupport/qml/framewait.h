#pragma once
#include <QObject>

class QQuickItem;

namespace vltest {
// What QML tests call instead of TestCase.waitForRendering. Qt 5.15's version
// counts frames with a QSignalSpy on the window's frameSwapped; under the
// threaded render loop the render thread appends to that spy while the test
// thread destroys it, which now and then ends the program (a double free, a
// std::bad_alloc, a segmentation fault). Here the count lives as long as the
// connection that writes it.
class FrameWait : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // True once the item's window has swapped a frame, false when none came
    // within timeout ms (or the item is in no window), as waitForRendering.
    Q_INVOKABLE bool waitForFrame(QQuickItem* item, int timeout = 5000);
};
}
