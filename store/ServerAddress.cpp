/*
 * Turns one line of text into libpq's keyword and value pairs, or into a message saying why the
 * line cannot be used. The file reader passes the first line to the parser, which reports failure
 * through Error instead of throwing. Lookup and display text then work on the stored pairs alone,
 * without connecting.
 */
#include "store/ServerAddress.h"

#include <QFile>

#include <libpq-fe.h>

// Empty means not set, since the parser stores no empty values.
QString TServerAddress::Setting(const QString &keyword) const
{
    for (const auto &[key, value] : Settings) {
        if (key == keyword) {
            return value;
        }
    }
    return {};
}

QString TServerAddress::Describe() const
{
    const QString service = Setting(QStringLiteral("service"));
    QString host = Setting(QStringLiteral("host"));
    if (host.isEmpty()) {
        host = Setting(QStringLiteral("hostaddr"));
    }
    const QString database = Setting(QStringLiteral("dbname"));
    // The host may come from the service's own definition, so "localhost" would mislead here. With
    // host nas.local, port 5433 and dbname tiskel, the steps below give "nas.local:5433/tiskel".
    if (!service.isEmpty() && host.isEmpty()) {
        return QStringLiteral("service ") + service;
    }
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
        // libpq leaves the error null when it runs out of memory.
        address.Error = QStringLiteral("Link.server 中的连接地址无法读取：")
            + (error ? QString::fromUtf8(error).trimmed() : QStringLiteral("out of memory"));
        PQfreemem(error);
        return address;
    }
    for (PQconninfoOption *option = options; option->keyword; ++option) {
        // libpq returns its whole keyword table, with a null value for settings the line omits.
        if (option->val && *option->val) {
            address.Settings.append({ QString::fromUtf8(option->keyword), QString::fromUtf8(option->val) });
        }
    }
    PQconninfoFree(options);
    // Checked after parsing, so a password is found in both the URI and the keyword form.
    if (!address.Setting(QStringLiteral("password")).isEmpty()) {
        address.Settings.clear();
        address.Error = QStringLiteral("Link.server 中写有密码，已拒绝使用。请把密码写在 ~/.pgpass 或服务文件 "
                                       "(~/.pg_service.conf) 中，Link.server 只写不含密码的连接地址。");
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
    // Without a newline, all that was read counts as the line; the parser trims a trailing
    // carriage return.
    const qsizetype end = head.indexOf('\n');
    return ParseServerAddress(QString::fromUtf8(end < 0 ? head : head.left(end)));
}
