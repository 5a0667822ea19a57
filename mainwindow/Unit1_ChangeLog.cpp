// The file's log of changed tasks, which lets the window follow another program's changes without reading the whole
// list: added once the list is shown, or after the window's own first write, and where the window has read it up to.

#include "mainwindow/Unit1.h"
#include "store/DM.h"
#include "store/Statements.h"

#include <exception>

void TForm1::AfterOwnWrite()
{
    if (!m_changeLogAdded) {
        m_changeLogAdded = true;
        InstallChangeLog();
    }
}

void InstallChangeLog()
{
    if (!DataModule5) {
        return;
    }
    TAdoConnection &connection = DataModule5->con2;
    const int wait = connection.LockWait();
    try {
        if (ReadStoreNumber(Statements::ChangeLogPresent) == Statements::ChangeLogParts
            || ReadStoreNumber(Statements::ChangeLogFits) != 1) {
            return;
        }
        // Only a moment's wait: a command never waits on another program for this.
        connection.SetLockWait(TAdoConnection::BackgroundLockWaitMs);
        TWriteTransaction transaction(connection);
        for (const QString &statement : Statements::ChangeLogCreate) {
            connection.Run(statement);
        }
        transaction.Commit();
    } catch (const std::exception &) {
        // A file this window may not write, or one another program holds: without the log, the list is read whole
        // after every change.
    }
    connection.SetLockWait(wait);
}

void TForm1::AddChangeLogToListRead()
{
    if (!m_changeLogWanted || !DataModule5) {
        return;
    }
    m_changeLogWanted = false;
    TAdoConnection &connection = DataModule5->con2;
    const int wait = connection.LockWait();
    try {
        // Only a moment's wait, as for any idle write.
        connection.SetLockWait(TAdoConnection::BackgroundLockWaitMs);
        TWriteTransaction transaction(connection);
        if (ReadStoreNumber(Statements::ChangeLogFits) != 1) {
            connection.SetLockWait(wait);
            return;
        }
        if (ReadStoreNumber(Statements::ChangeLogPresent) != Statements::ChangeLogParts) {
            for (const QString &statement : Statements::ChangeLogCreate) {
                connection.Run(statement);
            }
        }
        // No other program writes while this write is open: when the rows are still the file's as they were read,
        // the changes from here on are read from the log, the next one first.
        if (!m_retryRead && !m_rest.active && connection.DataVersion() == m_listVersion) {
            ReadChangeLogMark();
        }
        transaction.Commit();
    } catch (const std::exception &) {
        // A file this window may not write, or one another program holds: it stays without the log, and the list is
        // read whole after every change, as before.
        m_changeMark = {};
    }
    connection.SetLockWait(wait);
}

void TForm1::ReadChangeLogMark()
{
    m_changeMark = {};
    const qint64 schema = ReadStoreNumber(Statements::SchemaVersion);
    if (ReadStoreNumber(Statements::ChangeLogPresent) != Statements::ChangeLogParts) {
        return;
    }
    m_changeMark.seen = ReadStoreNumber(Statements::ChangeLogLast);
    m_changeMark.schema = schema;
    m_changeMark.generation = DataModule5->con2.Generation();
}
