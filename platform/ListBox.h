// Stand-in for the form library's owner-drawn list box (TListBox) and its rectangles (TRect).
#pragma once

#include <QListView>

#include <functional>
#include <vector>

// A rectangle as the list's handlers reason about it: Right and Bottom lie just past the last pixel.
struct TRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
};

// The task list: a multi-select list of fixed-height rows whose painting is left to the program.
//
// Presses reach the program's press handler after the list has handled them itself: a left press gives the list
// the focus, moves the current row and updates the extended selection first; a right or middle press changes
// neither focus, current row nor selection. The second press of a double click is handled by the list, then
// reaches the double-click handler, then the press handler.
class TListBox : public QListView
{
    Q_OBJECT

public:
    explicit TListBox(QWidget *parent = nullptr);

    std::function<void(Qt::MouseButton button, QPoint pos, bool doubleClick, Qt::KeyboardModifiers modifiers)>
        OnMouseDown;
    std::function<void(QPoint pos)> OnDblClick;

    int Count() const;
    // The current row, the one with the focus frame; -1 when the list is empty. Setting it moves only the
    // focus frame (scrolling the row into view), never the selection.
    int ItemIndex() const;
    void SetItemIndex(int index);

    bool Selected(int index) const;
    int SelCount() const;
    // The selected rows, first to last.
    std::vector<int> SelectedRows() const;
    // Paints row `index` again at once.
    void RepaintRow(int index);
    void ClearSelection();

    int ItemHeight() const { return m_itemHeight; }
    void SetItemHeight(int height);

    // The row under a point of the list's client area, or -1 (below the last row, or outside).
    int ItemAtPos(QPoint pos) const;
    // The rectangle of row `index` in the list's client coordinates.
    TRect ItemRect(int index) const;

protected:
    // Every row has the one fixed height, so a changed row never moves another: only that row is painted again.
    // (A list view would lay out every row once more, a cost that grows with the number of rows.)
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override
    {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void OwnPressHandling(QMouseEvent *event);
    void RepaintCurrentRow();

    int m_itemHeight = 16;
};
