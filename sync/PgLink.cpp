#include "sync/PgLink.h"

#include "store/ClientFiles.h"

#include <QStringList>

#include <cerrno>
#include <libpq-fe.h>

// glibc carries gettext, with which libpq words its messages in the user's language.
#if defined(__GLIBC__)
#include <libintl.h>
#define TISKEL_LIBPQ_NLS 1
#else
#define TISKEL_LIBPQ_NLS 0
#endif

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

bool WaitOnSocket(int socket, bool forWriting, TClock::time_point deadline, const std::atomic<bool> *abandon)
{
    // Looked at between slices of the wait: a stop is heard within one slice.
    constexpr int AbandonSlice = 20;
    for (;;) {
        if (abandon && *abandon) {
            return false;
        }
        const int left = MillisecondsUntil(deadline);
        const int wait = abandon && left > AbandonSlice ? AbandonSlice : left;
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
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return true;
        }
#endif
        if (left == 0 || TClock::now() >= deadline) {
            return false;
        }
    }
}

namespace {

// libpq words some failures in the user's language (its own message catalog): a message of libpq's is matched by
// its fixed parts as libpq writes them here, and as it writes them untranslated. The server's messages come in the
// server's language; they are matched in English, the language of a server set up as the README says.
#if TISKEL_LIBPQ_NLS
QByteArray LibpqDomain()
{
    static const QByteArray domain = "libpq5-" + QByteArray::number(PQlibVersion() / 10000);
    return domain;
}
#endif

// The fixed parts of the first line of a message of libpq's ("%s" and the like cut out), each to be found in its
// text, in order. The lines after the first, advice on what to do, differ between libpq's versions.
// (Plain scanning, no regular expression: this runs on the sync's thread, and the regular expressions' per-thread
// machine code stack is freed at that thread's end in a way the Windows build does not survive.)
QStringList FixedParts(const QString &message)
{
    const QString line = message.section(QLatin1Char('\n'), 0, 0);
    QStringList parts;
    QString part;
    const auto take = [&parts, &part] {
        if (!part.trimmed().isEmpty()) {
            parts << part.trimmed();
        }
        part.clear();
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'%') {
            // %s, %d, %c, %u, with an optional position (%2$s) and an optional l (%lu)
            qsizetype j = i + 1;
            while (j < line.size() && line[j].isDigit()) {
                ++j;
            }
            j = j > i + 1 && j < line.size() && line[j] == u'$' ? j + 1 : i + 1;
            if (j < line.size() && line[j] == u'l') {
                ++j;
            }
            if (j < line.size() && QStringView(u"sdcu").contains(line[j])) {
                take();
                i = j;
                continue;
            }
        }
        part += line[i];
    }
    take();
    return parts;
}

bool HoldsInOrder(const QString &text, const QStringList &parts)
{
    qsizetype from = 0;
    for (const QString &part : parts) {
        from = text.indexOf(part, from);
        if (from < 0) {
            return false;
        }
        from += part.size();
    }
    return !parts.isEmpty();
}

// Whether `text` holds libpq's message `message` (with the plural form `plural`, if it has one), in English or as
// this process's language words it.
bool HoldsLibpqMessage(const QString &text, const char *message, const char *plural)
{
    QStringList forms { QString::fromUtf8(message) };
    if (plural) {
        forms << QString::fromUtf8(plural);
    }
#if TISKEL_LIBPQ_NLS
    const QByteArray domain = LibpqDomain();
    if (plural) {
        forms << QString::fromUtf8(dngettext(domain.constData(), message, plural, 1))
              << QString::fromUtf8(dngettext(domain.constData(), message, plural, 2));
    } else {
        forms << QString::fromUtf8(dgettext(domain.constData(), message));
    }
#endif
    for (const QString &form : forms) {
        if (HoldsInOrder(text, FixedParts(form))) {
            return true;
        }
    }
    return false;
}

// Where libpq looks for the certificate authority that vouches for the server, unless told otherwise.
constexpr const char *RootCertificateMissing
    = "缺少用来验证服务器证书的根证书（默认为 " TISKEL_CERTIFICATE_FOLDER "root.crt，或 sslrootcert= 指定的文件）";

struct TKnownFailure
{
    std::initializer_list<const char *> serverSays;  // patterns of the server's text, English
    std::initializer_list<std::pair<const char *, const char *>> libpqSays;  // libpq's messages (and plurals)
    const char *sqlState;
    const char *words;
};

// libpq's words and the server's for a failure that trying again will not cure, each with ours; the first that the
// text holds (or whose state it has) says it. The specific ones come before the general ones.
const TKnownFailure KnownFailures[] = {
    { {},
      { { "fe_sendauth: no password supplied\n", nullptr } },
      nullptr,
      "服务器要求密码，但没有找到密码：请把密码写在 " TISKEL_PASSWORD_FILE
      "（或连接地址中 passfile= 指定的文件、服务文件）中" },
    { { "requires a valid client certificate", "certificate authentication failed" },
      {},
      nullptr,
      "服务器要求本机出示客户端证书（" TISKEL_CERTIFICATE_FOLDER
      "postgresql.crt 与 postgresql.key），但没有出示或未被接受" },
    { { "password authentication failed" },
      { { "password retrieved from file \"%s\"\n", nullptr } },
      "28P01",
      "服务器拒绝了用户名或密码：请检查 " TISKEL_PASSWORD_FILE "（或 passfile= 指定的文件）中这个用户的密码" },
    { {},
      { { "server certificate for \"%s\" does not match host name \"%s\"\n", nullptr },
        { "server certificate for \"%s\" (and %d other name) does not match host name \"%s\"\n",
          "server certificate for \"%s\" (and %d other names) does not match host name \"%s\"\n" } },
      nullptr,
      "服务器的证书与连接地址中的主机名不符，它可能不是要连接的服务器" },
    { {},
      { { "root certificate file \"%s\" does not exist\nEither provide the file or change sslmode to disable "
          "server certificate verification.\n",
          nullptr },
        { "could not read root certificate file \"%s\": %s\n", nullptr },
        { "could not get home directory to locate root certificate file\nEither provide the file or change sslmode "
          "to disable server certificate verification.\n",
          nullptr } },
      nullptr,
      RootCertificateMissing },
    { { "certificate verify failed" }, {}, nullptr, "服务器的证书未能通过根证书的验证，它可能不是要连接的服务器" },
    { {},
      { { "server does not support SSL, but SSL was required\n", nullptr } },
      nullptr,
      "连接地址要求加密连接（sslmode），但服务器不支持 SSL" },
    { { "no pg_hba.conf entry" },
      {},
      nullptr,
      "服务器不允许这个用户从这台机器连接这个数据库（pg_hba.conf 中没有相应的条目）" },
    { { "permission denied for database" },
      {},
      nullptr,
      "此用户没有连接这个数据库的权限（CONNECT），请数据库的所有者授予（见 README）" },
    { { "role \".*\" does not exist" }, {}, nullptr, "服务器上没有这个用户" },
    { { "database \".*\" does not exist" }, {}, "3D000", "服务器上没有这个数据库" },
    { { "permission denied" }, {}, "42501", "此用户没有读写服务器上任务清单的权限，请清单的所有者授予（见 README）" },
};

}  // namespace

QString ConnectionFailure(const QString &server, const QString &libpqText, const QByteArray &sqlState, bool *known)
{
    const QString &text = libpqText;
    QString words = QStringLiteral("无法连接到服务器");
    bool found = false;
    for (const TKnownFailure &failure : KnownFailures) {
        bool matches = failure.sqlState && sqlState == failure.sqlState;
        for (const char *pattern : failure.serverSays) {
            // ".*" in a pattern stands for any text between its parts.
            matches = matches || HoldsInOrder(text, QString::fromUtf8(pattern).split(QStringLiteral(".*")));
        }
        for (const auto &[message, plural] : failure.libpqSays) {
            matches = matches || HoldsLibpqMessage(text, message, plural);
        }
        if (matches) {
            words = QString::fromUtf8(failure.words);
            found = true;
            break;
        }
    }
    if (known) {
        *known = found;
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
    m_identityWarning.clear();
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
        if (address.Setting(QString::fromLatin1(key)).isEmpty()) {
            keys.emplace_back(key);
            values.emplace_back(value);
        }
    };
    // A server across the network is asked to prove who it is, unless the line or PGSSLMODE says otherwise.
    const QByteArray sslMode = address.SslMode().toUtf8();
    if (!sslMode.isEmpty()) {
        setDefault("sslmode", sslMode.constData());
    }
    setDefault("application_name", "tiskel-sync");
    setDefault("keepalives", "1");
    setDefault("keepalives_idle", "10");
    setDefault("keepalives_interval", "3");
    setDefault("keepalives_count", "3");
    // Names travel as UTF-8 both ways, whatever the machine's locale.
    keys.emplace_back("client_encoding");
    values.emplace_back("UTF8");
    std::vector<const char *> keyPointers;
    std::vector<const char *> valuePointers;
    for (size_t i = 0; i < keys.size(); ++i) {
        keyPointers.push_back(keys[i].constData());
        valuePointers.push_back(values[i].constData());
    }
    keyPointers.push_back(nullptr);
    valuePointers.push_back(nullptr);

    m_conn = PQconnectStartParams(keyPointers.data(), valuePointers.data(), 0);
    if (!m_conn) {
        throw TSyncError(QStringLiteral("无法连接到服务器：out of memory"), true);
    }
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
            // A refusal the program knows is no reason to call the server unreachable.
            bool refused = false;
            const QString message = ConnectionFailure(m_describe, text, {}, &refused);
            throw TSyncError(message, !refused);
        }
        if (!WaitOnSocket(PQsocket(m_conn), status == PGRES_POLLING_WRITING, deadline, m_abandon)) {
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
    if (PQsetnonblocking(m_conn, 1) != 0) {
        Lost({});
    }
    m_ownPid = PQbackendPID(m_conn);
    if (address.IdentityUnchecked()) {
        m_identityWarning = QStringLiteral("未验证服务器（") + m_describe + QStringLiteral("）的身份：sslmode=")
            + address.SslMode() + QStringLiteral(" 不检查服务器的证书，连接可能被冒充。请改用 sslmode=verify-full");
    }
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
    if (!PQsendQueryParams(m_conn, sql.constData(), int(values.size()), nullptr, values.data(), lengths.data(), nullptr,
                           0)) {
        Lost({});
    }
    for (;;) {
        const int flushed = PQflush(m_conn);
        if (flushed == 0) {
            break;
        }
        if (flushed < 0 || !WaitOnSocket(PQsocket(m_conn), true, deadline, m_abandon)) {
            Lost(flushed < 0 ? QString() : QStringLiteral("timeout"));
        }
    }
    PGresult *last = nullptr;
    for (;;) {
        if (!PQconsumeInput(m_conn)) {
            PQclear(last);
            Lost({});
        }
        if (PQisBusy(m_conn)) {
            if (!WaitOnSocket(PQsocket(m_conn), false, deadline, m_abandon)) {
                PQclear(last);
                Lost(QStringLiteral("timeout"));
            }
            continue;
        }
        PGresult *result = PQgetResult(m_conn);
        if (!result) {
            break;
        }
        PQclear(last);
        last = result;
    }
    ReadNotices();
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

int TPgLink::WaitForNotices(std::chrono::milliseconds wait)
{
    if (!m_conn) {
        Lost({});
    }
    if (WaitOnSocket(PQsocket(m_conn), false, TClock::now() + wait, m_abandon)) {
        if (!PQconsumeInput(m_conn) || PQstatus(m_conn) == CONNECTION_BAD) {
            Lost({});
        }
    }
    ReadNotices();
    return TakeNotices();
}
