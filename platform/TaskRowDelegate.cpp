// Stand-in for the form library's owner-draw event (OnDrawItem) of the list box.
#include "platform/TaskRowDelegate.h"

#include "mainwindow/Unit1.h"
#include "platform/ListBox.h"

#include <QPainter>

TTaskRowDelegate::TTaskRowDelegate(TForm1 *form, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_form(form)
{ }

void TTaskRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // The list marks its current row while it holds the keyboard focus.
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    painter->save();
    m_form->LstClassesDrawItem(painter, index.row(), option.rect, selected, focused);
    painter->restore();
}

QSize TTaskRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    const auto *list = qobject_cast<const TListBox *>(parent());
    return QSize(1, list ? list->ItemHeight() : 16);
}
