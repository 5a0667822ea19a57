#pragma once

#include "store/ResultRows.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TAdoQuery;

class TStoreEngine;

// The connection to the list: the file "Link.dll" (or another file, read only, for a move). Opened on first use,
// then kept open; a connection that was lost is opened anew by the next statement. A second program working on the
// same list makes a statement wait a few seconds for the lock instead of failing at once.
class TAdoConnection
{
public:
    explicit TAdoConnection(QString databaseFile);
    explicit TAdoConnection(std::unique_ptr<TStoreEngine> engine);
    ~TAdoConnection();
    TAdoConnection(const TAdoConnection &) = delete;
    TAdoConnection &operator=(const TAdoConnection &) = delete;

    // Connects when not yet connected, or when the connection was lost; throws on failure. A background caller
    // (`background`) does not try again sooner than the back-off after the last failure allows.
    QSqlDatabase &Database(bool background = false);
    // Closes every statement object's result first.
    void Close();
    TStoreEngine &Engine() { return *m_engine; }
    // What the user knows the list by: the file's name.
    QString StoreName() const;

    // Whether the list exists yet (a first start creates it).
    bool StoreExists();

    // The names of the tables and views, without the engine's own.
    QStringList GetTableNames();

    // A number that changes whenever another program has changed the list since it was last asked, and whenever
    // the connection was opened anew; this connection's own changes leave it as it is. `background`: as for
    // Database().
    qint64 DataVersion(bool background = false);
    // How often the connection was opened: one opened anew may be on another file.
    qint64 Generation() const { return m_generation; }

    // How long a statement waits for another program's lock before it fails (the engine's own wait until set).
    // A background caller waits no longer than BackgroundLockWaitMs: the window stays the user's.
    int LockWait() const;
    void SetLockWait(int ms);
    static constexpr int BackgroundLockWaitMs = 50;

    // Runs one statement of the store's own bookkeeping, outside the statement object.
    void Run(const QString &statement);

    // Prepares and runs a statement; a failure throws, and a connection found lost is closed so that the next
    // statement opens it anew.
    void Prepare(QSqlQuery &query, const QString &text);
    void Exec(QSqlQuery &query);
    // The rows of `text` read through the engine's own fast path, or null.
    std::unique_ptr<TResultRows> OpenFastRows(const QString &text, const QHash<QString, QString> &params = {});

    // Called each time this connection's change to the list is there for others to read: a write transaction
    // committed, or a statement outside one changed rows.
    std::function<void()> OnWritten;

private:
    friend class TAdoQuery;
    friend class TWriteTransaction;
    void Written();
    [[noreturn]] void Fail(const QSqlQuery &query);
    // Closes the connection when it was lost, without opening it anew: the failure at hand is told first.
    void CloseIfLost();

    std::unique_ptr<TStoreEngine> m_engine;
    QString m_name;
    QSqlDatabase m_db;
    qint64 m_generation = 0;  // how often the connection was opened
    QString m_lastConnectError;
    qint64 m_retryAtMs = 0;  // a background caller connects again from this time on
    int m_backoffMs = 0;
    std::vector<TAdoQuery *> m_queries;  // the statement objects on this connection
    int m_openWrites = 0;  // write transactions begun and not yet ended
};

// A write that another program cannot interleave with: it takes the file's write lock at once (waiting for it as
// any statement does), and undoes everything unless Commit() was reached.
class TWriteTransaction
{
public:
    explicit TWriteTransaction(TAdoConnection &connection);
    ~TWriteTransaction();
    Q_DISABLE_COPY(TWriteTransaction)
    void Commit();

private:
    TAdoConnection &m_connection;
    bool m_done = false;
};

// One field of the current row, read as text or as an integer. The field of no row (after the last one) reads as
// NULL.
class TField
{
public:
    TField() = default;
    TField(const TResultRows *rows, int column)
        : m_rows(rows)
        , m_column(column)
    { }
    QString AsString() const { return m_rows ? m_rows->Text(m_column) : QStringLiteral(""); }
    // Appends AsString() to `to`: many values read into one run of text, without a string of their own.
    void AppendString(QString &to) const
    {
        if (m_rows) {
            m_rows->AppendText(m_column, to);
        }
    }
    // AsString() as the engine's own UTF-8, when it holds it so (TResultRows::PlainUtf8); false otherwise.
    bool PlainUtf8(QByteArrayView &utf8) const
    {
        if (!m_rows) {
            utf8 = {};
            return true;
        }
        return m_rows->PlainUtf8(m_column, utf8);
    }
    bool IsNull() const { return !m_rows || m_rows->Stored(m_column).isNull(); }
    int AsInteger() const { return m_rows ? m_rows->Integer(m_column) : 0; }  // decimal text; NULL and others read as 0
    qint64 AsLargeInt() const { return m_rows ? m_rows->LargeInteger(m_column) : 0; }  // the same, 64-bit

private:
    const TResultRows *m_rows = nullptr;
    int m_column = 0;
};

// The one statement object: each use closes it, replaces its text, then executes it or opens it and walks the
// rows. Every failure throws TStoreError.
class TAdoQuery
{
public:
    explicit TAdoQuery(TAdoConnection *connection);
    ~TAdoQuery();
    TAdoQuery(const TAdoQuery &) = delete;
    TAdoQuery &operator=(const TAdoQuery &) = delete;

    void SetConnection(TAdoConnection *connection);
    void Release()
    {
        Close();
        m_query.reset();
    }
    TAdoConnection *Connection() const { return m_connection; }

    void Close();
    void ClearSQL();
    void SetSQL(const QString &text);
    // Closes the statement and makes `text` its whole text, with nothing bound: how each use begins.
    void ReplaceSQL(const QString &text)
    {
        Close();
        SetSQL(text);
    }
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
    std::optional<QSqlQuery> m_query;  // the statement ExecSQL runs
    std::unique_ptr<TResultRows> m_rows;  // the rows Open opened
    QString m_sql;
    QString m_unprepared;  // the text ExecSQL runs without preparing it, when it has no parameters
    QHash<QString, QString> m_params;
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
