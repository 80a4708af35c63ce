#pragma once
#include "widgets/mymenu.h"
#include <QtCore/QObject>
#include <QtCore/QStringList>

class QAction;
class QQuickItem;

// A native menu of text choices, opened under the control that asks for it
// (or at the mouse pointer when no control is named). Item i of
// selections is action i of the menu; "" and "|" are separators that keep
// their index. A choice is accepted whether it is made with the mouse or the
// keyboard (arrows and Return); a close without a choice (Escape, a press
// outside) is rejected. Needs a widgets application.
// Threads: GUI thread.
class TPopupMenu : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList selections READ selections WRITE setSelections NOTIFY selectionsChanged)
    Q_PROPERTY(QString checkedItem READ checkedItem WRITE setCheckedItem NOTIFY checkedItemChanged)
    Q_PROPERTY(int checkedIndex READ checkedIndex WRITE setCheckedIndex NOTIFY checkedIndexChanged)
public:
    explicit TPopupMenu(QObject* parent = nullptr);

    QStringList selections() const { return m_selections; }
    QString checkedItem() const { return textAt(m_checkedIndex); }
    int checkedIndex() const { return m_checkedIndex; }

public slots:
    void popup();
    // Opens the menu under `control`, left-aligned with it, wherever the
    // pointer rests: a menu opened from the keyboard shows at its control.
    void popup(QQuickItem* control);
    void setSelections(QStringList selections);
    void doAboutHide();
    void setCheckedItem(QString checkedItem);
    void setCheckedIndex(int checkedIndex);
    void setIcon(QString item, QString iconSource);

signals:
    void selectionsChanged(QStringList selections);
    void checkedItemChanged(QString checkedItem);
    void checkedIndexChanged(int checkedIndex);
    void hovered(QString value, int index);
    void accepted(QString value, int index);
    void rejected(QString value, int index);

private slots:
    void doHovered(QAction* action);
    void doHidden(bool isIn);
    void doTriggered(QAction* action);
    void doKeyPressDone();

private:
    // The text of action index, empty for none or an index past the menu.
    QString textAt(int index) const;
    // Action k carries the check mark exactly when k is the checked index.
    void showChecked();
    void reject();
    void openAt(const QPoint& position);

    MyMenu m_menu;
    bool m_handled = false;
    // The menu closed during a key press, which may still choose an item.
    bool m_closedByKey = false;
    QStringList m_selections;
    int m_hoveredIndex = -1;
    int m_checkedIndex = -1;
    int m_openingIndex = -1;
};
