/*
 * Runs a PostgreSQL connection through libpq's non-blocking calls, so that connecting and each
 * statement end by a deadline given by the caller. Connect drives the handshake, Exec sends one
 * statement and collects its answer, and both wait on the socket through one helper. Notifications
 * from other sessions are counted as they turn up and handed out by the notice methods. Failures
 * leave as TSyncError, and a lost connection is closed before the throw, so Connect must run again
 * before the next statement.
 */
#include "sync/PgLink.h"

#include <cerrno>
#include <libpq-fe.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace {

// Accepts null, and trims the line break that libpq puts at the end of its messages.
QString LibpqText(const char *text)
{
    return QString::fromUtf8(text ? text : "").trimmed();
}

// Never negative, since poll would take a negative wait as endless. The cap of 1000000 ms, about
// 17 minutes, keeps the number within an int; WaitOnSocket loops, so a later deadline is still
// kept.
int MillisecondsUntil(TClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) {
        return 0;
    }
    return left > 1000000 ? 1000000 : int(left);
}

}  // namespace

// Returns false only once the deadline has passed. Even then the socket is polled once with no
// wait, so data already there is still found.
bool WaitOnSocket(int socket, bool forWriting, TClock::time_point deadline)
{
    for (;;) {
        const int wait = MillisecondsUntil(deadline);
#ifdef _WIN32
        WSAPOLLFD fd {};
        fd.fd = static_cast<SOCKET>(socket);
        fd.events = forWriting ? POLLWRNORM : POLLRDNORM;
        const int ready = WSAPoll(&fd, 1, wait);
        if (ready != 0) {
            return true;  // ready, or an error that libpq will name
        }
#else
        pollfd fd { socket, short(forWriting ? POLLOUT : POLLIN), 0 };
        const int ready = ::poll(&fd, 1, wait);
        // A signal that interrupts poll is no answer: the loop goes round again with the time that
        // is left.
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return true;
        }
#endif
        if (wait == 0 || TClock::now() >= deadline) {
            return false;
        }
    }
}

QString ConnectionFailure(const QString &server, const QString &libpqText, const QByteArray &sqlState)
{
    // libpq's words for a failure, each with ours; the first that libpq's text holds (or whose state it has) says it.
    struct TKnownFailure
    {
        std::initializer_list<const char *> anyOf;
        const char *sqlState;
        QString words;
    };
    // The order counts, as the first match wins: the host name and root certificate entries stand
    // before the one that matches any text with "certificate", which would otherwise hide them.
    static const TKnownFailure known[] = {
        { { "no password supplied", "password is required" },
          nullptr,
          QStringLiteral("服务器要求密码：请把密码写在 ~/.pgpass 或服务文件中") },
        { { "password authentication failed", "authentication failed" },
          nullptr,
          QStringLiteral("服务器拒绝了用户名或密码") },
        { { "does not match host name" }, nullptr, QStringLiteral("服务器的证书与主机名不符，可能不是要连接的服务器") },
        { { "root certificate file" },
          nullptr,
          QStringLiteral("缺少用来验证服务器证书的根证书 ~/.postgresql/root.crt") },
        { { "certificate verify failed", "certificate" }, nullptr, QStringLiteral("服务器的证书未能通过验证") },
        { { "pg_hba.conf" },
          nullptr,
          QStringLiteral("服务器不允许这台机器或这个用户连接（pg_hba.conf 中没有相应的条目）") },
        { {}, "3D000", QStringLiteral("服务器上没有这个数据库") },
        { { "permission denied" },
          "42501",
          QStringLiteral("此用户没有读写任务清单的权限，请清单的所有者授予（见 README）") },
    };
    const QString &text = libpqText;
    QString words = QStringLiteral("无法连接到服务器");
    for (const TKnownFailure &failure : known) {
        bool matches = failure.sqlState && sqlState == failure.sqlState;
        for (const char *needle : failure.anyOf) {
            matches = matches || text.contains(QLatin1String(needle));
        }
        // A database that is missing, told in words by a server that gives no state.
        if (!matches && failure.sqlState && qstrcmp(failure.sqlState, "3D000") == 0) {
            matches = text.contains(QLatin1String("database")) && text.contains(QLatin1String("does not exist"));
        }
        if (matches) {
            words = failure.words;
            break;
        }
    }
    return words + QStringLiteral("（") + server + QStringLiteral("）：") + text;
}

// Takes over the result: PQclear runs on it when its owner lets go, so nobody else may clear it.
TPgResult::TPgResult(pg_result *result)
    : m_result(result, [](pg_result *r) { PQclear(r); })
{ }

int TPgResult::Rows() const
{
    return m_result ? PQntuples(m_result.get()) : 0;
}

// SQL NULL comes back as nullopt, apart from an empty text. The bytes are copied and outlive the
// result.
TValue TPgResult::Value(int row, int column) const
{
    if (PQgetisnull(m_result.get(), row, column)) {
        return std::nullopt;
    }
    return QByteArray(PQgetvalue(m_result.get(), row, column), PQgetlength(m_result.get(), row, column));
}

QByteArray TPgResult::Text(int row, int column) const
{
    return Value(row, column).value_or(QByteArray());
}

qint64 TPgResult::Number(int row, int column) const
{
    // NULL and text that is no number both give 0.
    return Text(row, column).toLongLong();
}

bool TPgResult::Flag(int row, int column) const
{
    // Booleans arrive as "t" or "f" because Exec asks for results in text form.
    return Text(row, column) == "t";
}

TPgLink::~TPgLink()
{
    Close();
}

// Can be called again without harm. The process id and the count belong to the ended session and
// must not carry over into the next one.
void TPgLink::Close()
{
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    m_ownPid = 0;
    m_notices = 0;
}

// Always throws. The message is fetched before Close, since PQfinish frees the connection that
// holds it.
void TPgLink::Lost(const QString &why)
{
    QString text = why;
    if (m_conn && text.isEmpty()) {
        text = LibpqText(PQerrorMessage(m_conn));
    }
    Close();
    throw TSyncError(QStringLiteral("服务器 ") + m_describe + QStringLiteral(" 没有应答或连接已断开")
                         + (text.isEmpty() ? QString() : QStringLiteral("：") + text),
                     true);
}

void TPgLink::Connect(const TServerAddress &address, TClock::time_point deadline)
{
    Close();
    m_describe = address.Describe();
    if (!address.Error.isEmpty()) {
        throw TSyncError(address.Error, false);
    }
    std::vector<QByteArray> keys;
    std::vector<QByteArray> values;
    for (const auto &[key, value] : address.Settings) {
        keys.push_back(key.toUtf8());
        values.push_back(value.toUtf8());
    }
    const auto setDefault = [&](const char *key, const char *value) {
        // Adds a default only where the address gives no value. With these keepalive numbers a
        // silent peer is noticed after about 10 + 3 * 3 = 19 seconds, where the system supports
        // them.
        if (address.Setting(QString::fromLatin1(key)).isEmpty()) {
            keys.emplace_back(key);
            values.emplace_back(value);
        }
    };
    setDefault("application_name", "tiskel-sync");
    setDefault("keepalives", "1");
    setDefault("keepalives_idle", "10");
    setDefault("keepalives_interval", "3");
    setDefault("keepalives_count", "3");
    // Names travel as UTF-8 both ways, whatever the machine's locale.
    keys.emplace_back("client_encoding");
    // Added last because libpq uses the last value of a repeated key, so this one beats an
    // encoding set in the address.
    values.emplace_back("UTF8");
    std::vector<const char *> keyPointers;
    std::vector<const char *> valuePointers;
    for (size_t i = 0; i < keys.size(); ++i) {
        keyPointers.push_back(keys[i].constData());
        valuePointers.push_back(values[i].constData());
    }
    // libpq finds the end of both lists by a null key.
    keyPointers.push_back(nullptr);
    valuePointers.push_back(nullptr);

    m_conn = PQconnectStartParams(keyPointers.data(), valuePointers.data(), 0);
    if (!m_conn) {
        throw TSyncError(QStringLiteral("无法连接到服务器：out of memory"), true);
    }
    // libpq wants the first wait to be for writing, before PQconnectPoll has been called at all.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        status = PGRES_POLLING_FAILED;
    }
    for (;;) {
        if (status == PGRES_POLLING_OK) {
            break;
        }
        if (status == PGRES_POLLING_FAILED) {
            const QString text = LibpqText(PQerrorMessage(m_conn));
            Close();
            // Wrong passwords, certificates, missing databases and the like are told apart from
            // passing trouble by libpq's words, and the error's flag is false for them; a timeout
            // sets it to true.
            const bool refused = text.contains(QLatin1String("password")) || text.contains(QLatin1String("pg_hba"))
                || text.contains(QLatin1String("certificate")) || text.contains(QLatin1String("does not exist"))
                || text.contains(QLatin1String("permission denied"));
            throw TSyncError(ConnectionFailure(m_describe, text), !refused);
        }
        // The socket is asked for on every round, as libpq may open another one while it tries
        // further addresses.
        if (!WaitOnSocket(PQsocket(m_conn), status == PGRES_POLLING_WRITING, deadline)) {
            Close();
            throw TSyncError(QStringLiteral("无法连接到服务器（") + m_describe
                                 + QStringLiteral("）：服务器在限定时间内没有应答"),
                             true);
        }
        status = PQconnectPoll(m_conn);
    }
    // The server's notices ("already exists, skipping") are no news to anyone.
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
    // Without this a large statement could block inside libpq while sending, out of the deadline's
    // reach.
    if (PQsetnonblocking(m_conn, 1) != 0) {
        Lost({});
    }
    // ReadNotices compares this with each sender to leave out the session's own notifications.
    m_ownPid = PQbackendPID(m_conn);
    const QByteArray encoding = PQparameterStatus(m_conn, "server_encoding");
    if (encoding != "UTF8") {
        Close();
        throw TSyncError(
            QStringLiteral("服务器上的数据库（") + m_describe + QStringLiteral("）使用 ")
                + QString::fromLatin1(encoding)
                + QStringLiteral(" 编码，不能原样保存任务的名称：请使用 UTF8 编码的数据库 (CREATE DATABASE ... "
                                 "ENCODING 'UTF8')"),
            false);
    }
}

// Sends one statement with its params and returns its last result. A nullopt param goes as NULL.
// Running past the deadline closes the connection, because an answer still under way would
// otherwise mix with the next statement's.
TPgResult TPgLink::Exec(const QByteArray &sql, const std::vector<TValue> &params, TClock::time_point deadline)
{
    if (!m_conn) {
        Lost({});
    }
    std::vector<const char *> values;
    std::vector<int> lengths;
    for (const TValue &value : params) {
        values.push_back(value ? value->constData() : nullptr);
        lengths.push_back(value ? int(value->size()) : 0);
    }
    // No types are given, so the server infers them. Params and results both travel as text, which
    // Number and Flag rely on.
    if (!PQsendQueryParams(m_conn, sql.constData(), int(values.size()), nullptr, values.data(), lengths.data(), nullptr,
                           0)) {
        Lost({});
    }
    for (;;) {
        // 0 means that everything is sent, 1 that some is still waiting, and a negative value that
        // sending failed.
        const int flushed = PQflush(m_conn);
        if (flushed == 0) {
            break;
        }
        if (flushed < 0 || !WaitOnSocket(PQsocket(m_conn), true, deadline)) {
            Lost(flushed < 0 ? QString() : QStringLiteral("timeout"));
        }
    }
    PGresult *last = nullptr;
    for (;;) {
        if (!PQconsumeInput(m_conn)) {
            // Nothing owns the result yet, and Lost throws, so it has to be freed by hand here and
            // in the timeout branch.
            PQclear(last);
            Lost({});
        }
        if (PQisBusy(m_conn)) {
            if (!WaitOnSocket(PQsocket(m_conn), false, deadline)) {
                PQclear(last);
                Lost(QStringLiteral("timeout"));
            }
            continue;
        }
        // Must be called until it returns null, or libpq won't accept the next statement.
        PGresult *result = PQgetResult(m_conn);
        if (!result) {
            break;
        }
        PQclear(last);
        last = result;
    }
    // Notifications can arrive along with an answer; counting them now keeps them for the next
    // TakeNotices.
    ReadNotices();
    // From here on the result is freed on every way out, throws included; the reads of "last"
    // below work because this object still holds it.
    TPgResult answer(last);
    const ExecStatusType status = last ? PQresultStatus(last) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        return answer;
    }
    if (PQstatus(m_conn) == CONNECTION_BAD || !last) {
        Lost({});
    }
    const QByteArray state = PQresultErrorField(last, PG_DIAG_SQLSTATE);
    const QString text = LibpqText(PQresultErrorMessage(last));
    // A server shutting down, or a session ended by the administrator: the connection is gone.
    if (state.startsWith("08") || state.startsWith("57P")) {
        Lost(text);
    }
    // The connection stays open, and the SQLSTATE goes along so that the caller can tell causes
    // apart: 23505, a duplicate key, ends here, while 57P01 went to Lost above.
    throw TSyncError(text, false, state);
}

// Takes only what libpq has already read from the socket. Each notification must be freed, the
// session's own ones too. The count grows until TakeNotices resets it.
int TPgLink::ReadNotices()
{
    while (PGnotify *notice = PQnotifies(m_conn)) {
        if (notice->be_pid != m_ownPid) {
            ++m_notices;
        }
        PQfreemem(notice);
    }
    return m_notices;
}

int TPgLink::TakeNotices()
{
    const int taken = m_notices;
    m_notices = 0;
    return taken;
}

// Returns the notifications counted since the last take, earlier ones included. Running out of
// time is no failure and may give 0; so may an early return, since any traffic on the socket ends
// the wait.
int TPgLink::WaitForNotices(std::chrono::milliseconds wait)
{
    if (!m_conn) {
        Lost({});
    }
    if (WaitOnSocket(PQsocket(m_conn), false, TClock::now() + wait)) {
        if (!PQconsumeInput(m_conn) || PQstatus(m_conn) == CONNECTION_BAD) {
            Lost({});
        }
    }
    ReadNotices();
    return TakeNotices();
}
