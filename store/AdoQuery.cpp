#include "store/AdoQuery.h"

#include "store/StoreError.h"

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSqlError>

namespace {

// The engine reads UTF-16 a pair of units at a time wherever it meets a surrogate: one standing alone takes the
// unit after it along, in a statement's text perhaps the quote that ends a literal. Standing alone it is no
// character; it reaches the engine as U+FFFD.
QString WholeCharacters(const QString &text)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && !text.at(i).isSurrogate()) {
        ++i;
    }
    if (i == size) {
        return text;
    }
    QString whole = text;
    for (; i < size; ++i) {
        if (whole.at(i).isHighSurrogate() && i + 1 < size && whole.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (whole.at(i).isSurrogate()) {
            whole[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return whole;
}

// The engine takes a bound text that begins with U+FEFF or U+FFFE for one with a byte-order mark: it drops the
// first, and reads the text after the second in the other byte order. A mark of our own in front is the one it
// drops, and the text stays as it was.
QString BoundText(const QString &value)
{
    const QString whole = WholeCharacters(value);
    if (whole.isEmpty() || (whole.front().unicode() != 0xFEFF && whole.front().unicode() != 0xFFFE)) {
        return whole;
    }
    return QChar(0xFEFF) + whole;
}

// The engine ends a statement's text at its first NUL. Inside a quoted literal, a NUL is joined in as char(0).
QString JoinedNuls(const QString &text)
{
    if (!text.contains(QChar(0))) {
        return text;
    }
    QString joined;
    joined.reserve(text.size() + 16);
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        }
        if (c.unicode() == 0 && quoted) {
            joined += QStringLiteral("'||char(0)||'");
        } else {
            joined += c;
        }
    }
    return joined;
}

// The task table declares its id with the Jet column type "counter". SQLite's equivalent keeps ids unique and
// increasing and never hands out a deleted task's id again.
// The table is created only where it was looked for and not found; a second program started at the same time
// may have created it since. Finding it then is no failure.
QString TranslateForEngine(const QString &text)
{
    static const QRegularExpression createTable(QStringLiteral("^\\s*create\\s+table\\b(?!\\s+if\\b)"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch create = createTable.match(text);
    if (!create.hasMatch()) {
        return text;
    }
    static const QRegularExpression counter(QStringLiteral("\\bcounter\\b"), QRegularExpression::CaseInsensitiveOption);
    QString translated = text.mid(create.capturedEnd());
    translated.replace(counter, QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS") + translated;
}

}  // namespace

// ---- TAdoConnection ----

TAdoConnection::TAdoConnection(QString databaseFile)
    : m_file(std::move(databaseFile))
{
    static QAtomicInt serial;
    m_name = QStringLiteral("tiskel-con2-%1").arg(serial.fetchAndAddRelaxed(1));
}

TAdoConnection::~TAdoConnection()
{
    Close();
}

QSqlDatabase &TAdoConnection::Database()
{
    QSqlDatabase &db = m_db;
    if (db.isValid() && db.isOpen()) {
        return db;
    }
    if (!db.isValid()) {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
            throw TStoreError(QStringLiteral("The SQLite database driver (QSQLITE) is not available."));
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(m_file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    }
    if (!db.open()) {
        throw TStoreError(m_file + QStringLiteral(": ") + ErrorText(db.lastError()));
    }
    m_engineHandle = SqliteHandle(db);
    return db;
}

sqlite3 *TAdoConnection::EngineHandle()
{
    Database();
    return m_engineHandle;
}

void TAdoConnection::Close()
{
    // SQLite closes no connection that still has a statement of ours.
    for (TAdoQuery *query : m_queries) {
        query->Close();
    }
    m_engineHandle = nullptr;
    m_dataVersion.reset();
    if (!m_db.isValid()) {
        return;
    }
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QStringList TAdoConnection::GetTableNames()
{
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                                   "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"))) {
        throw TStoreError(m_file + QStringLiteral(": ") + ErrorText(query.lastError()));
    }
    QStringList names;
    while (query.next()) {
        names << query.value(0).toString();
    }
    return names;
}

qint64 TAdoConnection::DataVersion()
{
    if (!m_dataVersion) {
        m_dataVersion.emplace(Database());
        m_dataVersion->setForwardOnly(true);
        if (!m_dataVersion->prepare(QStringLiteral("PRAGMA data_version"))) {
            const QString error = ErrorText(m_dataVersion->lastError());
            m_dataVersion.reset();
            throw TStoreError(m_file + QStringLiteral(": ") + error);
        }
    }
    QSqlQuery &query = *m_dataVersion;
    if (!query.exec() || !query.next()) {
        const QString error = ErrorText(query.lastError());
        query.finish();
        throw TStoreError(m_file + QStringLiteral(": ") + error);
    }
    const qint64 version = query.value(0).toLongLong();
    query.finish();
    return version;
}

void TAdoConnection::Run(const QString &statement)
{
    QSqlQuery query(Database());
    if (!query.exec(statement)) {
        throw TStoreError(m_file + QStringLiteral(": ") + ErrorText(query.lastError()));
    }
}

// ---- TWriteTransaction ----

TWriteTransaction::TWriteTransaction(TAdoConnection &connection)
    : m_connection(connection)
{
    m_connection.Run(QStringLiteral("BEGIN IMMEDIATE"));
}

TWriteTransaction::~TWriteTransaction()
{
    if (!m_done) {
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
    if (!m_query->prepare(TranslateForEngine(JoinedNuls(WholeCharacters(m_sql))))) {
        Fail(*m_query);
    }
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it) {
        m_query->bindValue(QLatin1Char(':') + it.key(), BoundText(it.value()));
    }
    return *m_query;
}

void TAdoQuery::Fail(QSqlQuery &query)
{
    const QString error = ErrorText(query.lastError());
    // A failed statement holds no lock after its message.
    Close();
    throw TStoreError(error);
}

void TAdoQuery::ExecSQL()
{
    QSqlQuery &query = Prepare();
    if (!query.exec()) {
        Fail(query);
    }
    m_lastInsertId = query.lastInsertId().toLongLong();
    m_rowsAffected = query.numRowsAffected();
    query.finish();
}

void TAdoQuery::Open()
{
    Close();
    m_rowsAffected = 0;
    QSqlDatabase &db = m_connection->Database();
    if (m_trace) {
        m_trace(m_sql);
    }
    const QString text = TranslateForEngine(JoinedNuls(WholeCharacters(m_sql)));
    // A failure closes what it opened: no lock outlives its message.
    if (sqlite3 *handle = m_params.isEmpty() ? m_connection->EngineHandle() : nullptr) {
        m_rows = OpenSqliteRows(handle, text);
    }
    if (!m_rows) {
        QHash<QString, QString> bound;
        for (auto it = m_params.cbegin(); it != m_params.cend(); ++it) {
            bound.insert(it.key(), BoundText(it.value()));
        }
        m_rows = OpenQtSqlRows(db, text, bound);
    }
    m_open = true;
    try {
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
