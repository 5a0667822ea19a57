#pragma once

#include "store/AdoQuery.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

// Task rows saved exactly as the file holds them (every column, with its stored type), so that what a command
// took away can be put back byte for byte, ids included.
class TSavedRows
{
public:
    QStringList Columns;
    std::vector<QVariant> Values;  // row after row, one value for each column

    qsizetype Count() const { return Columns.isEmpty() ? 0 : qsizetype(Values.size()) / Columns.size(); }
    qint64 Id(qsizetype row) const;
    QString Name(qsizetype row) const;
    // Adds the rows of `more`, saved from the same table.
    void Append(TSavedRows &&more);
};

namespace TaskJournal {

// The task rows that `condition` (the text after WHERE, its placeholders bound to `params` as the statement object
// binds them) selects, in id order.
TSavedRows Save(TAdoConnection &connection, const QString &condition, const QHash<QString, QString> &params = {});
// Puts the rows back. A row whose id is taken again is left out: its id is returned.
std::vector<qint64> Restore(TAdoConnection &connection, const TSavedRows &rows);

// A task's name as stored, with its stored type; an invalid value when there is no such task.
QVariant SaveName(TAdoConnection &connection, qint64 id);
// Gives the name back to the task, unless the task no longer holds `current` (another program changed or
// deleted it since). Returns whether it did.
bool RestoreName(TAdoConnection &connection, qint64 id, const QVariant &previous, const QVariant &current);

}  // namespace TaskJournal
