// Stand-in for the form library's owner-drawn list box (TListBox) and its rectangles (TRect).
#include "platform/ListBox.h"

#include "platform/ListBoxAccessible.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QMouseEvent>

#include <algorithm>
#include <utility>
#include <vector>

TListBox::TListBox(QWidget *parent)
    : QAbstractItemView(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setDragEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // Only a left press takes the focus (see OwnPressHandling); Qt would give it on any button.
    setFocusPolicy(Qt::TabFocus);
    InstallListBoxAccessible();
}

void TListBox::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // The row's number is its child's number in the list's accessible interface.
    if (QAccessible::isActive() && hasFocus() && IsRowOfList(current)) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
}

void TListBox::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    // One event for the whole change: a selection of 100,000 rows is not told row by row.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
    }
}

int TListBox::Count() const
{
    return model() ? model()->rowCount() : 0;
}

int TListBox::ItemIndex() const
{
    if (Count() == 0) {
        return -1;
    }
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TListBox::SetItemIndex(int index)
{
    if (!model() || !selectionModel()) {
        return;
    }
    if (index < 0 || index >= Count()) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    const QModelIndex row = model()->index(index, 0);
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    scrollTo(row);
}

bool TListBox::Selected(int index) const
{
    return selectionModel() && model() && index >= 0 && index < Count()
        && selectionModel()->isSelected(model()->index(index, 0));
}

std::vector<int> TListBox::SelectedRows() const
{
    std::vector<int> rows;
    if (!selectionModel()) {
        return rows;
    }
    // Read from the selection's ranges of rows, first to last: a selection may hold all of 100,000 rows, and
    // listing it index by index costs far more. Ranges may overlap, so they are merged first.
    std::vector<std::pair<int, int>> spans;
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        if (range.isValid() && range.model() == model() && !range.parent().isValid() && range.left() <= 0
            && range.right() >= 0) {
            spans.emplace_back(range.top(), range.bottom());
        }
    }
    std::sort(spans.begin(), spans.end());
    int end = -1;  // the last row taken so far
    for (const auto &[top, bottom] : spans) {
        for (int row = std::max(top, end + 1); row <= bottom; ++row) {
            rows.push_back(row);
        }
        end = std::max(end, bottom);
    }
    return rows;
}

int TListBox::SelCount() const
{
    return static_cast<int>(SelectedRows().size());
}

void TListBox::RepaintRow(int index)
{
    const TRect rect = ItemRect(index);
    if (rect.Height() > 0) {
        viewport()->repaint(rect.ToQRect());
    }
}

void TListBox::ClearSelection()
{
    if (selectionModel()) {
        selectionModel()->clearSelection();
    }
}

void TListBox::SetItemHeight(int height)
{
    if (height == m_itemHeight) {
        return;
    }
    m_itemHeight = height;
    // All rows take the new height at once.
    doItemsLayout();
    viewport()->update();
}

int TListBox::ItemAtPos(QPoint pos) const
{
    if (!viewport()->rect().contains(pos)) {
        return -1;
    }
    const QModelIndex index = indexAt(pos);
    return index.isValid() ? index.row() : -1;
}

TRect TListBox::ItemRect(int index) const
{
    if (!model() || index < 0 || index >= Count()) {
        return {};
    }
    const QRect visual = visualRect(model()->index(index, 0));
    const int top = visual.top();
    return TRect { 0, top, viewport()->width(), top + m_itemHeight };
}

void TListBox::OwnPressHandling(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    m_pressScrollWanted = true;
    QAbstractItemView::mousePressEvent(event);
    // A press beside the rows would clear the selection only at the release, after the program's handler has
    // looked at it: settle it now (the release then finds nothing left to do).
    if (selectionModel() && !indexAt(event->position().toPoint()).isValid()) {
        selectionModel()->select(QModelIndex(), selectionCommand(QModelIndex(), event));
    }
}

void TListBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        OwnPressHandling(event);
    } else {
        event->accept();
    }
    if (OnMouseDown) {
        OnMouseDown(event->button(), event->position().toPoint(), false, event->modifiers());
    }
}

void TListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        OwnPressHandling(event);
        if (OnDblClick) {
            OnDblClick(pos);
        }
    } else {
        event->accept();
    }
    if (OnMouseDown) {
        OnMouseDown(event->button(), pos, true, event->modifiers());
    }
}

// Only the current row shows whether the list holds the focus (its focus marker): the focus coming or going paints
// that row alone again. With the in-place editor, it moves at every rename.
void TListBox::focusInEvent(QFocusEvent *event)
{
    event->accept();
    RepaintCurrentRow();
}

void TListBox::focusOutEvent(QFocusEvent *event)
{
    event->accept();
    RepaintCurrentRow();
}

void TListBox::RepaintCurrentRow()
{
    const int current = ItemIndex();
    if (current >= 0) {
        viewport()->update(ItemRect(current).ToQRect());
    }
}
