/*
 * Turns one line of libpq connection text into a list of settings or an error, and answers
 * questions from that list. Reading a file ends in the same parser as reading a string, and the
 * parser leaves either Settings or Error filled, so a caller checks Error first. The questions
 * build on one another: the identity check asks for the TLS mode, which may ask whether the server
 * is over the network. Nothing is cached, and libpq's environment variables are read again at each
 * call that needs them.
 */
#include "store/ServerAddress.h"

#include "store/ClientFiles.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <libpq-fe.h>

// Gives "" for a keyword that is absent. The parser drops empty values, so for its addresses ""
// means the line did not set the keyword. The match is case-sensitive.
QString TServerAddress::Setting(const QString &keyword) const
{
    for (const auto &[key, value] : Settings) {
        if (key == keyword) {
            return value;
        }
    }
    return {};
}

namespace {

bool IsLoopbackIPv4(QStringView host)
{
    const QList<QStringView> parts = host.split(u'.');
    if (parts.size() != 4) {
        return false;
    }
    for (const QStringView part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        // toInt() accepts a sign, so the first character must be a digit as well: "+27" is
        // refused. The emptiness test must come before front(), which needs a character.
        if (!number || part.isEmpty() || part.size() > 3 || value > 255 || !part.front().isDigit()) {
            return false;
        }
    }
    return parts.front().toInt() == 127;
}

// A host libpq reaches on this machine: a Unix socket's folder (absolute, or "@" for Linux's abstract namespace),
// an empty entry (libpq's default: the socket, or localhost where there is none), or a loopback address.
bool IsThisMachine(const QString &entry)
{
    const QString host = entry.trimmed().toLower();
    if (host.isEmpty() || host.startsWith(u'/') || host.startsWith(u'@')) {
        return true;
    }
#ifdef _WIN32
    // "C:\folder" or "C:/folder"
    if (host.size() > 2 && host[0].isLetter() && host[1] == u':' && (host[2] == u'\\' || host[2] == u'/')) {
        return true;
    }
#endif
    if (host == u"localhost" || IsLoopbackIPv4(host)) {
        return true;
    }
    // IPv6: ::1 in its short and long forms, and an IPv4 loopback address mapped into IPv6.
    if (host == u"::1" || host == u"0:0:0:0:0:0:0:1") {
        return true;
    }
    return host.startsWith(u"::ffff:") && IsLoopbackIPv4(QStringView(host).mid(7));
}

}  // namespace

bool TServerAddress::OverNetwork() const
{
    // Where libpq is given both, it connects to hostaddr (host then names the server for its certificate).
    QString hosts = Setting(QStringLiteral("host"));
    QString addresses = Setting(QStringLiteral("hostaddr"));
    if (hosts.isEmpty() && addresses.isEmpty()) {
        if (!Setting(QStringLiteral("service")).isEmpty()) {
            return false;
        }
        hosts = qEnvironmentVariable("PGHOST");
        addresses = qEnvironmentVariable("PGHOSTADDR");
    }
    const QStringList hostList = hosts.split(u',');
    const QStringList addressList = addresses.split(u',');
    // Splitting an empty string still gives one empty entry, so the loop runs at least once, and
    // value(i) gives "" past the end of the shorter list.
    const qsizetype entries = std::max(hostList.size(), addressList.size());
    for (qsizetype i = 0; i < entries; ++i) {
        const QString address = addressList.value(i).trimmed();
        if (!IsThisMachine(address.isEmpty() ? hostList.value(i) : address)) {
            return true;
        }
    }
    return false;
}

QString TServerAddress::SslMode() const
{
    const QString own = Setting(QStringLiteral("sslmode"));
    if (!own.isEmpty()) {
        return own;
    }
    const QString environment = qEnvironmentVariable("PGSSLMODE");
    if (!environment.isEmpty()) {
        return environment;
    }
    // libpq's older way of asking for TLS without a check of the server's identity.
    if (Setting(QStringLiteral("requiressl")) == u"1" || qEnvironmentVariable("PGREQUIRESSL") == u"1") {
        return QStringLiteral("require");
    }
    return OverNetwork() ? QStringLiteral("verify-full") : QString();
}

bool TServerAddress::IdentityUnchecked() const
{
    if (!OverNetwork()) {
        return false;
    }
    const QString mode = SslMode();
    // Tested by exclusion, so a mode word unknown here counts as unchecked too.
    return mode != u"verify-full" && mode != u"verify-ca";
}

QString TServerAddress::Describe() const
{
    const QString service = Setting(QStringLiteral("service"));
    QString host = Setting(QStringLiteral("host"));
    if (host.isEmpty()) {
        host = Setting(QStringLiteral("hostaddr"));
    }
    const QString database = Setting(QStringLiteral("dbname"));
    if (!service.isEmpty() && host.isEmpty()) {
        return QStringLiteral("service ") + service;
    }
    // Host nas.local, port 5433 and database tiskel give "nas.local:5433/tiskel".
    QString described = host.isEmpty() ? QStringLiteral("localhost") : host;
    const QString port = Setting(QStringLiteral("port"));
    if (!port.isEmpty()) {
        described += QLatin1Char(':') + port;
    }
    if (!database.isEmpty()) {
        described += QLatin1Char('/') + database;
    }
    return described;
}

TServerAddress ParseServerAddress(const QString &line)
{
    TServerAddress address;
    const QString text = line.trimmed();
    if (text.isEmpty()) {
        address.Error = QStringLiteral("Link.server 是空的：请写入服务器的连接地址，例如 "
                                       "postgresql://user@host/tiskel?sslmode=verify-full");
        return address;
    }
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(text.toUtf8().constData(), &error);
    if (!options) {
        address.Error = QStringLiteral("Link.server 中的连接地址无法读取：")
            + (error ? QString::fromUtf8(error).trimmed() : QStringLiteral("out of memory"));
        // The message is libpq's allocation, so libpq frees it, after its text is copied above;
        // null is allowed.
        PQfreemem(error);
        return address;
    }
    // The array lists every option libpq knows and ends with a null keyword; those the line leaves
    // out have a null value.
    for (PQconninfoOption *option = options; option->keyword; ++option) {
        if (option->val && *option->val) {
            address.Settings.append({ QString::fromUtf8(option->keyword), QString::fromUtf8(option->val) });
        }
    }
    PQconninfoFree(options);
    if (!address.Setting(QStringLiteral("password")).isEmpty()) {
        // Cleared so that the refused address does not carry the password on.
        address.Settings.clear();
        address.Error
            = QStringLiteral("Link.server 中写有密码，已拒绝使用。请把密码写在 " TISKEL_PASSWORD_FILE
                             " 或服务文件 (" TISKEL_SERVICE_FILE ") 中，Link.server 只写不含密码的连接地址。");
    }
    return address;
}

TServerAddress ReadServerAddress(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        TServerAddress address;
        address.Error = file + QStringLiteral("：") + in.errorString();
        return address;
    }
    // One line; a file of more than a few kilobytes is no connection address.
    const QByteArray head = in.read(8192);
    const qsizetype end = head.indexOf('\n');
    // Without a line break all that was read is the line. The "\r" of a Windows line ending goes
    // in the parser's trimming, and an empty file gets its message for an empty line.
    return ParseServerAddress(QString::fromUtf8(end < 0 ? head : head.left(end)));
}
