// Stand-in for the form library's owner-draw event (OnDrawItem) of the list box.
#pragma once

#include <QStyledItemDelegate>

class TForm1;

// Hands the painting of every visible row to the main window; rows have the list's fixed height.
class TTaskRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    TTaskRowDelegate(TForm1 *form, QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    TForm1 *m_form;
};
