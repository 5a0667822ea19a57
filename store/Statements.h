#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <span>

// The text of every statement the program runs on the task table. Every blank counts.
namespace Statements {

extern const QString CreateTable;
extern const QString ListByDate;  // creation order
extern const QString ListOpenFirst;  // open tasks, then finished ones
extern const QString ListFinishedFirst;
extern const QString ClearFinished;
extern const QString CopyAll;

// The server's dialect: the id column that stands for "counter" (BY DEFAULT, so that a task put back keeps its id),
// the channel on which every change to the task table is announced, and the statements that make the table announce
// its changes.
extern const QString ServerCounterColumn;
extern const QString ServerChannel;
extern const QStringList ServerChangeNotice;
// The server-wide lock, held to the end of the transaction, that lets one program alone create the list.
extern const QString ServerCreationLock;

// The file's log of changed tasks: a trigger on the task table records the id of every row any program inserts,
// updates or deletes, in the order of the changes, so that a window learns which rows changed without reading them
// all. The log keeps its last ChangeLogKept entries or a few more; an entry older than those is gone.
extern const QStringList ChangeLogCreate;  // idempotent, run in one write
extern const QString ChangeLogPresent;  // how many of its table and triggers the file has, of ChangeLogParts
// 1 when the file's task table is a table with an id, so that the log's triggers can name the rows changed; 0 for
// any other file, which is left as it is (a trigger naming a missing column would fail every other program's write).
extern const QString ChangeLogFits;
constexpr int ChangeLogParts = 5;
constexpr int ChangeLogKept = 1024;
extern const QString SchemaVersion;
extern const QString ChangeLogLast;  // the newest entry's number, or 0
// The entries from `from` on, oldest first, at most `most`: entry `from` itself comes first unless it is gone.
QString ChangeLogSince(qint64 from, int most);
// The tasks of these ids, in no order.
QString TasksByIds(const QString &idList);

// A long list shown before all of it is read, in creation order: its last tasks first, then the others in short
// reads, each of them quick, so that no read keeps another program from writing for long.
// 1 when the task table's id is its row key (unique, never NULL, and the order in which rows are found fast), else 0.
extern const QString IdIsRowKey;
// As many as the ids from the first to the last: no fewer than the tasks.
extern const QString IdSpan;
// The last `most` tasks in creation order, each with the first id of all (column FirstIdColumn): the tasks before
// them are at most as many as the ids between, found without reading them.
QString LastTasks(int most);
extern const QString FirstIdColumn;
// How many tasks there are before id `before`.
QString TasksBefore(qint64 before);
// The tasks from id `from` on and before id `before`, in creation order, at most `most`.
QString TasksBetween(qint64 from, qint64 before, int most);

// The placeholder that carries a new name in the rename update.
extern const QString RenameParam;
// Every write names its task by id and by what the window knew of it, bound to these placeholders: the rename by
// the name it replaces, the status update by the status it flips and the task's creation stamp, a delete by each
// task's creation stamp (StampParam(i) for the i-th task of the statement).
extern const QString ShownNameParam;
extern const QString ShownStatusParam;
QString StampParam(qsizetype i);

// The most tasks one delete statement names: each takes a bound value, and the engines bind a few thousand at most.
constexpr qsizetype TasksPerStatement = 500;

// A task as the window knew it: its id and its creation stamp.
struct TTaskStamp
{
    qint64 id = -1;
    QString stamp;
};

QString FirstTaskInsert(const QString &stamp14);
QString NewTaskInsertPasted(const QString &name, const QString &stamp12);
QString NewTaskInsertDefault(const QString &displayTime, const QString &stamp12);
QString RenameUpdate(qint64 id);  // binds RenameParam and ShownNameParam
QString StatusUpdate(int status, qint64 id);  // binds ShownStatusParam and StampParam(0)
QString DeleteByIds(const QString &idList);  // the ids alone
// The tasks' ids, each with its stamp (StampParam(i)): the condition after WHERE, and the delete it makes.
QString TasksCondition(std::span<const TTaskStamp> tasks);
QString DeleteTasks(std::span<const TTaskStamp> tasks);

// Doubles every single quote so that the text stands whole inside a quoted literal.
QString QuoteDoubled(const QString &text);

}  // namespace Statements

// The time stamps of the task table, in local time.
namespace TimeStamps {

QString FirstTaskStamp(const QDateTime &when);  // yyyymmddhhmmss, 14 digits
QString TaskStamp(const QDateTime &when);  // yyyymmddhhmm, 12 digits
QString DisplayTime(const QDateTime &when);  // yy-mm-dd hh:mm:ss with the locale's time separator
QString TimeSeparator();

}  // namespace TimeStamps
