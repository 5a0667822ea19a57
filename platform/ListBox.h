// Stand-in for the form library's owner-drawn list box (TListBox) and its rectangles (TRect).
#pragma once

#include <QAbstractItemView>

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
//
// Every row has the one height, so where a row stands, which row is under a point, the rows in view and the scroll
// range are worked out from the row's number: the list keeps nothing per row, and a row put in, taken out or changed
// costs the same at a million rows as at ten. The list scrolls a whole row at a time; the scroll bar's value is the
// row at the top.
class TListBox : public QAbstractItemView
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

    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void timerEvent(QTimerEvent *event) override;
    // Screen readers hear of the current row and the selection changing.
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Row arithmetic, in the viewport's coordinates: the row whose band holds `y` (it may lie past either end of the
    // list), the rows that fit whole in the viewport (at least one), and a row of the list as its model index.
    int RowAtY(int y) const;
    int RowsInView() const;
    QModelIndex RowIndex(int row) const;
    bool IsRowOfList(const QModelIndex &index) const;
    // Rows from `start` down moved up or down: what is in view from that row on is painted again.
    void RowsMoved(int start);

    void OwnPressHandling(QMouseEvent *event);
    void RepaintCurrentRow();

    int m_itemHeight = 16;
    QMetaObject::Connection m_rowsRemoved;
    // A press scrolls its row into view a moment later, once it is no double click; the list scrolled meanwhile
    // (by the user or the program) calls that off.
    bool m_pressScrollWanted = false;
    bool m_inTimerEvent = false;
};
