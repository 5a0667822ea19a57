// A new machine's list: the server's list built into a file beside Link.dll and put in its place whole, for a
// folder whose Link.dll is missing or holds nothing but the first task a window's first start made, untouched.

#include "sync/SyncCore.h"
#include "sync/SyncInternals.h"
#include "sync/SyncWorker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace SyncInternals;

namespace {

QString BuildingFile(const QString &databaseFile)
{
    return databaseFile + QStringLiteral(".building");
}

// Moves `from` over `to` in one step: whoever opens `to` finds either file whole.
bool ReplaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING)
        != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

// Builds the server's list into `building`, with the server's ids and order and the side tables of a list synced
// once: true when the server's list holds tasks and the file holds them. False (no file left) for an empty list.
// Throws TSyncError when the server cannot be reached or stops answering, or `stop` is set meanwhile.
bool BuildServerList(const QString &building, const QString &serverFile, const std::atomic<bool> *stop)
{
    QFile::remove(building);
    try {
        TSyncSession session(building, serverFile);
        session.Link().AbandonWhen(stop);
        session.Connect(TClock::now() + TSyncSession::StepLimit);
        if (session.ServerTasks() == 0) {
            return false;
        }
        session.OpenLocal(true);
        session.WriteAsScratch(true);
        session.Pass();
        session.AddChangeLogToBuiltList();
        session.WriteAsScratch(false);
        session.CloseLocal();
        return true;
    } catch (...) {
        QFile::remove(building);
        throw;
    }
}

}  // namespace

bool TSyncSession::HoldsOnlyUntouchedFirstTask()
{
    if (!State("hub").isEmpty()) {
        return false;
    }
    const QByteArray sql
        = QByteArray("SELECT (SELECT count(*) FROM TABLES) = 1 AND EXISTS (") + UntouchedFirstTask + ")";
    TStatement only(m_db, sql.constData(), m_databaseFile);
    only.Bind(1, FirstTaskName());
    return only.Step() && only.Integer(0) != 0;
}

bool TSyncSession::TakeServerListForFirstStart(const std::atomic<bool> *stop)
{
    if (!m_db || !HoldsOnlyUntouchedFirstTask() || ServerTasks() == 0) {
        return false;
    }
    // The server's rows come into a file of their own: the window goes on writing Link.dll meanwhile.
    const QString building = BuildingFile(m_databaseFile);
    if (!BuildServerList(building, m_serverFile, stop)) {
        return false;
    }
    // Put in place under Link.dll's write lock, and only while it still holds its untouched first task alone: a task
    // the user added or changed meanwhile is merged by the ordinary first link instead.
    bool replaced = false;
    try {
        TLocalWrite write(m_db, m_databaseFile);
        replaced = HoldsOnlyUntouchedFirstTask() && ReplaceFile(building, m_databaseFile);
    } catch (...) {
        QFile::remove(building);
        throw;
    }
    if (!replaced) {
        QFile::remove(building);
        return false;
    }
    // The file at the path is another one now, of another machine's identity on the connection.
    CloseLocal();
    m_machineTold = false;
    return true;
}

bool BuildListFromServer(const QString &folder, QString *why)
{
    const QDir dir(folder);
    const QString databaseFile = dir.filePath(QStringLiteral("Link.dll"));
    const QString serverFile = dir.filePath(QStringLiteral("Link.server"));
    if (QFileInfo::exists(databaseFile) || !QFileInfo(serverFile).isFile()) {
        return false;
    }
    const std::unique_ptr<QLockFile> lock = TakeSyncLock(databaseFile);
    if (!lock) {
        return false;
    }
    // Built beside it and put in place whole: a window never sees half a list.
    const QString building = BuildingFile(databaseFile);
    try {
        if (!BuildServerList(building, serverFile, nullptr)) {
            return false;
        }
    } catch (const TSyncError &error) {
        if (why) {
            *why = error.Message;
        }
        return false;
    }
    if (!QFile::rename(building, databaseFile)) {
        QFile::remove(building);
        return false;
    }
    return true;
}
