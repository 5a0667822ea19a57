// Stand-in for the form library's item list: the task records behind the list box, kept compactly.
#include "platform/ClassesInfo.h"

#include "platform/TaskText.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

// ---- TTaskRecords ----

namespace {
// The most digits a stamp kept as a number may have: 19 decimal digits always fit in 64 bits.
constexpr qsizetype MostStampDigits = 19;
}  // namespace

TClassesInfo TTaskRecords::At(size_t index) const
{
    const TRecord &record = m_records[qsizetype(index)];
    TClassesInfo info;
    info.TABLENAME = Name(index).toString();
    if (record.stampLength & StampInText) {
        info.pCLASS = QStringView(m_text).mid(qsizetype(record.stamp), record.stampLength & ~StampInText).toString();
    } else if (record.stampLength == 0) {
        info.pCLASS = QStringLiteral("");
    } else {
        info.pCLASS = QString::number(record.stamp).rightJustified(record.stampLength, u'0');
    }
    info.ID = record.id;
    info.IMAGEINDEX = record.imageIndex;
    info.LanguageINDEX = record.languageIndex;
    info.TotaLPages = record.status;
    return info;
}

QStringView TTaskRecords::Name(size_t index) const
{
    const TRecord &record = m_records[qsizetype(index)];
    return QStringView(m_text.constData() + record.nameAt, qsizetype(record.nameLength));
}

quint32 TTaskRecords::TextPosition(qsizetype at) const
{
    if (at > qsizetype(std::numeric_limits<quint32>::max())) {
        throw std::length_error("the task names take more memory than the list can hold");
    }
    return quint32(at);
}

void TTaskRecords::SetName(size_t index, const QString &name)
{
    TRecord &record = m_records[qsizetype(index)];
    // A name no longer than the old one takes its place; a longer one goes to the end of the text, and the old one
    // stays there unused until the records are filled again.
    if (name.size() <= qsizetype(record.nameLength)) {
        std::copy(name.cbegin(), name.cend(), m_text.begin() + record.nameAt);
        record.nameLength = quint32(name.size());
        return;
    }
    const qsizetype at = m_text.size();
    m_text.append(name);
    record.nameAt = TextPosition(at);
    record.nameLength = quint32(name.size());
}

void TTaskRecords::Clear()
{
    m_records.clear();
    m_text.resize(0);
}

void TTaskRecords::Reserve(size_t count)
{
    m_records.reserve(qsizetype(count + count / 32 + 16));
}

void TTaskRecords::Add(qsizetype nameAt, qsizetype stampAt, int imageIndex, int languageIndex, int status, qint64 id)
{
    const qsizetype stampLength = m_text.size() - stampAt;
    TRecord record {};
    record.id = id;
    record.nameAt = TextPosition(nameAt);
    record.nameLength = quint32(stampAt - nameAt);
    record.imageIndex = imageIndex;
    record.languageIndex = languageIndex;
    record.status = status;

    // A stamp of plain digits (every stamp the program writes) is kept as its number and its count of digits.
    bool digits = stampLength <= MostStampDigits;
    quint64 value = 0;
    for (qsizetype i = stampAt; digits && i < m_text.size(); ++i) {
        const char16_t c = m_text.at(i).unicode();
        digits = c >= u'0' && c <= u'9';
        value = value * 10 + (c - u'0');
    }
    if (digits) {
        record.stamp = value;
        record.stampLength = quint32(stampLength);
        m_text.resize(stampAt);
    } else {
        if (stampLength >= qsizetype(StampInText)) {
            throw std::length_error("a task's stamp is longer than the list can hold");
        }
        record.stamp = TextPosition(stampAt);
        record.stampLength = quint32(stampLength) | StampInText;
    }
    TextPosition(m_text.size());
    m_records.push_back(record);
}

TTaskRecords::TRecord TTaskRecords::CopiedFrom(const TTaskRecords &other, size_t index)
{
    TRecord record = other.m_records[qsizetype(index)];
    const qsizetype nameAt = m_text.size();
    m_text.append(other.Name(index));
    record.nameAt = TextPosition(nameAt);
    if (record.stampLength & StampInText) {
        const qsizetype stampAt = m_text.size();
        m_text.append(QStringView(other.m_text).mid(qsizetype(record.stamp), record.stampLength & ~StampInText));
        record.stamp = TextPosition(stampAt);
    }
    TextPosition(m_text.size());
    return record;
}

void TTaskRecords::InsertFrom(size_t at, const TTaskRecords &other, size_t index)
{
    const TRecord record = CopiedFrom(other, index);
    m_records.insert(qsizetype(at), record);
}

void TTaskRecords::ReplaceFrom(size_t at, const TTaskRecords &other, size_t index)
{
    m_records[qsizetype(at)] = CopiedFrom(other, index);
}

void TTaskRecords::RemoveAt(size_t index)
{
    m_records.remove(qsizetype(index));
}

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
