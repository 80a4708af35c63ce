#pragma once
#include <QtWidgets/QMenu>

// A menu that tells, on each mouse press, whether the press landed inside it,
// and when it has finished with a key press (a key that closes it, Escape or
// Return, closes it inside the press, before the choice it makes is known).
// Threads: GUI thread.
class MyMenu : public QMenu
{
    Q_OBJECT
public:
    using QMenu::QMenu;

    // Whether a key press is being handled right now.
    bool handlingKey() const { return m_handlingKey; }

signals:
    void hidden(bool isIn);
    void keyPressDone();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_handlingKey = false;
};
