#include "store/DM.h"

#include "store/StoreError.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

TDataModule5 *DataModule5 = nullptr;

TDataModule5::TDataModule5()
    : con2(DatabaseFile)
    , ADOQuery1(&con2)
{ }

TDataModule5::~TDataModule5()
{
    ADOQuery1.Release();
    con2.Close();
    if (DataModule5 == this) {
        DataModule5 = nullptr;
    }
}

void RequireDatabaseEngine()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        throw TStoreError(QStringLiteral("The SQLite database driver (QSQLITE) is not available."));
    }
}

bool CreateDatabaseFile(const QString &file)
{
    // Claim the name first, so that a file that appeared in the meantime is never touched.
    {
        QFile claim(file);
        if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Another copy of the program, started at the same moment, was first.
            if (QFileInfo(file).isFile()) {
                return false;
            }
            throw TStoreError(file + QStringLiteral(": ") + claim.errorString());
        }
    }
    const QString name = QStringLiteral("tiskel-catalog");
    QString failure;
    {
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
