#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

// The in-memory record of one task, filled from one row of the task table. The texts and the id come first, so
// that a record takes 72 bytes with little padding: a list holds one for every task.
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

// The task records, in the order of the list's rows: record i is row i. It owns the records, and its rows are
// what the list shows; the text of a row is the row text of its record's name.
class TClassesInfoList : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TClassesInfoList(QObject *parent = nullptr);

    int Count() const { return static_cast<int>(m_records.size()); }
    TClassesInfo &operator[](int index) { return m_records[static_cast<size_t>(index)]; }
    const TClassesInfo &operator[](int index) const { return m_records[static_cast<size_t>(index)]; }

    // The row of the task with this id, or -1.
    int IndexOfId(qint64 id) const;

    // Replaces every record at once (the list's rows go with them).
    void Reset(std::vector<TClassesInfo> records);
    void Clear();
    // Tells the view that the record at `index` changed and must be painted again.
    void Changed(int index);

    // The list's text of row `index` (the row text of the record's name).
    QString Items(int index) const;

    // A row's index, made without asking for the row count through the model's interface: the view asks for
    // every row's index each time it lays the rows out.
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<TClassesInfo> m_records;
};
