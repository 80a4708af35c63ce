#include "widgets/mymenu.h"
#include <QtGui/QMouseEvent>

void MyMenu::mousePressEvent(QMouseEvent* event)
{
    emit hidden(rect().contains(event->pos()));
    QMenu::mousePressEvent(event);
}
