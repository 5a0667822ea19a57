#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The server that "Link.server" names: one line holding a libpq connection URI
// ("postgresql://anna@nas.local/tiskel?sslmode=verify-full") or connection settings ("service=tiskel").
struct TServerAddress
{
    // The settings the line gives, in its order, as libpq reads them.
    QList<QPair<QString, QString>> Settings;
    // Why the line cannot be used; empty when it can.
    QString Error;

    QString Setting(const QString &keyword) const;
    // Whether the server is reached over the network: some host the line names (or, without one, libpq's PGHOST
    // or PGHOSTADDR) is neither a Unix socket's folder nor a loopback address ("localhost", 127.0.0.0/8, ::1). A
    // service's host is in the service file, which libpq reads: one the line does not name counts as this machine.
    bool OverNetwork() const;
    // The TLS mode the connection asks for: the line's sslmode, else libpq's PGSSLMODE (or requiressl=1,
    // PGREQUIRESSL=1: "require"); without either, "verify-full" for a server over the network (its certificate checked
    // against root.crt, and the host name against it), and empty for one on this machine: libpq's own default,
    // "prefer".
    QString SslMode() const;
    // Whether the connection leaves the server's identity unchecked although it crosses the network: an sslmode
    // that asks for less than verify-ca (disable, allow, prefer, require).
    bool IdentityUnchecked() const;
    // What the user knows the server by: "host/database", "service NAME", or the line's own words.
    QString Describe() const;
};

// Reads the first line of `file`. A line that libpq cannot read, or that holds a password, is refused with Error
// set: passwords belong in ~/.pgpass or the service file, never in a file beside the list.
TServerAddress ReadServerAddress(const QString &file);
// The same rules on a line of text.
TServerAddress ParseServerAddress(const QString &line);
