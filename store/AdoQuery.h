#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

// The connection to "Link.dll": opened on first use, then kept open. A second program working on the same
// file makes a statement wait a few seconds for the lock instead of failing at once.
class TAdoConnection
{
public:
    explicit TAdoConnection(QString databaseFile);
    ~TAdoConnection();
    TAdoConnection(const TAdoConnection &) = delete;
    TAdoConnection &operator=(const TAdoConnection &) = delete;

    QSqlDatabase &Database();  // connects when not yet connected; throws on failure
    void Close();

    // The names of the tables and views, without SQLite's own sqlite_* tables.
    QStringList GetTableNames();

    // A number that changes whenever another connection (another program) has changed the file since it was
    // last asked; this connection's own changes leave it as it is.
    qint64 DataVersion();

    // Runs one statement of the store's own bookkeeping, outside the statement object.
    void Run(const QString &statement);

    static constexpr int BusyTimeoutMs = 5000;

private:
    QString m_file;
    QString m_name;
    QSqlDatabase m_db;
    std::optional<QSqlQuery> m_dataVersion;
};

// A write that another program cannot interleave with: it takes the file's write lock at once (waiting for it as
// any statement does), and undoes everything unless Commit() was reached.
class TWriteTransaction
{
public:
    explicit TWriteTransaction(TAdoConnection &connection);
    ~TWriteTransaction();
    TWriteTransaction(const TWriteTransaction &) = delete;
    TWriteTransaction &operator=(const TWriteTransaction &) = delete;
    void Commit();

private:
    TAdoConnection &m_connection;
    bool m_done = false;
};

// One field of the current row, read as text or as an integer.
class TField
{
public:
    explicit TField(QVariant value)
        : m_value(std::move(value))
    { }
    QString AsString() const;
    int AsInteger() const;  // decimal text only; NULL reads as 0
    qint64 AsLargeInt() const;  // the same for a 64-bit value

private:
    QVariant m_value;
};

// The one statement object: each use closes it, replaces its text, then executes it or opens it and walks the
// rows. Every failure throws TStoreError.
class TAdoQuery
{
public:
    explicit TAdoQuery(TAdoConnection *connection);

    void SetConnection(TAdoConnection *connection) { m_connection = connection; }
    void Release()
    {
        Close();
        m_query.reset();
    }
    TAdoConnection *Connection() const { return m_connection; }

    void Close();
    void ClearSQL();
    void SetSQL(const QString &text);
    const QString &SQL() const { return m_sql; }

    // Binds a named placeholder (":name" outside quoted text) for the next ExecSQL or Open.
    void ParamByName(const QString &name, const QString &value);

    void ExecSQL();
    void Open();
    bool Eof() const { return m_eof; }
    void Next();
    TField FieldByName(const QString &name) const;

    // The id the engine gave the row that the last insert on this connection added.
    qint64 LastInsertId() const;
    // The number of rows that the last ExecSQL changed.
    qint64 RowsAffected() const { return m_rowsAffected; }

    // Sees the text of every statement just before the engine runs it.
    using Trace = std::function<void(const QString &)>;
    void SetTrace(Trace trace) { m_trace = std::move(trace); }

private:
    QSqlQuery &Prepare();
    [[noreturn]] void Fail(QSqlQuery &query);

    TAdoConnection *m_connection;
    std::optional<QSqlQuery> m_query;
    QString m_sql;
    QHash<QString, QString> m_params;
    QStringList m_columns;  // the names of the open result's columns
    // The names FieldByName was asked for since the result was opened, with their columns: the same few names are
    // asked for on every row.
    struct TLookup
    {
        QString name;
        int column;
    };
    mutable std::vector<TLookup> m_lookups;
    bool m_open = false;
    bool m_eof = true;
    qint64 m_lastInsertId = -1;
    qint64 m_rowsAffected = 0;
    Trace m_trace;
};
