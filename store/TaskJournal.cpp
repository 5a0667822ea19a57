/*
 * Copies task rows and names out of the database and puts them back later without overwriting what
 * changed in between. Reads go through one function that collects every stored value into a flat
 * list, row after row, and writes bind those values again with their types. Text passes through
 * the engine's guard on the way in, for reads and writes alike. Restoring rows skips those that
 * conflict, and restoring a name first checks the present one.
 */
#include "store/TaskJournal.h"

#include "store/Engine.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Makes a column name a quoted SQL identifier; a double quote inside it is doubled so that it
// can't end the identifier early.
QString Quoted(const QString &column)
{
    QString quoted = column;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A value bound as every statement binds it: text goes through the engine's guard, so that it is stored exactly.
QVariant Bound(TAdoConnection &connection, const QVariant &value)
{
    // A null string is passed on as it is, so that it doesn't go through the text guard as an
    // empty name; numbers and blobs keep their types.
    if (value.typeId() == QMetaType::QString && !value.isNull()) {
        return connection.Engine().BoundText(value.toString());
    }
    return value;
}

// Takes values for "?" marks in their order, or params for named placeholders. One statement must
// use only one of the two styles, since QSqlQuery doesn't mix them.
QSqlQuery Run(TAdoConnection &connection, const QString &text, const QVariantList &values = {},
              const QHash<QString, QString> &params = {})
{
    QSqlQuery query(connection.Database());
    // Has to be set before the statement runs; Qt then needn't cache the rows for moving
    // backwards.
    query.setForwardOnly(true);
    connection.Prepare(query, text);
    for (const QVariant &value : values) {
        query.addBindValue(Bound(connection, value));
    }
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        query.bindValue(QLatin1Char(':') + it.key(), connection.Engine().BoundText(it.value()));
    }
    connection.Exec(query);
    return query;
}

}  // namespace

namespace {
// Ignores case because an engine may report a name in another case than the create statement used:
// PostgreSQL folds unquoted names to lower case.
qsizetype ColumnOf(const QStringList &columns, const QString &name)
{
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}
}  // namespace

qint64 TSavedRows::Id(qsizetype row) const
{
    const qsizetype column = ColumnOf(Columns, QStringLiteral("id"));
    // Values is one flat list: with six columns and id at index 5, row 2 has its id at 2 * 6 + 5 =
    // 17. A set saved without an id column gives 0; the row itself isn't checked against Count().
    return column < 0 ? 0 : Values[size_t(row * Columns.size() + column)].toLongLong();
}

QString TSavedRows::Name(qsizetype row) const
{
    const qsizetype column = ColumnOf(Columns, QStringLiteral("TABLENAME"));
    return column < 0 ? QString() : Values[size_t(row * Columns.size() + column)].toString();
}

void TSavedRows::Append(TSavedRows &&more)
{
    // An empty set takes over the other's columns along with its values. Otherwise only the values
    // are added, so both sets must have the same columns in the same order, or every later index
    // is off.
    if (Columns.isEmpty()) {
        *this = std::move(more);
        return;
    }
    Values.insert(Values.end(), std::make_move_iterator(more.Values.begin()),
                  std::make_move_iterator(more.Values.end()));
}

namespace TaskJournal {

// The rows of a statement with every value as stored, read by the engine's own reader where it has one: Qt's drivers
// may take a name's first character for a byte-order mark.
TSavedRows Read(TAdoConnection &connection, const QString &text, const QHash<QString, QString> &params = {})
{
    TSavedRows rows;
    QHash<QString, QString> bound;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        bound.insert(it.key(), connection.Engine().BoundText(it.value()));
    }
    // An empty pointer means that the engine has no reader of its own for this statement, and Qt's
    // reader takes over with the same guarded params.
    std::unique_ptr<TResultRows> result = connection.OpenFastRows(text, bound);
    if (!result) {
        QSqlDatabase &db = connection.Database();
        result = OpenQtSqlRows(db, text, bound);
    }
    rows.Columns = result->Columns();
    const int width = int(rows.Columns.size());
    while (result->Next()) {
        for (int i = 0; i < width; ++i) {
            rows.Values.push_back(result->Stored(i));
        }
    }
    return rows;
}

TSavedRows Save(TAdoConnection &connection, const QString &condition, const QHash<QString, QString> &params)
{
    return Read(connection, QStringLiteral("SELECT * FROM TABLES WHERE ") + condition + QStringLiteral(" ORDER BY id"),
                params);
}

std::vector<qint64> Restore(TAdoConnection &connection, const TSavedRows &rows)
{
    std::vector<qint64> refused;
    // Also covers a set without columns, for which the insert below would have empty brackets.
    if (rows.Count() == 0) {
        return refused;
    }
    QStringList columns;
    QStringList marks;
    for (const QString &column : rows.Columns) {
        columns << Quoted(column);
        marks << QStringLiteral("?");
    }
    QSqlQuery insert(connection.Database());
    // A row whose id was taken again meanwhile is left out.
    connection.Prepare(insert,
                       QStringLiteral("INSERT INTO TABLES (") + columns.join(QLatin1Char(','))
                           + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(','))
                           + QStringLiteral(") ON CONFLICT DO NOTHING"));
    const qsizetype width = rows.Columns.size();
    for (qsizetype row = 0; row < rows.Count(); ++row) {
        for (qsizetype column = 0; column < width; ++column) {
            // The statement is prepared once and run for each row. Every position is bound anew
            // each time, so no value of the row before remains.
            insert.bindValue(int(column), Bound(connection, rows.Values[size_t(row * width + column)]));
        }
        connection.Exec(insert);
        // Rows go in one at a time so that this count speaks for a single row: 0 means that the
        // conflict clause skipped it.
        if (insert.numRowsAffected() == 0) {
            refused.push_back(rows.Id(row));
        }
    }
    return refused;
}

QVariant SaveName(TAdoConnection &connection, qint64 id)
{
    const TSavedRows rows
        = Read(connection, QStringLiteral("SELECT TABLENAME FROM TABLES WHERE id = ") + QString::number(id));
    if (rows.Count() == 0) {
        return {};
    }
    return rows.Values.front();
}

bool RestoreName(TAdoConnection &connection, qint64 id, const QVariant &previous, const QVariant &current)
{
    // IS NOT DISTINCT FROM treats two NULLs as equal, where "=" would never match a task whose
    // name is NULL. Test and change are one statement, so no other program's rename can slip in
    // between them.
    const QSqlQuery query = Run(
        connection, QStringLiteral("UPDATE TABLES SET TABLENAME = ? WHERE id = ? AND TABLENAME IS NOT DISTINCT FROM ?"),
        { previous, id, current });
    return query.numRowsAffected() > 0;
}

}  // namespace TaskJournal
