// `tiskel --sync`: one sync of a Link.dll with its server, then both lists compared, and what happened told.
#include "sync/SyncCore.h"
#include "sync/SyncReportText.h"
#include "sync/SyncWorker.h"

#include <QFileInfo>
#include <QLockFile>

namespace {

QString Lines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines) {
        text += SyncReportText::Printable(line) + QLatin1Char('\n');
    }
    return text;
}

}  // namespace

int SyncOnce(const QString &databaseFile, const QString &serverFile, QString &out, QString &err, bool mergeAnotherList)
{
    if (!QFileInfo(serverFile).isFile()) {
        err = Lines({ serverFile + QStringLiteral("：没有这个文件。请先在其中写入服务器的连接地址。") });
        return SyncOnceStatus::NoServerFile;
    }
    const std::unique_ptr<QLockFile> lock = TakeSyncLock(databaseFile);
    if (!lock) {
        err = Lines(
            { QStringLiteral("另一个 Tiskel 窗口或 tiskel --sync 正在同步 %1，请稍后再试。").arg(databaseFile) });
        return SyncOnceStatus::AnotherSync;
    }
    TSyncSession session(databaseFile, serverFile);
    session.MergeAnotherList = mergeAnotherList;
    TSyncReport total;
    TListComparison comparison;
    int waiting = 0;
    try {
        // The server first: a server that cannot be reached leaves Link.dll exactly as it was.
        session.Connect(TClock::now() + TSyncSession::StepLimit);
        if (!QFileInfo::exists(databaseFile)) {
            if (session.ServerTasks() == 0) {
                out = Lines({ QStringLiteral("无需同步：没有 %1，服务器上也没有任务。").arg(databaseFile) });
                return SyncOnceStatus::Same;
            }
            session.OpenLocal(true);
        } else {
            session.OpenLocal();
        }
        // A second pass takes in the revisions of this machine's own writes, and sends what the first settled.
        for (int pass = 0; pass < 3; ++pass) {
            const TSyncReport report = session.Pass();
            total.Add(report);
            if (pass > 0 && report.Sent() == 0) {
                break;
            }
        }
        comparison = session.Compare(total.RefusedTasks);
        if (!comparison.Same) {
            // Another program may have changed either list meanwhile: one more pass, and they are compared again.
            total.Add(session.Pass());
            comparison = session.Compare(total.RefusedTasks);
        }
        waiting = session.Waiting();
        // Every conflict Link.dll keeps: this run's, and those of a window or a run that ended before telling them.
        total.Conflicts = session.KeptConflicts();
        QList<qint64> told;
        for (const TSyncConflict &conflict : total.Conflicts) {
            told.append(conflict.Kept);
        }
        session.ConflictsTold(told);
    } catch (const TAnotherListError &error) {
        err = Lines({ error.Message.trimmed() });
        return SyncOnceStatus::AnotherList;
    } catch (const TSyncError &error) {
        out = Lines(SyncReportText::SentAndReceived(total));
        // libpq's words may run over lines: one line here, its lines joined by a blank.
        err = Lines({ error.Message.isEmpty() ? databaseFile + QStringLiteral("：不是 Tiskel 的任务清单。")
                                              : error.Message.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' ')) });
        return SyncOnceStatus::Failed;
    }
    QStringList told = SyncReportText::SentAndReceived(total);
    QStringList trouble = total.Refused;
    if (comparison.Same && trouble.isEmpty() && waiting == 0) {
        told << QStringLiteral("Link.dll 与服务器上的清单相同：%1 个任务。").arg(comparison.LocalTasks);
    }
    out = Lines(told);
    int status = SyncOnceStatus::Same;
    if (!comparison.Same) {
        trouble += SyncReportText::Difference(comparison);
        status = SyncOnceStatus::ListsDiffer;
    } else if (waiting > 0 || !total.Refused.isEmpty()) {
        trouble << QStringLiteral("%1 项修改没有同步。").arg(waiting);
        status = SyncOnceStatus::Failed;
    }
    err = Lines(trouble);
    return status;
}
