#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSqlDatabase;
class QSqlError;
struct sqlite3;

// The rows of an open result, one at a time, read by the store's rules: text as the engine holds it, NULL as "" and
// as 0, an integer from a stored integer or from decimal text, and 0 from any other value.
class TResultRows
{
public:
    virtual ~TResultRows() = default;

    // The names of the result's columns.
    const QStringList &Columns() const { return m_columns; }
    // Moves to the next row; false after the last one, and the result holds the file no longer. Throws TStoreError.
    virtual bool Next() = 0;

    // A value of the current row.
    virtual QString Text(int column) const = 0;
    // Appends Text(column) to `to`.
    virtual void AppendText(int column, QString &to) const { to += Text(column); }
    // The value's text as UTF-8 exactly as the engine holds it, when that text is Text(column) character for
    // character (well-formed UTF-8 of characters that read back as they are; NULL as ""): true, and `utf8` is valid
    // until the next row or another reading of the column. False for any other value: read Text() then.
    virtual bool PlainUtf8(int column, QByteArrayView &utf8) const
    {
        Q_UNUSED(column);
        utf8 = {};
        return false;
    }
    virtual int Integer(int column) const = 0;
    virtual qint64 LargeInteger(int column) const = 0;
    // The value as the engine stores it, with its type (text, integer, NULL), for putting it back unchanged.
    virtual QVariant Stored(int column) const = 0;

protected:
    QStringList m_columns;
};

// Prepares and runs `text`, with the named `params` bound as text, through Qt's SQL module: any engine it drives.
std::unique_ptr<TResultRows> OpenQtSqlRows(QSqlDatabase &db, const QString &text,
                                           const QHash<QString, QString> &params);

// Prepares and runs `text` through SQLite's own interface on the connection's handle: the same rows and values as
// through Qt's SQL module, and the same messages, without a QVariant for every value. Returns null for a statement
// with placeholders: those are left to Qt's SQL module.
std::unique_ptr<TResultRows> OpenSqliteRows(sqlite3 *handle, const QString &text);

// The SQLite handle behind a connection of Qt's SQLite driver, when it is the SQLite this program is linked with;
// otherwise null, and the rows go through Qt's SQL module.
sqlite3 *SqliteHandle(QSqlDatabase &db);

// The message of an engine failure: the engine's words, then the driver's in brackets.
QString ErrorText(const QSqlError &error);

// The reading rules on a value as Qt's SQL module hands it out.
namespace ReadingRules {
QString Text(const QVariant &value);
int Integer(const QVariant &value);  // 0 for a value that is no decimal integer within the range of int
qint64 LargeInteger(const QVariant &value);
}  // namespace ReadingRules
