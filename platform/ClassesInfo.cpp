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
    for (int i = 0; i < Count(); ++i) {
        if (Id(i) == id) {
            return i;
        }
    }
    return -1;
}

void TClassesInfoList::Reset(TTaskRecords records)
{
    beginResetModel();
    std::swap(m_records, records);
    endResetModel();
    // The old records are freed here, after the view has let go of them.
}

void TClassesInfoList::Clear()
{
    Reset({});
}

TTaskRecords &TClassesInfoList::BeginRefill()
{
    beginResetModel();
    const size_t previous = m_records.Count();
    m_records.Clear();
    m_records.Reserve(previous);
    return m_records;
}

void TClassesInfoList::EndRefill()
{
    endResetModel();
}

void TClassesInfoList::Changed(int index)
{
    if (index >= 0 && index < Count()) {
        const QModelIndex changed = this->index(index);
        emit dataChanged(changed, changed);
    }
}

void TClassesInfoList::InsertRow(int row, const TTaskRecords &from, size_t index)
{
    beginInsertRows(QModelIndex(), row, row);
    m_records.InsertFrom(static_cast<size_t>(row), from, index);
    endInsertRows();
}

void TClassesInfoList::ReplaceRow(int row, const TTaskRecords &from, size_t index)
{
    m_records.ReplaceFrom(static_cast<size_t>(row), from, index);
    Changed(row);
}

void TClassesInfoList::RemoveRow(int row)
{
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
    if (!index.isValid() || index.row() >= Count()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return Items(index.row());
    }
    return {};
}
