#include "widgets/tpopupmenu.h"
#include <QtGui/QCursor>
#include <QtGui/QIcon>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

TPopupMenu::TPopupMenu(QObject* parent) : QObject(parent)
{
    // Long lists scroll instead of running off the screen.
    m_menu.setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; } "));
    connect(&m_menu, &QMenu::hovered, this, &TPopupMenu::doHovered);
    connect(&m_menu, &MyMenu::hidden, this, &TPopupMenu::doHidden);
    connect(&m_menu, &QMenu::aboutToHide, this, &TPopupMenu::doAboutHide);
    connect(&m_menu, &QMenu::triggered, this, &TPopupMenu::doTriggered);
    connect(&m_menu, &MyMenu::keyPressDone, this, &TPopupMenu::doKeyPressDone);
}

QString TPopupMenu::textAt(int index) const
{
    const QList<QAction*> actions = m_menu.actions();
    return index >= 0 && index < actions.size() ? actions.at(index)->text() : QString();
}

void TPopupMenu::setSelections(QStringList selections)
{
    if (selections == m_selections)
        return;
    m_selections = selections;
    m_menu.clear();
    for (const QString& item : selections) {
        if (item.isEmpty() || item == QLatin1String("|")) {
            m_menu.addSeparator();
        } else {
            QAction* action = m_menu.addAction(item);
            action->setCheckable(true);
        }
    }
    // A new list has no choice yet; listeners of the change read the reset
    // indexes, not ones that pointed into the old list.
    m_hoveredIndex = -1;
    m_checkedIndex = -1;
    m_openingIndex = -1;
    emit selectionsChanged(selections);
}

void TPopupMenu::setCheckedIndex(int checkedIndex)
{
    if (checkedIndex == m_checkedIndex)
        return;
    m_checkedIndex = checkedIndex;
    showChecked();
    emit checkedIndexChanged(checkedIndex);
    emit checkedItemChanged(textAt(checkedIndex));
}

void TPopupMenu::setCheckedItem(QString checkedItem)
{
    setCheckedIndex(m_selections.indexOf(checkedItem));
}

void TPopupMenu::setIcon(QString item, QString iconSource)
{
    const int index = m_selections.indexOf(item);
    const QList<QAction*> actions = m_menu.actions();
    if (index < 0 || index >= actions.size())
        return;
    // "qrc:///path" names the resource ":/path".
    actions.at(index)->setIcon(QIcon(QLatin1Char(':') + iconSource.mid(7)));
}

void TPopupMenu::popup()
{
    openAt(QCursor::pos());
}

void TPopupMenu::popup(QQuickItem* control)
{
    if (!control || !control->window()) {
        popup();
        return;
    }
    openAt(control->mapToGlobal(QPointF(0, control->height())).toPoint());
}

void TPopupMenu::openAt(const QPoint& position)
{
    m_openingIndex = m_checkedIndex;
    m_handled = false;
    m_closedByKey = false;
    m_menu.popup(position);
    m_menu.grabMouse();
}

void TPopupMenu::doHovered(QAction* action)
{
    if (m_menu.isHidden())
        return;
    const int index = m_menu.actions().indexOf(action);
    if (index == m_hoveredIndex)
        return;
    m_hoveredIndex = index;
    emit hovered(action->text(), index);
}

void TPopupMenu::doTriggered(QAction* action)
{
    if (!action->isCheckable())
        return;
    m_hoveredIndex = m_menu.actions().indexOf(action);
    setCheckedIndex(m_hoveredIndex);
    // Triggering toggled the action itself; choosing the checked item again
    // must not clear its mark.
    showChecked();
    // A press inside has accepted already; an item chosen from the keyboard
    // is accepted here, as a click would.
    if (m_handled)
        return;
    m_handled = true;
    emit accepted(checkedItem(), m_checkedIndex);
}

void TPopupMenu::doKeyPressDone()
{
    // The key closed the menu without choosing an item (Escape).
    if (m_closedByKey && !m_handled)
        reject();
    m_closedByKey = false;
}

void TPopupMenu::reject()
{
    m_handled = true;
    emit rejected(textAt(m_openingIndex), m_openingIndex);
}

void TPopupMenu::showChecked()
{
    const QList<QAction*> actions = m_menu.actions();
    for (int k = 0; k < m_selections.size() && k < actions.size(); ++k)
        actions.at(k)->setChecked(k == m_checkedIndex);
}

void TPopupMenu::doHidden(bool isIn)
{
    m_handled = true;
    m_menu.releaseMouse();
    m_menu.hide();
    if (isIn) {
        setCheckedIndex(m_hoveredIndex);
        emit accepted(checkedItem(), m_checkedIndex);
    } else {
        reject();
    }
}

void TPopupMenu::doAboutHide()
{
    if (m_handled)
        return;
    // Return closes the menu before the item it chose is triggered: the end
    // of the key press decides.
    if (m_menu.handlingKey()) {
        m_closedByKey = true;
        return;
    }
    reject();
}
