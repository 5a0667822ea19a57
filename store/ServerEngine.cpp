// The list kept on a PostgreSQL server, shared by every window on every machine that names the same server.

#include "store/Engine.h"
#include "store/ServerAddress.h"
#include "store/Statements.h"
#include "store/StoreError.h"
#include "store/TextRules.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringDecoder>

#include <chrono>
#include <condition_variable>
#include <libpq-fe.h>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

using namespace std::chrono_literals;

// The longest a statement may keep the window waiting on a server that does not answer. The server gives up on a
// statement or a lock wait sooner, with a message of its own.
constexpr auto WaitLimit = 5s;
constexpr int StatementTimeoutMs = 4000;
constexpr int LockTimeoutMs = 3000;
// Seconds to wait for a connection, and how soon an idle connection notices a server that went away.
constexpr int ConnectTimeoutS = 4;

PGconn *Connection(QSqlDatabase &db)
{
    if (!db.isValid() || !db.driver()) {
        return nullptr;
    }
    const QVariant handle = db.driver()->handle();
    // The driver's handle names libpq's connection by its struct's name.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0)) {
        return nullptr;
    }
    return *static_cast<PGconn *const *>(handle.constData());
}

// Ends a wait that runs too long by shutting the connection's socket: the statement waiting on it fails at once,
// and the connection is opened anew by the next statement. A wait's answer lost this way may still have been
// carried out by the server: it is never sent again.
class TWaitLimit
{
public:
    TWaitLimit()
        : m_thread([this] { Watch(); })
    { }
    ~TWaitLimit()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void Arm(int socket)
    {
        {
            std::lock_guard lock(m_mutex);
            m_socket = socket;
            m_deadline = std::chrono::steady_clock::now() + WaitLimit;
            m_armed = true;
            m_fired = false;
        }
        m_wake.notify_one();
    }

    bool Disarm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
        return m_fired;
    }

private:
    void Watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (!m_armed) {
                m_wake.wait(lock);
                continue;
            }
            if (m_wake.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed
                && std::chrono::steady_clock::now() >= m_deadline) {
#ifdef _WIN32
                ::shutdown(static_cast<SOCKET>(m_socket), SD_BOTH);
#else
                ::shutdown(m_socket, SHUT_RDWR);
#endif
                m_fired = true;
                m_armed = false;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_armed = false;
    bool m_fired = false;
    int m_socket = -1;
    std::chrono::steady_clock::time_point m_deadline;
    std::thread m_thread;
};

// The rows of a result libpq holds whole: read straight from its text, without a QVariant for every value.
class TServerRows final : public TResultRows
{
public:
    explicit TServerRows(PGresult *result)
        : m_result(result)
        , m_count(PQntuples(result))
    {
        for (int i = 0; i < PQnfields(result); ++i) {
            m_columns << QString::fromUtf8(PQfname(result, i));
        }
    }
    ~TServerRows() override { PQclear(m_result); }

    bool Next() override { return ++m_row < m_count; }

    // A name may begin with U+FEFF: it is a character of the name, not a byte-order mark to drop.
    QString Text(int column) const override
    {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return decoder(QByteArrayView(PQgetvalue(m_result, m_row, column), PQgetlength(m_result, m_row, column)));
    }

    int Integer(int column) const override
    {
        const char *digits = PQgetvalue(m_result, m_row, column);
        const int size = PQgetlength(m_result, m_row, column);
        if (size > 0 && size <= 9) {
            int value = 0;
            int i = 0;
            for (; i < size && digits[i] >= '0' && digits[i] <= '9'; ++i) {
                value = value * 10 + (digits[i] - '0');
            }
            if (i == size) {
                return value;
            }
        }
        return ReadingRules::Integer(Value(column));
    }

    qint64 LargeInteger(int column) const override { return ReadingRules::LargeInteger(Value(column)); }

    QVariant Stored(int column) const override
    {
        if (PQgetisnull(m_result, m_row, column)) {
            return QVariant(QMetaType::fromType<QString>());
        }
        switch (PQftype(m_result, column)) {
        case 20:  // bigint
        case 21:  // smallint
        case 23:  // integer
            return Text(column).toLongLong();
        default:
            return Text(column);
        }
    }

private:
    QVariant Value(int column) const
    {
        if (PQgetisnull(m_result, m_row, column)) {
            return QVariant(QMetaType::fromType<QString>());
        }
        return Text(column);
    }

    PGresult *m_result;
    int m_count;
    int m_row = -1;
};

class TServerEngine final : public TStoreEngine
{
public:
    explicit TServerEngine(TServerAddress address)
        : m_address(std::move(address))
    { }

    QString Name() const override { return QStringLiteral("服务器 ") + m_address.Describe(); }
    QString DriverName() const override { return QStringLiteral("QPSQL"); }
    bool OpensToLook() const override { return true; }

    QSqlDatabase Open(const QString &connectionName) override
    {
        if (!m_address.Error.isEmpty()) {
            throw TOwnMessage(m_address.Error);
        }
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            throw TStoreError(QStringLiteral("The PostgreSQL database driver (QPSQL) is not available."));
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        QStringList options;
        for (const auto &[key, value] : m_address.Settings) {
            options << key + QLatin1Char('=') + Quoted(value);
        }
        const auto setDefault = [&](const QString &key, const QString &value) {
            if (m_address.Setting(key).isEmpty()) {
                options << key + QLatin1Char('=') + value;
            }
        };
        setDefault(QStringLiteral("connect_timeout"), QString::number(ConnectTimeoutS));
        setDefault(QStringLiteral("keepalives"), QStringLiteral("1"));
        setDefault(QStringLiteral("keepalives_idle"), QStringLiteral("10"));
        setDefault(QStringLiteral("keepalives_interval"), QStringLiteral("3"));
        setDefault(QStringLiteral("keepalives_count"), QStringLiteral("3"));
        setDefault(QStringLiteral("application_name"), QStringLiteral("tiskel"));
        // The driver reads ";" as the break between two settings.
        for (const QString &option : options) {
            if (option.contains(QLatin1Char(';'))) {
                Remove(db, connectionName);
                throw TOwnMessage(QStringLiteral("Link.server：连接设置中不能有分号 (;)：") + option);
            }
        }
        db.setConnectOptions(options.join(QLatin1Char(';')));
        if (!db.open()) {
            const QString error = ErrorText(db.lastError());
            Remove(db, connectionName);
            throw TOwnMessage(QStringLiteral("无法连接到") + Name() + QStringLiteral("：\n") + error);
        }
        PGconn *connection = Connection(db);
        m_ownPid = connection ? PQbackendPID(connection) : 0;
        try {
            Session(db, QStringLiteral("SET statement_timeout = %1").arg(StatementTimeoutMs));
            Session(db, QStringLiteral("SET lock_timeout = %1").arg(LockTimeoutMs));
            BeginWait(db);
            const bool subscribed = db.driver()->subscribeToNotification(Statements::ServerChannel);
            if (EndWait() || !subscribed) {
                throw TOwnMessage(LostMessage());
            }
        } catch (...) {
            Remove(db, connectionName);
            throw;
        }
        m_notices = QObject::connect(db.driver(), &QSqlDriver::notification, db.driver(),
                                     [this](const QString &, QSqlDriver::NotificationSource source, const QVariant &) {
                                         if (source == QSqlDriver::OtherSource) {
                                             ++m_changes;
                                         }
                                     });
        return db;
    }

    void Closing(QSqlDatabase &) override { QObject::disconnect(m_notices); }

    void CheckAlive(QSqlDatabase &db) override
    {
        PGconn *connection = Connection(db);
        // Reads what the server has sent meanwhile, without waiting: a notice of another client's change, or the
        // end of a connection the server closed.
        if (!connection || PQstatus(connection) == CONNECTION_BAD || !PQconsumeInput(connection)
            || PQstatus(connection) == CONNECTION_BAD) {
            throw TOwnMessage(LostMessage());
        }
        TakeNotices(connection);
    }

    // Read from the catalog's rows, not the name cache: the cache may still miss a table that another client created
    // while this one waited for the creation lock.
    bool Exists(QSqlDatabase *db) override
    {
        return TableNames(*db).contains(QStringLiteral("tables"), Qt::CaseInsensitive);
    }

    QString Dialect(const QString &text) const override
    {
        return TextRules::CreateTableDialect(text, Statements::ServerCounterColumn);
    }

    // The server keeps text as it is given; only a NUL it refuses, and the program's names hold none.
    QString BoundText(const QString &value) const override { return TextRules::WholeCharacters(value); }

    QString BeginWrite() const override { return QStringLiteral("BEGIN"); }

    QString CreationLock() const override { return Statements::ServerCreationLock; }
    QStringList AfterCreateTable() const override { return Statements::ServerChangeNotice; }

    QStringList TableNames(QSqlDatabase &db) override
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        Prepare(db, query,
                QStringLiteral("SELECT table_name FROM information_schema.tables "
                               "WHERE table_schema = ANY (current_schemas(false))"));
        Exec(db, query);
        QStringList names;
        while (query.next()) {
            names << query.value(0).toString();
        }
        return names;
    }

    qint64 LastInsertId(QSqlDatabase &db, const QSqlQuery &) override
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        Prepare(db, query, QStringLiteral("SELECT lastval()"));
        Exec(db, query);
        return query.next() ? query.value(0).toLongLong() : -1;
    }

    qint64 ChangeCount(QSqlDatabase &) override { return m_changes; }

    std::unique_ptr<TResultRows> OpenRows(QSqlDatabase &db, const QString &text,
                                          const QHash<QString, QString> &params) override
    {
        PGconn *connection = Connection(db);
        if (!connection) {
            return nullptr;
        }
        // The named placeholders become the server's numbered ones; every value travels apart from the text.
        QList<QByteArray> values;
        const QByteArray statement = Numbered(text, params, values).toUtf8();
        std::vector<const char *> pointers;
        for (const QByteArray &value : values) {
            pointers.push_back(value.constData());
        }
        PGresult *result = PQexecParams(connection, statement.constData(), int(pointers.size()), nullptr,
                                        pointers.data(), nullptr, nullptr, 0);
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            QString error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
            PQclear(result);
            if (error.isEmpty()) {
                error = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
            }
            if (error.isEmpty()) {
                throw TOwnMessage(LostMessage());
            }
            throw TStoreError(error);
        }
        TakeNotices(connection);
        return std::make_unique<TServerRows>(result);
    }

    void BeginWait(QSqlDatabase &db) override
    {
        PGconn *connection = Connection(db);
        if (connection && PQsocket(connection) >= 0) {
            m_waitLimit.Arm(PQsocket(connection));
        }
    }

    bool EndWait() override
    {
        const bool fired = m_waitLimit.Disarm();
        return fired;
    }

    QString LostMessage() const override
    {
        return QStringLiteral("与") + Name() + QStringLiteral("的连接已断开，或服务器没有应答。");
    }

private:
    static QString Quoted(const QString &value)
    {
        QString quoted = value;
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        quoted.replace(QLatin1Char('\''), QStringLiteral("\\'"));
        return QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }

    // `text` with each ":name" outside quoted text replaced by $1, $2, ... and the values in that order.
    static QString Numbered(const QString &text, const QHash<QString, QString> &params, QList<QByteArray> &values)
    {
        if (params.isEmpty()) {
            return text;
        }
        QString numbered;
        bool quoted = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\'')) {
                quoted = !quoted;
            }
            const bool nameStart = i + 1 < text.size() && (text.at(i + 1).isLetter() || text.at(i + 1) == u'_');
            if (quoted || c != QLatin1Char(':') || !nameStart || (i > 0 && text.at(i - 1) == QLatin1Char(':'))) {
                numbered += c;
                continue;
            }
            qsizetype end = i + 1;
            while (end < text.size() && (text.at(end).isLetterOrNumber() || text.at(end) == u'_')) {
                ++end;
            }
            const QString name = text.mid(i + 1, end - i - 1);
            values << params.value(name).toUtf8();
            numbered += QLatin1Char('$') + QString::number(values.size());
            i = end - 1;
        }
        return numbered;
    }

    static void Remove(QSqlDatabase &db, const QString &connectionName)
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
    }

    // One step of a statement (preparing it, or running it) within the wait limit: the server prepares a statement
    // itself, so that wait is bounded as a run's is. A failure without words is a lost connection.
    template <typename Step> void Bounded(QSqlDatabase &db, QSqlQuery &query, Step step)
    {
        BeginWait(db);
        const bool done = step();
        if (EndWait()) {
            throw TOwnMessage(LostMessage());
        }
        if (!done) {
            const QString error = ErrorText(query.lastError());
            if (error.isEmpty()) {
                throw TOwnMessage(LostMessage());
            }
            throw TStoreError(error);
        }
    }

    void Prepare(QSqlDatabase &db, QSqlQuery &query, const QString &text)
    {
        Bounded(db, query, [&] { return query.prepare(text); });
    }

    void Exec(QSqlDatabase &db, QSqlQuery &query)
    {
        Bounded(db, query, [&] { return query.exec(); });
    }

    // A session setting, which the server does not prepare.
    void Session(QSqlDatabase &db, const QString &statement)
    {
        QSqlQuery query(db);
        Bounded(db, query, [&] { return query.exec(statement); });
    }

    // Notices read off the connection while a statement ran would otherwise wait for the next one to arrive.
    void TakeNotices(PGconn *connection)
    {
        while (PGnotify *notice = PQnotifies(connection)) {
            if (notice->be_pid != m_ownPid) {
                ++m_changes;
            }
            PQfreemem(notice);
        }
    }

    TServerAddress m_address;
    TWaitLimit m_waitLimit;
    QMetaObject::Connection m_notices;
    int m_ownPid = 0;
    qint64 m_changes = 0;
};

}  // namespace

std::unique_ptr<TStoreEngine> MakeServerEngine(const QString &serverFile)
{
    return std::make_unique<TServerEngine>(ReadServerAddress(serverFile));
}
