/*
 * Serves a vector of records to a Qt view as a flat list of one column. Reset swaps in a new
 * vector between the model's two reset signals, and Clear takes the same path with an empty one. A
 * record edited in place reaches the view only once Changed names its row.
 */
#include "mainwindow/ClassesInfo.h"

#include "mainwindow/TaskText.h"

TClassesInfoList::TClassesInfoList(QObject *parent)
    : QAbstractListModel(parent)
{ }

int TClassesInfoList::IndexOfId(qint64 id) const
{
    for (int i = 0; i < Count(); ++i) {
        if (m_records[static_cast<size_t>(i)].ID == id) {
            return i;
        }
    }
    return -1;
}

void TClassesInfoList::Reset(std::vector<TClassesInfo> records)
{
    beginResetModel();
    m_records.swap(records);
    endResetModel();
    // The old records are freed here, after the view has let go of them.
}

void TClassesInfoList::Clear()
{
    Reset({});
}

void TClassesInfoList::Changed(int index)
{
    if (index >= 0 && index < Count()) {
        const QModelIndex changed = this->index(index);
        emit dataChanged(changed, changed);
    }
}

QString TClassesInfoList::Items(int index) const
{
    return TaskText::RowText((*this)[index].TABLENAME);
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
    // An index kept from before a Reset can point past the end: row 5 with 3 records left yields
    // an empty value.
    if (!index.isValid() || index.row() >= Count()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return Items(index.row());
    }
    return {};
}
