#pragma once
#include <QtCore/QObject>

class QWidget;

// Keeps the program's tool tips inside the window they explain. The buttons
// of the interface show the platform's tool tip, which Qt places below and
// right of the pointer and keeps only within the screen: near the window's
// right or bottom edge a tip hangs out of the window. Installed on the
// application, this filter moves each tip that is shown or moved into the
// window under the pointer, to the pointer's left or above it as Qt does at
// the screen's edge. Threads: GUI thread only.
class ToolTipPlacement : public QObject
{
public:
    using QObject::QObject;

    // Moves the tip so that it lies inside the window it points into.
    static void keepInsideWindow(QWidget* tip);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
