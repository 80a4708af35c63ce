#pragma once
#include <QtCore/QObject>

class QWidget;

// Keeps the program's tool tips inside the window they explain, and for
// what the user pointed at. The buttons of the interface show the
// platform's tool tip, which Qt places below and right of the pointer and
// keeps only within the screen: near the window's right or bottom edge a tip
// hangs out of the window. Installed on the application, this filter moves
// each tip that is shown or moved into the window under the pointer, to the
// pointer's left or above it as Qt does at the screen's edge. A tip comes
// only after the pointer has moved since the last click: a control that a
// click brought under the resting pointer (a panel that slid in) shows none,
// so no tip covers the controls beside it before the user points anywhere.
// Threads: GUI thread only.
class ToolTipPlacement : public QObject
{
public:
    using QObject::QObject;

    // Moves the tip so that it lies inside the window it points into.
    static void keepInsideWindow(QWidget* tip);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The pointer moved over a window of the program since the last press.
    bool m_pointerMoved = false;
};
