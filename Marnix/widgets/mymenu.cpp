/*
 * Adds signals around QMenu's own mouse and key handling.
 */
#include "widgets/mymenu.h"
#include <QtGui/QMouseEvent>

void MyMenu::mousePressEvent(QMouseEvent* event)
{
    // Sent before QMenu handles the press, which may close the menu.
    emit hidden(rect().contains(event->pos()));
    QMenu::mousePressEvent(event);
}

void MyMenu::keyPressEvent(QKeyEvent* event)
{
    m_handlingKey = true;
    QMenu::keyPressEvent(event);
    m_handlingKey = false;
    emit keyPressDone();
}
