#pragma once

#include "store/ResultRows.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>

class QSqlQuery;

// The engine under the list, behind one seam: how the connection is opened, the dialect of the few statements that
// differ from the form's own, how rows are read fast, and how the program learns that another program changed the
// list. The window's list is always the file; a server is the sync's (sync/), which speaks to it itself.
class TStoreEngine
{
public:
    virtual ~TStoreEngine() = default;

    // What the user knows the store by, in messages: the file's name.
    virtual QString Name() const = 0;

    // Makes and opens the connection `connectionName`. Throws TStoreError, in the program's own words where the
    // driver has none.
    virtual QSqlDatabase Open(const QString &connectionName) = 0;
    // Called before the connection is closed and removed.
    virtual void Closing(QSqlDatabase &db) = 0;
    // Throws TStoreError when the open connection can no longer carry a statement (the file at the path was replaced
    // or removed); the caller closes it then, and the next statement opens it anew.
    virtual void CheckAlive(QSqlDatabase &db) = 0;

    // Whether the list exists, looked for without opening it.
    virtual bool Exists() = 0;
    // The driver this engine needs, and whether it is installed.
    virtual QString DriverName() const = 0;
    // A statement's text as this engine reads it.
    virtual QString Dialect(const QString &text) const = 0;
    // A bound text value as this engine must be handed it so that it stores exactly `value`.
    virtual QString BoundText(const QString &value) const = 0;
    // The statement that opens a write no other client can interleave with.
    virtual QString BeginWrite() const = 0;
    // The names of the tables and views, without the engine's own.
    virtual QStringList TableNames(QSqlDatabase &db) = 0;
    // The id the last insert on this connection gave its row.
    virtual qint64 LastInsertId(QSqlDatabase &db, const QSqlQuery &insert) = 0;

    // A number that moves whenever another client has changed the list since it was last asked.
    virtual qint64 ChangeCount(QSqlDatabase &db) = 0;

    // The rows of `text` with the named `params` bound as text, read without a QVariant for every value, or null to
    // leave them to Qt's SQL module.
    virtual std::unique_ptr<TResultRows> OpenRows(QSqlDatabase &db, const QString &text,
                                                  const QHash<QString, QString> &params)
        = 0;

    // How long a statement waits for another client's lock before it fails: the engine's own wait, or what was
    // set last. Engines that wait otherwise ignore it.
    virtual int LockWait() const { return 0; }
    virtual void SetLockWait(QSqlDatabase &, int) { }
    // The message of a failure the driver reported without words (the connection was lost).
    virtual QString LostMessage() const = 0;
};

// The engine for the window's list: always the file "Link.dll" in the working folder. A "Link.server" beside it
// names the server that the sync keeps the file in step with; the window itself never speaks to it.
std::unique_ptr<TStoreEngine> MakeStoreEngine(const QString &databaseFile);

// The file engine alone: SQLite on `databaseFile`.
std::unique_ptr<TStoreEngine> MakeFileEngine(const QString &databaseFile, bool readOnly = false);
