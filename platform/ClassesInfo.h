// Stand-in for the form library's item list: the task records behind the list box, kept compactly.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

// The in-memory record of one task, filled from one row of the task table. The list keeps its tasks in a compact
// form and hands out records as copies.
class TClassesInfo
{
public:
    QString TABLENAME;  // the whole name
    QString pCLASS;  // the creation stamp
    qint64 ID = 0;  // the task id: the engine's ids are 64-bit
    int IMAGEINDEX = 0;
    int LanguageINDEX = 0;
    int TotaLPages = 0;  // the status: 1 open, 0 finished
};

// Task records kept compactly, for lists of a million tasks: every name and every stamp that is not plain digits
// one after another in one run of text, a stamp of plain digits as a number, and a fixed 40 bytes for each task.
class TTaskRecords
{
public:
    size_t Count() const { return static_cast<size_t>(m_records.size()); }
    TClassesInfo At(size_t index) const;
    qint64 Id(size_t index) const { return m_records[qsizetype(index)].id; }
    int Status(size_t index) const { return m_records[qsizetype(index)].status; }
    // The name as the records hold it: valid until they change.
    QStringView Name(size_t index) const;

    void SetStatus(size_t index, int status) { m_records[qsizetype(index)].status = status; }
    void SetName(size_t index, const QString &name);

    // Forgets every task, keeping the memory for as many again: the next reading mostly fills the same pages.
    void Clear();
    // Makes room for `count` tasks and a little more, so that a list that grows by a few tasks moves nothing.
    void Reserve(size_t count);

    // Adding a task, in the order of its fields: the name, then the stamp are appended to Text(), each by its
    // reader; Add() then takes both, from where each began, with the other fields.
    QString &Text() { return m_text; }
    qsizetype TextSize() const { return m_text.size(); }
    void Add(qsizetype nameAt, qsizetype stampAt, int imageIndex, int languageIndex, int status, qint64 id);

    // One task changed at a time, for a list that follows a few changes without being read again. The text a
    // replaced or removed task leaves behind stays unused until the records are filled again.
    // Adds a copy of task `index` of `other` at `at`, or over the task at `at`.
    void InsertFrom(size_t at, const TTaskRecords &other, size_t index);
    void ReplaceFrom(size_t at, const TTaskRecords &other, size_t index);
    void RemoveAt(size_t index);

private:
    // A stamp's `stampLength` with this bit holds its length in the text, at `stamp`; without it, the number of
    // digits of the number in `stamp`.
    static constexpr quint32 StampInText = 0x80000000u;

    struct TRecord
    {
        qint64 id;
        quint64 stamp;
        quint32 nameAt;
        quint32 nameLength;
        quint32 stampLength;
        qint32 imageIndex;
        qint32 languageIndex;
        qint32 status;
    };
    static_assert(sizeof(TRecord) == 40);

    quint32 TextPosition(qsizetype at) const;
    TRecord CopiedFrom(const TTaskRecords &other, size_t index);

    // A QList rather than a std::vector: its records are moved by realloc as it grows, so a long list is neither
    // copied nor touched page by page again at each step of its growth while it is read.
    QList<TRecord> m_records;
    QString m_text;
};

// The task records, in the order of the list's rows: record i is row i. It owns the records, and its rows are
// what the list shows; the text of a row is the row text of its record's name, made when the row is painted.
//
// A long list may be shown before all of it is read: its first rows are then not read yet (NotRead()), while the
// rows after them hold their records. The list has its whole count of rows all the same. A row not read yet is
// painted blank; any other use of it (its record, its id, its name, or looking for an id) first has the rest read
// through the reader given to SetReader(), so that nothing ever works on part of the list.
class TClassesInfoList : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TClassesInfoList(QObject *parent = nullptr);

    int Count() const { return m_notRead + static_cast<int>(m_records.Count()); }
    // A copy of the record of row `index`.
    TClassesInfo operator[](int index) const { return m_records.At(Record(index)); }
    qint64 Id(int index) const { return m_records.Id(Record(index)); }
    int Status(int index) const { return m_records.Status(Record(index)); }
    QStringView Name(int index) const { return m_records.Name(Record(index)); }

    // The row of the task with this id, or -1.
    int IndexOfId(qint64 id) const;

    void SetStatus(int index, int status) { m_records.SetStatus(Record(index), status); }
    void SetName(int index, const QString &name) { m_records.SetName(Record(index), name); }

    // Replaces every record at once (the list's rows go with them).
    void Reset(TTaskRecords records);
    void Clear();
    // Refills the records in place: every record goes at once, then Records() are filled, then the rows show
    // them. The memory of the old records is reused.
    TTaskRecords &BeginRefill();
    void EndRefill();
    // Tells the view that the record at `index` changed and must be painted again.
    void Changed(int index);

    // A task of `from` (record `index`) put into the list at row `row`, or over that row's task; a row removed.
    // The view keeps its selection and current row on the rows that stay.
    void InsertRow(int row, const TTaskRecords &from, size_t index);
    void ReplaceRow(int row, const TTaskRecords &from, size_t index);
    void RemoveRow(int row);

    // ---- a list shown before all of it is read ----
    // The list's last rows, `records`, after `notRead` rows not read yet (every row goes and comes anew).
    void ResetPartly(TTaskRecords records, int notRead);
    // How many of the first rows are not read yet; 0 for a whole list.
    int NotRead() const { return m_notRead; }
    bool IsRead(int index) const { return index >= m_notRead; }
    // The rows not read yet, read at last: `first` takes their place, in front of the rows read before, which stay
    // as they are. Rows come or go at the top when `first` holds more or fewer than NotRead(); returns how many
    // came (less than 0: went). The view keeps its selection and current row on the rows read before.
    int FillNotRead(TTaskRecords first);
    // As many rows not read yet as `notRead`, rows coming or going at the top; returns how many came.
    int SetNotRead(int notRead);
    // Reads every row not read yet, and fills them; throws when they cannot be read. Called before any use of a row
    // not read yet.
    void SetReader(std::function<void()> reader) { m_reader = std::move(reader); }

    // The list's text of row `index` (the row text of the record's name).
    QString Items(int index) const;

    // A row's index, made without asking for the row count through the model's interface: the view asks for
    // every row's index each time it lays the rows out.
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    // The record of row `index`; a row not read yet has the rest of the list read first.
    size_t Record(int index) const
    {
        if (index < m_notRead) {
            ReadTheRest(index);
        }
        return static_cast<size_t>(index - m_notRead);
    }
    // Has the rows not read yet read; throws when they cannot be, or when row `index` (unless -1) is gone since.
    void ReadTheRest(int index) const;
    void Whole() const
    {
        if (m_notRead > 0) {
            ReadTheRest(-1);
        }
    }

    TTaskRecords m_records;
    int m_notRead = 0;
    std::function<void()> m_reader;
};
