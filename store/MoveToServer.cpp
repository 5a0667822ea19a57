#include "store/MoveToServer.h"

#include "store/StoreError.h"
#include "sync/SyncCore.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <sqlite3.h>

namespace {

// Whether a task's name holds a NUL, which the server cannot keep: its id, or 0.
qint64 TaskWithNul(const QString &databaseFile)
{
    sqlite3 *db = nullptr;
    qint64 id = 0;
    if (sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT id FROM TABLES WHERE instr(CAST(TABLENAME AS BLOB), x'00') > 0 LIMIT 1", -1,
                               &statement, nullptr)
                == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            id = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return id;
}

}  // namespace

qint64 MoveToServer(const QString &databaseFile, const QString &serverFile)
{
    if (!QFileInfo(serverFile).isFile()) {
        throw TStoreError(serverFile + QStringLiteral("：没有这个文件。请先在其中写入服务器的连接地址。"));
    }
    if (!QFileInfo(databaseFile).isFile()) {
        throw TStoreError(databaseFile + QStringLiteral("：没有这个文件，没有可移动的任务。"));
    }
    const std::unique_ptr<QLockFile> lock = TakeSyncLock(databaseFile);
    if (!lock) {
        throw TStoreError(
            QStringLiteral("另一个 Tiskel 窗口或 tiskel --sync 正在同步 %1，未移动任何任务。").arg(databaseFile));
    }
    try {
        TSyncSession session(databaseFile, serverFile);
        session.Connect(TClock::now() + TSyncSession::StepLimit);
        const qint64 already = session.ServerTasks();
        if (already > 0) {
            throw TStoreError(QStringLiteral("服务器 %1 上的任务清单已有 %2 个任务：只能移到一个空的清单，未移动任何"
                                             "任务。要合并两个清单，请用 tiskel --sync。")
                                  .arg(session.ServerName())
                                  .arg(already));
        }
        if (const qint64 id = TaskWithNul(databaseFile)) {
            throw TStoreError(QStringLiteral("任务 %1 的名称含有 NUL 字符，服务器不能保存，未移动任何任务。").arg(id));
        }
        session.OpenLocal();
        if (!session.KnownHub().isEmpty() && session.KnownHub() == session.ServerHub()) {
            throw TStoreError(QStringLiteral("%1 已与服务器 %2 同步过：请用 tiskel --sync，未移动任何任务。")
                                  .arg(databaseFile, session.ServerName()));
        }
        TSyncReport report = session.Pass();
        report.Add(session.Pass());
        return report.SentAdded;
    } catch (const TSyncError &error) {
        throw TStoreError(error.Message.isEmpty() ? databaseFile + QStringLiteral("：不是 Tiskel 的任务清单。")
                                                  : error.Message);
    }
}
