/*
 * Keeps one database connection open and runs statements on it, with the engine object supplying
 * what depends on the kind of store. TAdoQuery objects register with their connection, so that
 * closing it first releases the statements still holding it. ExecSQL goes through Prepare() and a
 * QSqlQuery, while Open reads through a TResultRows, walked with Next() until Eof(). The text is
 * set before parameters are bound, because setting it clears them. TWriteTransaction counts itself
 * in the connection, which holds back OnWritten until that count is zero.
 */
#include "store/AdoQuery.h"

#include "store/Engine.h"
#include "store/StoreError.h"
#include "store/TextRules.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>

// ---- TAdoConnection ----

namespace {
QString NewConnectionName()
{
    // Qt registers connections by name for the whole process, so two objects sharing a name would
    // take over each other's connection.
    static QAtomicInt serial;
    return QStringLiteral("tiskel-con2-%1").arg(serial.fetchAndAddRelaxed(1));
}

// A background caller waits this long after a failed connection before it tries again, doubling up to the most.
constexpr int FirstBackoffMs = 500;
constexpr int MostBackoffMs = 8000;
}  // namespace

TAdoConnection::TAdoConnection(QString databaseFile)
    : TAdoConnection(MakeFileEngine(databaseFile))
{ }

TAdoConnection::TAdoConnection(std::unique_ptr<TStoreEngine> engine)
    : m_engine(std::move(engine))
    , m_name(NewConnectionName())
{ }

TAdoConnection::~TAdoConnection()
{
    Close();
}

QString TAdoConnection::StoreName() const
{
    return m_engine->Name();
}

QSqlDatabase &TAdoConnection::Database(bool background)
{
    if (m_db.isValid() && m_db.isOpen()) {
        try {
            m_engine->CheckAlive(m_db);
            return m_db;
        } catch (const TStoreError &) {
            // Lost: the statements on it fail, and the connection is opened anew below.
            Close();
            if (background) {
                throw;
            }
        }
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Within the wait a background caller gets the last failure again without a new attempt. Other
    // callers skip this test and try at once.
    if (background && !m_lastConnectError.isEmpty() && now < m_retryAtMs) {
        throw TOwnMessage(m_lastConnectError);
    }
    Close();
    try {
        m_db = m_engine->Open(m_name);
    } catch (const TStoreError &error) {
        m_db = QSqlDatabase();
        m_lastConnectError = QString::fromUtf8(error.what());
        // Successive failures wait 500, 1000, 2000, 4000 and then 8000 ms, until a success sets
        // the value back to 0.
        m_backoffMs = m_backoffMs == 0 ? FirstBackoffMs : std::min(m_backoffMs * 2, MostBackoffMs);
        // The clock is read again because the failed attempt may itself have taken long; the wait
        // runs from its end.
        m_retryAtMs = QDateTime::currentMSecsSinceEpoch() + m_backoffMs;
        throw;
    }
    m_lastConnectError.clear();
    m_backoffMs = 0;
    ++m_generation;
    return m_db;
}

void TAdoConnection::Close()
{
    // No connection closes while a statement of ours still holds it.
    for (TAdoQuery *query : m_queries) {
        query->Release();
    }
    if (!m_db.isValid()) {
        return;
    }
    m_engine->Closing(m_db);
    m_db.close();
    // Qt wants no QSqlDatabase copy left when a name is removed, so the member is emptied first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

bool TAdoConnection::StoreExists()
{
    // The file is looked for without opening it: opening would create it.
    return m_engine->Exists();
}

QStringList TAdoConnection::GetTableNames()
{
    QSqlDatabase &db = Database();
    try {
        return m_engine->TableNames(db);
    } catch (const TStoreError &) {
        CloseIfLost();
        throw;
    }
}

qint64 TAdoConnection::DataVersion(bool background)
{
    QSqlDatabase &db = Database(background);
    const int wait = m_engine->LockWait();
    if (!background || wait <= BackgroundLockWaitMs) {
        // A connection opened anew may have missed any change: its first count differs from every earlier one.
        return (m_generation << 40) + m_engine->ChangeCount(db);
    }
    // The shorter wait is meant for this one question; both paths below put the former wait back
    // for later statements.
    m_engine->SetLockWait(db, BackgroundLockWaitMs);
    try {
        const qint64 count = m_engine->ChangeCount(db);
        m_engine->SetLockWait(db, wait);
        // The generation fills the bits from 40 up: generation 2 with count 7 gives 2 * 2^40 + 7 =
        // 2199023255559, so a reopened connection differs even at an equal count.
        return (m_generation << 40) + count;
    } catch (...) {
        m_engine->SetLockWait(db, wait);
        throw;
    }
}

int TAdoConnection::LockWait() const
{
    return m_engine->LockWait();
}

void TAdoConnection::SetLockWait(int ms)
{
    m_engine->SetLockWait(m_db, ms);
}

void TAdoConnection::Fail(const QSqlQuery &query)
{
    // A connection lost is told in the program's own words, naming the store.
    QString error = ErrorText(query.lastError());
    bool own = false;
    if (error.isEmpty() || (m_db.isValid() && !m_db.isOpen())) {
        error = m_engine->LostMessage() + (error.isEmpty() ? QString() : QStringLiteral("\n") + error);
        own = true;
    }
    // The statement's error may be a mere symptom: when the engine finds the connection gone, its
    // message replaces the text and the connection is closed, so that the next Database() call
    // opens it anew.
    try {
        if (m_db.isValid() && m_db.isOpen()) {
            m_engine->CheckAlive(m_db);
        }
    } catch (const TStoreError &lost) {
        Close();
        error = QString::fromUtf8(lost.what());
        own = true;
    }
    if (own) {
        throw TOwnMessage(error);
    }
    throw TStoreError(error);
}

void TAdoConnection::CloseIfLost()
{
    try {
        if (m_db.isValid() && m_db.isOpen()) {
            m_engine->CheckAlive(m_db);
        }
    } catch (const TStoreError &) {
        Close();
    }
}

void TAdoConnection::Prepare(QSqlQuery &query, const QString &text)
{
    if (!query.prepare(text)) {
        Fail(query);
    }
}

void TAdoConnection::Exec(QSqlQuery &query)
{
    if (!query.exec()) {
        Fail(query);
    }
}

void TAdoConnection::Run(const QString &statement)
{
    QSqlQuery query(Database());
    if (!query.exec(m_engine->Dialect(statement))) {
        Fail(query);
    }
}

std::unique_ptr<TResultRows> TAdoConnection::OpenFastRows(const QString &text, const QHash<QString, QString> &params)
{
    QSqlDatabase &db = Database();
    try {
        return m_engine->OpenRows(db, text, params);
    } catch (const TStoreError &) {
        CloseIfLost();
        throw;
    }
}

void TAdoConnection::Written()
{
    // Inside a write transaction the changes are not yet there for others to read, so the call
    // waits for Commit().
    if (m_openWrites == 0 && OnWritten) {
        OnWritten();
    }
}

// ---- TWriteTransaction ----

TWriteTransaction::TWriteTransaction(TAdoConnection &connection)
    : m_connection(connection)
{
    // Runs before the count goes up: if it throws, the destructor does not run and could not take
    // the count down again.
    m_connection.Run(m_connection.Engine().BeginWrite());
    ++m_connection.m_openWrites;
}

TWriteTransaction::~TWriteTransaction()
{
    if (!m_done) {
        --m_connection.m_openWrites;
        try {
            m_connection.Run(QStringLiteral("ROLLBACK"));
        } catch (const TStoreError &) {
            // The engine has already rolled it back (it does so itself after some failures).
        }
    }
}

void TWriteTransaction::Commit()
{
    m_connection.Run(QStringLiteral("COMMIT"));
    m_done = true;
    // Lowered before Written(), which stays silent while the count is above zero. Had COMMIT
    // thrown, m_done would still be false and the destructor would roll back.
    --m_connection.m_openWrites;
    m_connection.Written();
}

// ---- TAdoQuery ----

TAdoQuery::TAdoQuery(TAdoConnection *connection)
    : m_connection(nullptr)
{
    SetConnection(connection);
}

TAdoQuery::~TAdoQuery()
{
    SetConnection(nullptr);
}

void TAdoQuery::SetConnection(TAdoConnection *connection)
{
    if (connection == m_connection) {
        return;
    }
    Release();
    if (m_connection) {
        // Otherwise the old connection's Close() would call Release() on a query already destroyed
        // or moved elsewhere. As this reaches into the connection, it must outlive the queries
        // still attached to it.
        std::erase(m_connection->m_queries, this);
    }
    m_connection = connection;
    if (m_connection) {
        m_connection->m_queries.push_back(this);
    }
}

void TAdoQuery::Close()
{
    if (m_query) {
        m_query->finish();
    }
    // A TField holds a bare pointer to these rows, so none may be read after this.
    m_rows.reset();
    m_open = false;
    m_eof = true;
    m_lookups.clear();
}

void TAdoQuery::ClearSQL()
{
    m_sql.clear();
    m_params.clear();
}

void TAdoQuery::SetSQL(const QString &text)
{
    m_sql = text;
    m_params.clear();
}

void TAdoQuery::ParamByName(const QString &name, const QString &value)
{
    // A null string would bind as SQL NULL; a name is always text.
    m_params.insert(name, value.isNull() ? QStringLiteral("") : value);
}

// Leaves the query in one of two states: prepared with its values bound, or unprepared with the
// text waiting in m_unprepared, whose emptiness tells ExecSQL which one it got.
QSqlQuery &TAdoQuery::Prepare()
{
    Close();
    m_rowsAffected = 0;
    QSqlDatabase &db = m_connection->Database();
    m_query.emplace(db);
    m_query->setForwardOnly(true);
    if (m_trace) {
        m_trace(m_sql);
    }
    TStoreEngine &engine = m_connection->Engine();
    const QString text = engine.Dialect(TextRules::WholeCharacters(m_sql));
    // A statement without parameters runs as it is, unprepared.
    if (m_params.isEmpty()) {
        m_unprepared = text;
        return *m_query;
    }
    m_unprepared.clear();
    if (!m_query->prepare(text)) {
        Fail(*m_query);
    }
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it) {
        m_query->bindValue(QLatin1Char(':') + it.key(), engine.BoundText(it.value()));
    }
    return *m_query;
}

void TAdoQuery::Fail(QSqlQuery &query)
{
    // A failed statement holds no lock after its message.
    try {
        m_connection->Fail(query);
    } catch (...) {
        Close();
        throw;
    }
}

void TAdoQuery::ExecSQL()
{
    QSqlQuery &query = Prepare();
    TStoreEngine &engine = m_connection->Engine();
    QSqlDatabase &db = m_connection->m_db;  // as Prepare() found it
    const bool done = m_unprepared.isEmpty() ? query.exec() : query.exec(m_unprepared);
    if (!done) {
        Fail(query);
    }
    m_rowsAffected = query.numRowsAffected();
    // Only what the engine read is looked at: the text may hold a surrogate standing alone.
    const QString &ran = query.lastQuery();
    // Asked before finish() and before Written(), whose handler may run other statements. Anything
    // but an insert sets the id to -1.
    m_lastInsertId = TextRules::IsInsert(ran) ? engine.LastInsertId(db, query) : -1;
    query.finish();
    if (m_rowsAffected > 0) {
        m_connection->Written();
    }
}

void TAdoQuery::Open()
{
    Close();
    m_rowsAffected = 0;
    QSqlDatabase &db = m_connection->Database();
    if (m_trace) {
        m_trace(m_sql);
    }
    TStoreEngine &engine = m_connection->Engine();
    const QString text = engine.Dialect(TextRules::WholeCharacters(m_sql));
    QHash<QString, QString> bound;
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it) {
        bound.insert(it.key(), engine.BoundText(it.value()));
    }
    // A failure closes what it opened: no lock outlives its message.
    m_rows = m_connection->OpenFastRows(text, bound);
    if (!m_rows) {
        m_rows = OpenQtSqlRows(db, text, bound);
    }
    m_open = true;
    try {
        // Moves onto the first row at once, so callers test Eof(), read, then call Next(); an
        // empty result has Eof() true from the start.
        m_eof = !m_rows->Next();
    } catch (...) {
        Close();
        throw;
    }
}

void TAdoQuery::Next()
{
    if (!m_open || m_eof) {
        return;
    }
    try {
        m_eof = !m_rows->Next();
    } catch (...) {
        Close();
        throw;
    }
}

TField TAdoQuery::FieldByName(const QString &name) const
{
    int column = -1;
    // A name asked for before on this result: the same text (usually the very same string) as then.
    for (const TLookup &lookup : m_lookups) {
        // Strings sharing their data match on the pointer alone. This match is case sensitive, so
        // "ID" and "id" each get an entry for the same column.
        if (lookup.name.size() == name.size() && (lookup.name.constData() == name.constData() || lookup.name == name)) {
            column = lookup.column;
            break;
        }
    }
    if (column < 0 && m_rows) {
        const QStringList &columns = m_rows->Columns();
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns[i].compare(name, Qt::CaseInsensitive) == 0) {
                column = static_cast<int>(i);
                m_lookups.push_back({ name, column });
                break;
            }
        }
    }
    // Tested before the end of the rows: an unknown name throws even on an empty result, while a
    // known one reads as NULL there.
    if (!m_open || column < 0) {
        throw TStoreError(QStringLiteral("Field '%1' not found").arg(name));
    }
    if (m_eof) {
        return TField();
    }
    return TField(m_rows.get(), column);
}

qint64 TAdoQuery::LastInsertId() const
{
    return m_lastInsertId;
}
