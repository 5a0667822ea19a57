// Stand-in for the form library's item list: the task records behind the list box, kept compactly.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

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
    // The status as the file holds it, which a flip is checked against: the text of TotaLPages, unless the file
    // holds another text the window reads as that number (e.g. "x" or "" read as 0, "01" read as 1).
    QString ShownStatus;
};

// A task's text as a reader hands it to the records: UTF-8, well-formed and without the code points of surrogates
// (taken byte for byte), or UTF-16.
struct TTaskText
{
    QByteArrayView utf8;
    QStringView utf16;
    bool isUtf8 = false;

    static TTaskText Utf8(QByteArrayView text) { return { text, {}, true }; }
    static TTaskText Utf16(QStringView text) { return { {}, text, false }; }
};

// Task records kept compactly, for lists of a million tasks: 24 bytes for each task, and its name one after another
// with the others in one run of bytes, each in the shortest of three forms (Latin-1, UTF-8 or UTF-16) and made a
// QString again when it is asked for. A stamp of up to 14 plain digits is kept as a number (every stamp the program
// writes); the fields that are nearly always the same (the image and language indexes at 1, a status of 0 or 1) are
// bits. A task whose fields are not all usual keeps them in the bytes before its name.
class TTaskRecords
{
public:
    size_t Count() const { return static_cast<size_t>(m_records.size()); }
    TClassesInfo At(size_t index) const;
    qint64 Id(size_t index) const { return m_records[qsizetype(index)].id; }
    int Status(size_t index) const;
    // The name, made anew from the bytes the records keep.
    QString Name(size_t index) const;

    void SetStatus(size_t index, int status);
    void SetName(size_t index, const QString &name);

    // Forgets every task, keeping the memory for as many again: the next reading mostly fills the same pages.
    void Clear();
    // Makes room for `count` tasks whose bytes take `bytes`, and a little more, so that a list that grows by a few
    // tasks moves nothing. A list read again is reserved at the size of the one it replaces: one block each, not the
    // blocks of each step of growth.
    void Reserve(size_t count, qsizetype bytes = 0);
    // The bytes the tasks' names and unusual fields take.
    qsizetype ByteSize() const { return m_bytes.size(); }

    // Adds a task at the end. The texts are taken as they are: UTF-8 byte for byte, UTF-16 unit for unit.
    // `statusText` is the status's own text when it is not the text of `status` (see TClassesInfo::ShownStatus).
    void Add(const TTaskText &name, const TTaskText &stamp, int imageIndex, int languageIndex, int status, qint64 id,
             std::optional<QStringView> statusText = std::nullopt);

    // One task changed at a time, for a list that follows a few changes without being read again. The bytes a
    // replaced or removed task leaves behind stay unused until the records are filled again.
    // Adds a copy of task `index` of `other` at `at`, or over the task at `at`.
    void InsertFrom(size_t at, const TTaskRecords &other, size_t index);
    void ReplaceFrom(size_t at, const TTaskRecords &other, size_t index);
    void RemoveAt(size_t index);

private:
    // The record's flags.
    enum : quint8
    {
        NameForm = 0x03,  // the form of the name's bytes: one of the three below
        NameLatin1 = 0x00,
        NameUtf8 = 0x01,  // UTF-8, and a surrogate standing alone as the three bytes of its code point
        NameUtf16 = 0x02,
        StatusOpen = 0x04,  // the status is 1, else 0
        Unusual = 0x08,  // the fields are in the bytes before the name (TUnusual), and the stamp after them
    };
    // A stamp of this many digits at most is kept as a number (47 bits).
    static constexpr int MostStampDigits = 14;

    struct TRecord
    {
        qint64 id;
        quint32 at;  // where the task's bytes begin: its unusual fields first, when it has them, then its name
        quint32 nameBytes;
        quint32 stampLow;  // the stamp's number, in 48 bits
        quint16 stampHigh;
        quint8 stampDigits;  // how many digits the stamp's number has; 0 for an empty stamp
        quint8 flags;
    };
    static_assert(sizeof(TRecord) == 24);

    // The fields of a task that are not usual, kept before its name; its stamp in UTF-16 follows them, then the
    // status's own text in UTF-16 when it has one.
    struct TUnusual
    {
        qint32 imageIndex;
        qint32 languageIndex;
        qint32 status;
        quint32 stampUnits;
        qint32 statusUnits;  // -1: the status has no text of its own
    };

    const TRecord &Record(size_t index) const { return m_records[qsizetype(index)]; }
    TUnusual UnusualFields(const TRecord &record) const;
    QString Stamp(const TRecord &record) const;
    qsizetype NameAt(const TRecord &record) const;
    QString Decoded(quint8 form, qsizetype at, qsizetype bytes) const;
    static QString Decoded(QByteArrayView utf8);
    // Appends `name` to `to` in its shortest form; returns the form.
    static quint8 AppendName(QByteArray &to, const TTaskText &name);
    void AppendUnusual(const TUnusual &unusual, QStringView stamp, QStringView statusText = {});
    QString StatusText(const TRecord &record, int status) const;
    // A copy of task `index` of `other`, its bytes appended to these.
    TRecord CopiedFrom(const TTaskRecords &other, size_t index);
    // Bytes appended for a task: their position, which must fit the records' 32 bits.
    quint32 Position(qsizetype at) const;

    // A QList rather than a std::vector: its records are moved by realloc as it grows, so a long list is neither
    // copied nor touched page by page again at each step of its growth while it is read.
    QList<TRecord> m_records;
    QByteArray m_bytes;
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
    // The bytes the records read so far keep for their names.
    qsizetype ByteSize() const { return m_records.ByteSize(); }
    // A copy of the record of row `index`.
    TClassesInfo operator[](int index) const { return m_records.At(Record(index)); }
    qint64 Id(int index) const { return m_records.Id(Record(index)); }
    int Status(int index) const { return m_records.Status(Record(index)); }
    QString Name(int index) const { return m_records.Name(Record(index)); }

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
