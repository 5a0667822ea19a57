/*
 * Sets up and tears down the data module, which holds the list's connection and the query object
 * working on it, and offers helpers for creating a database file and reading one number. The
 * global DataModule5 is only cleared here, by the destructor. ReadStoreNumber goes through that
 * global and needs it set, while RequireDatabaseEngine also works before the module exists.
 * Failures are thrown as TStoreError.
 */
#include "store/DM.h"

#include "store/Engine.h"
#include "store/ResultRows.h"
#include "store/StoreError.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

TDataModule5 *DataModule5 = nullptr;

std::unique_ptr<TStoreEngine> MakeStoreEngine(const QString &databaseFile)
{
    return MakeFileEngine(databaseFile);
}

TDataModule5::TDataModule5()
    : con2(MakeStoreEngine(DatabaseFile))
    , ADOQuery1(&con2)
{ }

TDataModule5::~TDataModule5()
{
    // The query lets go of its statement before the connection closes, as Qt wants no query left
    // on a connection being taken down.
    ADOQuery1.Release();
    con2.Close();
    if (DataModule5 == this) {
        DataModule5 = nullptr;
    }
}

void RequireDatabaseEngine()
{
    const QString driver = DataModule5 ? DataModule5->con2.Engine().DriverName() : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        throw TStoreError(QStringLiteral("The SQLite database driver (%1) is not available.").arg(driver));
    }
}

bool CreateDatabaseFile(const QString &file)
{
    // Claim the name first, so that a file that appeared in the meantime is never touched.
    {
        // NewOnly makes the open fail if the name exists. The inner block closes the file before
        // SQLite opens it.
        QFile claim(file);
        if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Another copy of the program, started at the same moment, was first.
            if (QFileInfo(file).isFile()) {
                // False means a file is already there and was left alone; a folder of that name
                // throws instead.
                return false;
            }
            throw TStoreError(file + QStringLiteral(": ") + claim.errorString());
        }
    }
    const QString name = QStringLiteral("tiskel-catalog");
    QString failure;
    {
        // The handle and its query must be destroyed before removeDatabase, hence the block;
        // errors wait in failure until the connection name is free again.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            // Setting the user version writes the header page: the file becomes an empty SQLite database.
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("PRAGMA user_version = 0"))) {
                failure = query.lastError().text();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!failure.isEmpty()) {
        throw TStoreError(file + QStringLiteral(": ") + failure);
    }
    return true;
}

qint64 ReadStoreNumber(const QString &statement)
{
    const std::unique_ptr<TResultRows> rows = DataModule5->con2.OpenFastRows(statement);
    if (!rows) {
        throw TStoreError(statement);
    }
    qint64 value = 0;
    // Only the first column of the first row counts, and no row reads as 0. Further rows are
    // stepped through to the end.
    if (rows->Next()) {
        value = rows->LargeInteger(0);
        while (rows->Next()) { }
    }
    return value;
}
