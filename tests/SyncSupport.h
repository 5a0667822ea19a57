#pragma once
// What the sync's tests share: servers, databases and "machines" (folders with Link.server and Link.dll), driven as
// psql and sqlite3 would drive them.

#include "store/Statements.h"
#include "store/TextRules.h"
#include "sync/SyncCore.h"
#include "sync/SyncWorker.h"
#include "tests/ClusterProcesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <libpq-fe.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

inline QString TestServer()
{
    return qEnvironmentVariable("TISKEL_TEST_SERVER");
}

// How long the tests' own connections wait on a server: to connect, and for the answer to each statement. The
// slowest statements the tests run (CREATE DATABASE, DROP DATABASE ending the sessions still in it, a thousand rows
// at once) take a few seconds at most on a loaded machine; a server that has not answered by then is frozen or gone,
// and the test ends there, naming the statement, instead of hanging until the suite's own limit hides the rest.
constexpr int AdminConnectSeconds = 10;
constexpr std::chrono::seconds AdminStatementLimit { 60 };

// `settings` ("key=value ..." or a URI) with a limit on the wait to connect, unless they give one.
inline QString WithConnectTimeout(const QString &settings)
{
    if (settings.contains(QLatin1String("connect_timeout"))) {
        return settings;
    }
    const QString timeout = QStringLiteral("connect_timeout=%1").arg(AdminConnectSeconds);
    if (settings.startsWith(QLatin1String("postgresql://")) || settings.startsWith(QLatin1String("postgres://"))) {
        return settings + (settings.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + timeout;
    }
    return settings + QLatin1Char(' ') + timeout;
}

// A connection of the test's own, as psql would make it, with a deadline on every wait: connecting, sending, and
// each answer.
class TAdmin
{
public:
    // With `mayFail`, a server that cannot be reached leaves the connection closed (Connected()) instead of ending
    // the test.
    explicit TAdmin(const QString &settings, bool mayFail = false)
        : m_conn(PQconnectdb(WithConnectTimeout(settings).toUtf8().constData()))
    {
        if (PQstatus(m_conn) != CONNECTION_OK) {
            if (mayFail) {
                return;
            }
            qFatal("connect %s: %s", qPrintable(settings), PQerrorMessage(m_conn));
        }
        PQsetNoticeProcessor(
            m_conn, [](void *, const char *) {}, nullptr);
        PQsetnonblocking(m_conn, 1);
    }
    ~TAdmin() { PQfinish(m_conn); }
    TAdmin(const TAdmin &) = delete;
    TAdmin &operator=(const TAdmin &) = delete;

    bool Connected() const { return PQstatus(m_conn) == CONNECTION_OK; }

    // Sends `sql` (one statement or several) without waiting for the answer.
    void Send(const QString &sql)
    {
        m_sent = sql;
        const auto deadline = std::chrono::steady_clock::now() + AdminStatementLimit;
        if (!PQsendQuery(m_conn, sql.toUtf8().constData())) {
            qFatal("%s: %s", qPrintable(sql), PQerrorMessage(m_conn));
        }
        int flushed;
        while ((flushed = PQflush(m_conn)) == 1) {
            if (Wait(POLLIN | POLLOUT, deadline) & POLLIN) {
                PQconsumeInput(m_conn);
            }
        }
        if (flushed < 0) {
            qFatal("%s: %s", qPrintable(sql), PQerrorMessage(m_conn));
        }
    }
    // Whether the answer to what was sent is still to come.
    bool Busy()
    {
        PQconsumeInput(m_conn);
        return PQisBusy(m_conn);
    }
    // The answer to what was sent, as PQexec gives it: the first result that failed, else the last one; null when
    // the connection was lost (PQerrorMessage tells why). Ends the test when no answer comes in time.
    PGresult *Answer()
    {
        const auto deadline = std::chrono::steady_clock::now() + AdminStatementLimit;
        PGresult *answer = nullptr;
        for (;;) {
            while (PQisBusy(m_conn)) {
                Wait(POLLIN, deadline);
                if (!PQconsumeInput(m_conn)) {
                    PQclear(answer);
                    return nullptr;
                }
            }
            PGresult *result = PQgetResult(m_conn);
            if (!result) {
                return answer;
            }
            if (answer && !Succeeded(answer)) {
                PQclear(result);
            } else {
                PQclear(answer);
                answer = result;
            }
        }
    }

    // The first column of each row; NULL as "<null>".
    QStringList Rows(const QString &sql, bool mayFail = false)
    {
        Send(sql);
        PGresult *result = Answer();
        if (!result || !Succeeded(result)) {
            const QString error = QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn));
            PQclear(result);
            if (mayFail) {
                return { QStringLiteral("ERROR ") + error };
            }
            qFatal("%s: %s", qPrintable(sql), qPrintable(error));
        }
        QStringList rows;
        for (int row = 0; row < PQntuples(result); ++row) {
            rows << (PQgetisnull(result, row, 0) ? QStringLiteral("<null>")
                                                 : QString::fromUtf8(PQgetvalue(result, row, 0)));
        }
        PQclear(result);
        return rows;
    }
    QString Value(const QString &sql) { return Rows(sql).value(0); }
    void Run(const QString &sql) { Rows(sql); }

private:
    static bool Succeeded(const PGresult *result)
    {
        const ExecStatusType status = PQresultStatus(result);
        return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    }
    // Waits for `events` on the connection's socket; the events that came. Ends the test at `deadline`.
    short Wait(short events, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd socket { PQsocket(m_conn), events, 0 };
            const int ready = left.count() > 0 ? ::poll(&socket, 1, int(left.count())) : 0;
            if (ready > 0) {
                return socket.revents;
            }
            if (ready == 0) {
                qFatal("the server did not answer within %lld s: %s", qint64(AdminStatementLimit.count()),
                       qPrintable(m_sent));
            }
            if (errno != EINTR) {
                qFatal("poll: %s (%s)", strerror(errno), qPrintable(m_sent));
            }
        }
    }

    PGconn *m_conn;
    QString m_sent;
};

inline QString WithDatabase(QString settings, const QString &database)
{
    settings.replace(QRegularExpression(QStringLiteral("dbname=\\S+")), QStringLiteral("dbname=") + database);
    return settings;
}

// A database of its own on a server, dropped afterwards.
class TServerDb
{
public:
    explicit TServerDb(const QString &server = TestServer(), const QString &create = {})
        : m_server(server)
    {
        static int serial = 0;
        m_name = QStringLiteral("sync_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        TAdmin(m_server).Run(QStringLiteral("CREATE DATABASE ") + m_name + QLatin1Char(' ') + create);
        m_address = WithDatabase(m_server, m_name);
    }
    ~TServerDb()
    {
        // A server the test stopped, or left frozen, is left as it is.
        TAdmin admin(m_server, true);
        if (admin.Connected()) {
            admin.Rows(QStringLiteral("DROP DATABASE IF EXISTS ") + m_name + QStringLiteral(" WITH (FORCE)"), true);
        }
    }
    QString Address() const { return m_address; }
    // Every task as the server holds it: name|stamp|image|lang|status, in id order.
    QStringList Tasks()
    {
        return TAdmin(m_address).Rows(
            QStringLiteral(
                "SELECT concat_ws('|', coalesce(tablename, '<null>'), coalesce(pclass, '<null>'), coalesce(imageindex, "
                "'<null>'), coalesce(langindex, '<null>'), coalesce(totalpages, '<null>')) FROM tables ORDER BY id"),
            true);
    }
    void Run(const QString &sql) { TAdmin(m_address).Run(sql); }
    QString Value(const QString &sql) { return TAdmin(m_address).Value(sql); }

private:
    QString m_server;
    QString m_name;
    QString m_address;
};

// One machine: a folder with Link.server naming the list, and (unless asked otherwise) a Link.dll.
class TMachine
{
public:
    explicit TMachine(const QString &address, bool withList = true)
    {
        SetServer(address);
        if (withList) {
            Exec(TextRules::CreateTableDialect(Statements::CreateTable,
                                               QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")));
        }
    }
    QString Folder() const { return m_dir.path(); }
    QString Db() const { return m_dir.filePath(QStringLiteral("Link.dll")); }
    QString Server() const { return m_dir.filePath(QStringLiteral("Link.server")); }
    void SetServer(const QString &address)
    {
        QFile server(Server());
        if (!server.open(QIODevice::WriteOnly) || server.write((address + QLatin1Char('\n')).toUtf8()) < 0) {
            qFatal("cannot write Link.server");
        }
    }

    // A statement on Link.dll as another program makes it; ?1.. bound to `values` (a null QVariant binds NULL).
    qint64 Exec(const QString &sql, const QVariantList &values = {})
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open(QFile::encodeName(Db()).constData(), &db) != SQLITE_OK) {
            qFatal("open %s", qPrintable(Db()));
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
            qFatal("%s: %s", qPrintable(sql), sqlite3_errmsg(db));
        }
        for (int i = 0; i < values.size(); ++i) {
            if (values[i].isNull()) {
                sqlite3_bind_null(statement, i + 1);
            } else if (values[i].typeId() == QMetaType::QByteArray) {
                const QByteArray bytes = values[i].toByteArray();
                sqlite3_bind_text(statement, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            } else {
                const QByteArray text = values[i].toString().toUtf8();
                sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            }
        }
        m_rows.clear();
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                row << (sqlite3_column_type(statement, c) == SQLITE_NULL
                            ? QStringLiteral("<null>")
                            : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, c)),
                                                sqlite3_column_bytes(statement, c)));
            }
            m_rows << row.join(QLatin1Char('|'));
        }
        if (rc != SQLITE_DONE) {
            qFatal("%s: %s", qPrintable(sql), sqlite3_errmsg(db));
        }
        sqlite3_finalize(statement);
        const qint64 id = sqlite3_last_insert_rowid(db);
        sqlite3_close(db);
        return id;
    }
    QStringList Query(const QString &sql, const QVariantList &values = {})
    {
        Exec(sql, values);
        return m_rows;
    }

    qint64 Add(const QString &name, const QString &stamp = QStringLiteral("202401020304"),
               const QString &status = QStringLiteral("1"))
    {
        return Exec(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                   "VALUES (?1, ?2, '1', '1', ?3)"),
                    { name, stamp, status });
    }
    qint64 IdOf(const QString &name)
    {
        return Query(QStringLiteral("SELECT id FROM TABLES WHERE TABLENAME = ?1"), { name }).value(0).toLongLong();
    }
    void Rename(const QString &from, const QString &to)
    {
        Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = ?2 WHERE TABLENAME = ?1"), { from, to });
    }
    void Flip(const QString &name)
    {
        Exec(QStringLiteral("UPDATE TABLES SET TOTALPAGES = CASE TOTALPAGES WHEN '1' THEN '0' ELSE '1' END "
                            "WHERE TABLENAME = ?1"),
             { name });
    }
    void Delete(const QString &name) { Exec(QStringLiteral("DELETE FROM TABLES WHERE TABLENAME = ?1"), { name }); }
    // Every task: name|stamp|image|lang|status, in id order.
    QStringList Tasks()
    {
        return Query(
            QStringLiteral("SELECT coalesce(TABLENAME, '<null>') || '|' || coalesce(pCLASS, '<null>') || '|' || "
                           "coalesce(IMAGEINDEX, '<null>') || '|' || coalesce(LANGINDEX, '<null>') || '|' || "
                           "coalesce(TOTALPAGES, '<null>') FROM TABLES ORDER BY id"));
    }
    QStringList HexTasks()
    {
        return Query(QStringLiteral("SELECT hex(TABLENAME) || '|' || quote(pCLASS) || '|' || quote(IMAGEINDEX) || "
                                    "'|' || quote(LANGINDEX) || '|' || quote(TOTALPAGES) FROM TABLES ORDER BY id"));
    }
    QByteArray Bytes()
    {
        QFile file(Db());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // One pass, on a connection of its own.
    TSyncReport Sync()
    {
        TSyncSession session(Db(), Server());
        session.Connect(TClock::now() + 5s);
        return session.Pass();
    }
    // Passes until nothing more goes up; every conflict told along the way.
    TSyncReport Settle()
    {
        TSyncReport total;
        for (int i = 0; i < 4; ++i) {
            const TSyncReport report = Sync();
            total.Add(report);
            if (report.Sent() == 0 && report.Received() == 0) {
                break;
            }
        }
        return total;
    }

private:
    QTemporaryDir m_dir;
    QStringList m_rows;
};

// A worker that the test waits for at its end, before the machine's folder goes.
class TWorker : public TSyncWorker
{
public:
    using TSyncWorker::TSyncWorker;
    ~TWorker() override { StopAndWait(); }
};

inline QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// A port on 127.0.0.1 that nothing listens on just now.
inline int FreePort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr *>(&address), length) == 0
        && ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(socket);
    return port;
}

// A private cluster of the test's own, to stop and freeze (tests/pg_cluster.sh). With `options` (pg_cluster.sh's
// --ssl, --hba FILE), or `onPort`, it also listens on a port of 127.0.0.1, Port().
class TOwnCluster
{
public:
    explicit TOwnCluster(const QStringList &options = {}, bool onPort = false)
    {
        static int serial = 0;
        m_folder = QStringLiteral("/tmp/tiskel-sync-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        if (options.isEmpty() && !onPort) {
            Script(QStringLiteral("start"), {}, true);
        } else {
            // The port may be taken by another program between the look and the start: another one then.
            for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
                const int port = FreePort();
                if (Script(QStringLiteral("start"), QStringList { QString::number(port) } + options, attempt == 4)) {
                    m_port = port;
                }
            }
        }
        m_address = QStringLiteral("host=%1%2 user=postgres dbname=postgres")
                        .arg(m_folder, m_port ? QStringLiteral(" port=%1").arg(m_port) : QString());
    }
    ~TOwnCluster()
    {
        Continue();
        Script(QStringLiteral("stop"));
    }
    QString Folder() const { return m_folder; }
    int Port() const { return m_port; }
    QString Address() const { return m_address; }
    void Stop()
    {
        const QString bin = PgBin();
        QProcess::execute(QStringLiteral("sh"),
                          { QStringLiteral("-c"),
                            QStringLiteral("%1 %2/pg_ctl -D %3/data -m immediate -w stop >/dev/null")
                                .arg(AsServer(), bin, m_folder) });
    }
    // Starts the stopped server again, as it was made: on the same socket (and port), with the same settings.
    void Start() { Script(QStringLiteral("resume"), {}, true); }
    // SIGSTOP to the server and every process it started.
    void Freeze()
    {
        m_frozen = ServerProcesses();
        for (const qint64 pid : m_frozen) {
            ::kill(pid_t(pid), SIGSTOP);
        }
    }
    void Continue()
    {
        for (const qint64 pid : m_frozen) {
            ::kill(pid_t(pid), SIGCONT);
        }
        m_frozen.clear();
    }

private:
    static QString PgBin()
    {
        const QStringList bins
            = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return QStringLiteral("/usr/lib/postgresql/%1/bin").arg(bins.value(bins.size() - 1));
    }
    static QString AsServer() { return ::getuid() == 0 ? QStringLiteral("runuser -u postgres --") : QString(); }
    bool Script(const QString &command, const QStringList &options = {}, bool mustStart = false)
    {
        QProcess process;
        process.start(QStringLiteral(TISKEL_PG_CLUSTER), QStringList { command, m_folder } + options);
        process.waitForFinished(120000);
        const bool done = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (mustStart && !done) {
            qFatal("pg_cluster.sh: %s", process.readAllStandardError().constData());
        }
        return done;
    }
    QList<qint64> ServerProcesses() const { return ClusterProcesses(m_folder + QStringLiteral("/data")); }

    QString m_folder;
    int m_port = 0;
    QString m_address;
    QList<qint64> m_frozen;
};

}  // namespace

// A program of the server's (pg_dump, pg_restore), from PostgreSQL's own folder or else the PATH; true when it
// ended well.
inline bool RunServerTool(const QString &tool, const QStringList &arguments)
{
    QString program = tool;
    const QStringList versions
        = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &version : versions) {
        const QString candidate = QStringLiteral("/usr/lib/postgresql/%1/bin/%2").arg(version, tool);
        if (QFile::exists(candidate)) {
            program = candidate;
        }
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s: %s", qPrintable(tool), process.readAllStandardError().constData());
        return false;
    }
    return true;
}
