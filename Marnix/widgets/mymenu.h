#pragma once
#include <QtWidgets/QMenu>

// A menu that tells, on each mouse press, whether the press landed inside it.
// Threads: GUI thread.
class MyMenu : public QMenu
{
    Q_OBJECT
public:
    using QMenu::QMenu;

signals:
    void hidden(bool isIn);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
