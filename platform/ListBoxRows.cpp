// The list box's rows: where each stands, which is under a point, scrolling, moving the current row by key,
// selecting by rectangle and painting the rows in view. All of it is arithmetic on the fixed row height, so its cost
// does not grow with the number of rows.
#include "platform/ListBox.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace {

// `value` divided by `divisor` (> 0), rounded down also below zero.
int FloorDiv(qint64 value, int divisor)
{
    const qint64 quotient = value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
    return static_cast<int>(std::clamp<qint64>(quotient, INT_MIN, INT_MAX));
}

}  // namespace

int TListBox::RowAtY(int y) const
{
    return FloorDiv(static_cast<qint64>(y) + verticalOffset(), std::max(m_itemHeight, 1));
}

int TListBox::RowsInView() const
{
    return std::max(viewport()->height() / std::max(m_itemHeight, 1), 1);
}

QModelIndex TListBox::RowIndex(int row) const
{
    return model() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

bool TListBox::IsRowOfList(const QModelIndex &index) const
{
    return index.isValid() && index.model() == model() && index.column() == 0 && index.parent() == rootIndex()
        && index.row() < Count();
}

void TListBox::setModel(QAbstractItemModel *newModel)
{
    disconnect(m_rowsRemoved);
    QAbstractItemView::setModel(newModel);
    if (newModel) {
        // Rows taken out change the scroll range and move the rows below them: there is no overridable handler
        // for after the removal.
        m_rowsRemoved = connect(newModel, &QAbstractItemModel::rowsRemoved, this,
                                [this](const QModelIndex &parent, int first, int) {
                                    if (parent == rootIndex()) {
                                        updateGeometries();
                                        RowsMoved(first);
                                    }
                                });
    }
}

QRect TListBox::visualRect(const QModelIndex &index) const
{
    if (!IsRowOfList(index)) {
        return {};
    }
    const qint64 top = static_cast<qint64>(index.row()) * m_itemHeight - verticalOffset();
    return QRect(0, static_cast<int>(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)), viewport()->width(),
                 m_itemHeight);
}

QModelIndex TListBox::indexAt(const QPoint &point) const
{
    if (point.x() < 0 || point.x() >= viewport()->width()) {
        return {};
    }
    const int row = RowAtY(point.y());
    return row >= 0 && row < Count() ? RowIndex(row) : QModelIndex();
}

int TListBox::horizontalOffset() const
{
    return 0;
}

int TListBox::verticalOffset() const
{
    return verticalScrollBar()->value() * m_itemHeight;
}

bool TListBox::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void TListBox::updateGeometries()
{
    // The scroll bar counts rows: its value is the row at the top, its page the rows that fit whole in view, and it
    // reaches as far as puts the last row at the bottom.
    QScrollBar *bar = verticalScrollBar();
    const int count = Count();
    const int height = std::max(m_itemHeight, 1);
    if (geometry().isEmpty() || count <= 0) {
        bar->setRange(0, 0);
    } else if (static_cast<qint64>(count) * height <= viewport()->height()) {
        bar->setSingleStep(1);
        bar->setPageStep(count + 1);
        bar->setRange(0, 0);
    } else {
        const int page = viewport()->height() / height;
        bar->setSingleStep(1);
        bar->setPageStep(page);
        bar->setRange(0, count - page);
    }
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
    // The scroll bar shown or hidden at once, not after the next events: the rows' width depends on it.
    QEvent layout(QEvent::LayoutRequest);
    QAbstractItemView::event(&layout);
}

void TListBox::scrollContentsBy(int dx, int dy)
{
    // The scroll bar moved by whole rows.
    m_pressScrollWanted = false;
    if (dx != 0 || dy != 0) {
        viewport()->scroll(dx, dy * m_itemHeight);
    }
}

void TListBox::timerEvent(QTimerEvent *event)
{
    // The only scroll a timer of the list makes is the one that follows a press.
    m_inTimerEvent = true;
    QAbstractItemView::timerEvent(event);
    m_inTimerEvent = false;
}

void TListBox::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // The current row moved off a row being taken out does not scroll the list: it stays where it was. Nor does
    // a press's late scroll that a scroll since has called off.
    if (!IsRowOfList(index) || state() == CollapsingState || (m_inTimerEvent && !m_pressScrollWanted)) {
        return;
    }
    // A range waiting to be worked out (rows reset) is worked out first, or the new value would be cut to the old.
    executeDelayedItemsLayout();
    const QRect rect = visualRect(index);
    const QRect area = viewport()->rect();
    if (!rect.isValid()) {
        return;
    }
    if (hint == EnsureVisible) {
        if (area.contains(rect)) {
            viewport()->update(rect);
            return;
        }
        if (rect.top() < area.top()) {
            hint = PositionAtTop;
        } else if (rect.bottom() > area.bottom()) {
            hint = PositionAtBottom;
        } else {
            return;
        }
    }
    const int row = index.row();
    // The top row that shows `row` as the last whole row in view.
    const int topForBottom = std::max(row - RowsInView() + 1, 0);
    int value = row;
    switch (hint) {
    case PositionAtBottom:
        value = topForBottom;
        break;
    case PositionAtCenter:
        value = (row + topForBottom) / 2;
        break;
    default:
        break;
    }
    verticalScrollBar()->setValue(value);
}

QModelIndex TListBox::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = Count();
    if (count == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    if (!IsRowOfList(current)) {
        return RowIndex(0);
    }
    const int row = current.row();
    // A page moves by one row less than fit in view, so the row the cursor left stays in view.
    const int page = std::max(RowsInView() - 1, 0);
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        return RowIndex(std::max(row - 1, 0));
    case MoveDown:
    case MoveNext:
        return RowIndex(std::min(row + 1, count - 1));
    case MovePageUp:
        return RowIndex(std::max(row - page, 0));
    case MovePageDown:
        return RowIndex(std::min(row + page, count - 1));
    case MoveHome:
        return RowIndex(0);
    case MoveEnd:
        return RowIndex(count - 1);
    case MoveLeft:
    case MoveRight:
        break;
    }
    return current;
}

void TListBox::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel()) {
        return;
    }
    const int count = Count();
    const qint64 contentsBottom = static_cast<qint64>(count) * m_itemHeight;
    // The rows a rectangle of the viewport touches, as a list view finds them: the rows reach from the left edge
    // rightwards without end, and the line just below the last row still counts as that row.
    const auto touched = [&](const QRect &area, int &first, int &last) {
        const qint64 top = static_cast<qint64>(area.top()) + verticalOffset();
        const qint64 bottom = static_cast<qint64>(area.bottom()) + verticalOffset();
        first = last = -1;
        if (count == 0 || area.right() < 0 || top > contentsBottom || bottom < 0) {
            return;
        }
        first = std::clamp(RowAtY(area.top()), 0, count - 1);
        last = std::min(RowAtY(area.bottom()), count - 1);
        if (first > last) {
            first = last = -1;
        }
    };
    int first = -1;
    int last = -1;
    if (rect.width() == 1 && rect.height() == 1) {
        // A press: the row under it.
        touched(rect, first, last);
    } else if (state() == DragSelectingState) {
        // A drag: every row the rectangle from the press to the pointer touches.
        touched(rect.normalized(), first, last);
    } else {
        // A key or a shift-click: the rows from the one at the rectangle's start to the one at its end, either
        // way round; nothing when either end is off the rows.
        int from = -1;
        int to = -1;
        touched(QRect(rect.left(), rect.top(), 1, 1), from, last);
        touched(QRect(rect.right(), rect.bottom(), 1, 1), to, last);
        if (from >= 0 && to >= 0) {
            first = std::min(from, to);
            last = std::max(from, to);
        } else {
            first = last = -1;
        }
    }
    QItemSelection selection;
    if (first >= 0) {
        selection.select(RowIndex(first), RowIndex(last));
    }
    selectionModel()->select(selection, command);
}

QRegion TListBox::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const QRect area = viewport()->rect();
    const int offset = verticalOffset();
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid() || range.model() != model() || range.parent() != rootIndex() || range.left() > 0) {
            continue;
        }
        const qint64 top = static_cast<qint64>(range.top()) * m_itemHeight - offset;
        const qint64 bottom = (static_cast<qint64>(range.bottom()) + 1) * m_itemHeight - offset;
        if (bottom <= area.top() || top > area.bottom()) {
            continue;
        }
        region
            += QRect(0, static_cast<int>(std::max<qint64>(top, area.top())), area.width(),
                     static_cast<int>(std::min<qint64>(bottom, area.bottom() + 1) - std::max<qint64>(top, area.top())));
    }
    return region;
}

void TListBox::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent == rootIndex()) {
        updateGeometries();
        RowsMoved(start);
    }
}

void TListBox::RowsMoved(int start)
{
    const QRect area = viewport()->rect();
    const qint64 top = std::max<qint64>(static_cast<qint64>(start) * m_itemHeight - verticalOffset(), 0);
    if (top <= area.bottom()) {
        viewport()->update(QRect(0, static_cast<int>(top), area.width(), area.height() - static_cast<int>(top)));
    }
}

void TListBox::paintEvent(QPaintEvent *event)
{
    const int count = Count();
    if (count == 0 || !selectionModel()) {
        return;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const bool editing = this->state() == EditingState;
    const QRect area = event->rect();
    const int first = std::max(RowAtY(area.top()), 0);
    const int last = std::min(RowAtY(area.bottom()), count - 1);
    QPainter painter(viewport());
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = RowIndex(row);
        option.rect = visualRect(index);
        option.state = state;
        if (selectionModel()->isSelected(index)) {
            option.state |= QStyle::State_Selected;
        }
        if ((state & QStyle::State_Enabled) != 0) {
            const bool enabled = (model()->flags(index) & Qt::ItemIsEnabled) != 0;
            option.state.setFlag(QStyle::State_Enabled, enabled);
            option.palette.setCurrentColorGroup(enabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && index == current) {
            option.state |= QStyle::State_HasFocus;
            if (editing) {
                option.state |= QStyle::State_Editing;
            }
        }
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}
