#pragma once

#include "store/AdoQuery.h"

#include <QString>

#include <memory>

// The data module: the one connection to the task database and the one statement object that every statement
// runs through. It lives from start-up until the program ends.
class TDataModule5
{
public:
    // The database is looked for, and created, in the working directory. A server named beside it gets the file's
    // changes through the sync (sync/SyncWorker.h); the window works on the file alone.
    static inline const QString DatabaseFile = QStringLiteral("Link.dll");
    static inline const QString ServerFile = QStringLiteral("Link.server");

    TDataModule5();
    ~TDataModule5();
    TDataModule5(const TDataModule5 &) = delete;
    TDataModule5 &operator=(const TDataModule5 &) = delete;

    TAdoConnection con2;  // declared first: the statement object is released before the connection closes
    TAdoQuery ADOQuery1;
};

extern TDataModule5 *DataModule5;

// The one number a statement of the store's own bookkeeping reads from the data module's connection (0 when it
// reads no row); throws TStoreError when the statement cannot run.
qint64 ReadStoreNumber(const QString &statement);

// Throws TStoreError when the database engine (Qt's SQLite driver) is not installed.
void RequireDatabaseEngine();

// Creates an empty database at `file` (SQLite's header only), the way a catalog object creates a new database
// file. Returns false, touching nothing, when a file of that name appeared in the meantime; throws TStoreError
// when the file cannot be created.
bool CreateDatabaseFile(const QString &file);
