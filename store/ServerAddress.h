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
    // What the user knows the server by: "host/database", "service NAME", or the line's own words.
    QString Describe() const;
};

// Reads the first line of `file`. A line that libpq cannot read, or that holds a password, is refused with Error
// set: passwords belong in ~/.pgpass or the service file, never in a file beside the list.
TServerAddress ReadServerAddress(const QString &file);
// The same rules on a line of text.
TServerAddress ParseServerAddress(const QString &line);
