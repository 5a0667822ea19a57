// Stand-in for the form library's item list: the task records behind the list box, kept compactly.
#include "platform/ClassesInfo.h"

#include "platform/TaskText.h"

#include <algorithm>

// ---- TClassesInfoList ----

TClassesInfoList::TClassesInfoList(QObject *parent)
    : QAbstractListModel(parent)
{ }

int TClassesInfoList::IndexOfId(qint64 id) const
{
    // The rows read first, then, when the task is not among them, every row.
    for (size_t i = 0; i < m_records.Count(); ++i) {
        if (m_records.Id(i) == id) {
            return m_notRead + static_cast<int>(i);
        }
    }
    if (m_notRead == 0) {
        return -1;
    }
    Whole();
    for (int i = 0; i < Count(); ++i) {
        if (Id(i) == id) {
            return i;
        }
    }
    return -1;
}

void TClassesInfoList::ReadTheRest(int index) const
{
    if (m_reader) {
        m_reader();
    }
    if (m_notRead > 0) {
        throw std::logic_error("the list was used before it was read whole");
    }
    if (index >= Count()) {  // -1: no row in particular
        // Rows went while the list was read: the row asked for is no longer there.
        throw std::out_of_range("the row was removed while the list was read");
    }
}

void TClassesInfoList::ResetPartly(TTaskRecords records, int notRead)
{
    beginResetModel();
    std::swap(m_records, records);
    m_notRead = notRead;
    endResetModel();
}

int TClassesInfoList::FillNotRead(TTaskRecords first)
{
    const int before = m_notRead;
    const int after = static_cast<int>(first.Count());
    // The rows read before, after the new ones.
    for (size_t i = 0; i < m_records.Count(); ++i) {
        first.InsertFrom(first.Count(), m_records, i);
    }
    if (after > before) {
        beginInsertRows(QModelIndex(), 0, after - before - 1);
    } else if (after < before) {
        beginRemoveRows(QModelIndex(), 0, before - after - 1);
    }
    std::swap(m_records, first);
    m_notRead = 0;
    if (after > before) {
        endInsertRows();
    } else if (after < before) {
        endRemoveRows();
    }
    if (after > 0) {
        emit dataChanged(index(0), index(after - 1));
    }
    return after - before;
}

int TClassesInfoList::SetNotRead(int notRead)
{
    const int before = m_notRead;
    if (notRead > before) {
        beginInsertRows(QModelIndex(), 0, notRead - before - 1);
        m_notRead = notRead;
        endInsertRows();
    } else if (notRead < before) {
        beginRemoveRows(QModelIndex(), 0, before - notRead - 1);
        m_notRead = notRead;
        endRemoveRows();
    }
    return notRead - before;
}

void TClassesInfoList::Reset(TTaskRecords records)
{
    beginResetModel();
    std::swap(m_records, records);
    m_notRead = 0;
    endResetModel();
    // The old records are freed here, after the view has let go of them.
}

// Unlike BeginRefill(), this swaps in new, empty records, so the memory of the old ones is given
// up.
void TClassesInfoList::Clear()
{
    Reset({});
}

TTaskRecords &TClassesInfoList::BeginRefill()
{
    beginResetModel();
    const size_t previous = m_records.Count();
    m_notRead = 0;
    m_records.Clear();
    m_records.Reserve(previous);
    return m_records;
}

void TClassesInfoList::EndRefill()
{
    endResetModel();
}

// SetStatus() and SetName() do not tell the view, so a caller that uses them follows with this. An
// index out of range, such as the -1 of IndexOfId(), is ignored.
void TClassesInfoList::Changed(int index)
{
    if (index >= 0 && index < Count()) {
        const QModelIndex changed = this->index(index);
        emit dataChanged(changed, changed);
    }
}

void TClassesInfoList::InsertRow(int row, const TTaskRecords &from, size_t index)
{
    Whole();
    beginInsertRows(QModelIndex(), row, row);
    m_records.InsertFrom(static_cast<size_t>(row), from, index);
    endInsertRows();
}

void TClassesInfoList::ReplaceRow(int row, const TTaskRecords &from, size_t index)
{
    Whole();
    m_records.ReplaceFrom(static_cast<size_t>(row), from, index);
    Changed(row);
}

void TClassesInfoList::RemoveRow(int row)
{
    Whole();
    beginRemoveRows(QModelIndex(), row, row);
    m_records.RemoveAt(static_cast<size_t>(row));
    endRemoveRows();
}

QString TClassesInfoList::Items(int index) const
{
    return TaskText::RowText(Name(index));
}

QModelIndex TClassesInfoList::index(int row, int column, const QModelIndex &parent) const
{
    // The list is flat: one column, and no row has children, so a valid parent gets no index.
    if (row < 0 || row >= Count() || column != 0 || parent.isValid()) {
        return {};
    }
    return createIndex(row, column);
}

int TClassesInfoList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant TClassesInfoList::data(const QModelIndex &index, int role) const
{
    // A row not read yet has no text until it is read.
    if (!index.isValid() || index.row() >= Count() || !IsRead(index.row())) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return Items(index.row());
    }
    return {};
}
