// The processes of a private PostgreSQL cluster, for the tests and benchmarks that freeze a server with SIGSTOP: a
// frozen server still takes connections and statements, but never answers. Linux only (it reads /proc).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

// The postmaster of the cluster whose data folder is `dataFolder`, and every process it started; empty when the
// cluster is not running.
inline QList<qint64> ClusterProcesses(const QString &dataFolder)
{
    QFile pidFile(dataFolder + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    QList<qint64> pids { postmaster };
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The parent's pid is the second field after the program's name, which may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster) {
            pids << entry.toLongLong();
        }
    }
    return pids;
}
