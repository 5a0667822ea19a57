// What `tiskel --sync` prints, in the program's words.
#include "sync/SyncReportText.h"

#include "sync/SyncInternals.h"

using namespace SyncInternals;

namespace SyncReportText {

namespace {

// Turns the results of a sync into lines of text for the user. SentAndReceived and Difference
// build the line lists; Listed and Tasks add a heading, the indented entries and a count of those
// left out, taking each entry from DescribeChange or DescribeTask. Values pass through Quoted, so
// a missing one reads the same everywhere. These words are indexed by a field's position in
// TTaskValues, so their order and number must match it.
const char *const FieldWords[5] = { "名称", "创建时间", "图标", "语言", "状态" };

// A missing value gives （空）, while a present but empty one still gets its quotes.
QString Quoted(const TValue &value)
{
    return value ? QStringLiteral("“%1”").arg(Shown(value)) : QStringLiteral("（空）");
}

// Only the exact bytes "1" and "0" have words; another value, or none, is shown as it is.
QString StatusWords(const TValue &status)
{
    if (status == QByteArray("1")) {
        return QStringLiteral("未完成");
    }
    if (status == QByteArray("0")) {
        return QStringLiteral("已完成");
    }
    return Quoted(status);
}

// A heading, each listed task's change, and how many more went than are listed.
void Listed(QStringList &lines, const QString &heading, const QString &none, const QList<TTaskChange> &changes, int all)
{
    if (all == 0) {
        lines << none;
        return;
    }
    lines << heading.arg(all);
    for (const TTaskChange &change : changes) {
        lines << QStringLiteral("  ") + DescribeChange(change);
    }
    // `all` is the full total and `changes` may hold fewer: with 25 and 20, the last line says 5
    // more.
    if (all > changes.size()) {
        lines << QStringLiteral("  ……另有 %1 个任务").arg(all - changes.size());
    }
}

// Unlike Listed, a total of zero adds nothing, not even a heading.
void Tasks(QStringList &lines, const QString &heading, const QList<TTaskValues> &tasks, qint64 all)
{
    if (all == 0) {
        return;
    }
    lines << heading.arg(all);
    for (const TTaskValues &values : tasks) {
        lines << QStringLiteral("  ") + DescribeTask(values);
    }
    if (all > tasks.size()) {
        lines << QStringLiteral("  ……另有 %1 个任务").arg(all - tasks.size());
    }
}

}  // namespace

QString Printable(const QString &text)
{
    QString printable;
    printable.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029) {
            printable += QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
        } else {
            printable += c;
        }
    }
    return printable;
}

QString DescribeChange(const TTaskChange &change)
{
    // Tested before After, so a change with neither side reads as an addition of （空）. Past both
    // tests, the two sides can be dereferenced.
    if (!change.Before) {
        return QStringLiteral("新增") + Quoted(change.After ? (*change.After)[NameField] : TValue());
    }
    if (!change.After) {
        return QStringLiteral("删除") + Quoted((*change.Before)[NameField]);
    }
    const TTaskValues &before = *change.Before;
    const TTaskValues &after = *change.After;
    QStringList parts;
    if (before[NameField] != after[NameField]) {
        // Both names go into one arg call: chained calls would replace a "%2" found inside the
        // first name.
        parts << QStringLiteral("改名%1→%2").arg(Quoted(before[NameField]), Quoted(after[NameField]));
    }
    // The task is named once, in the first part.
    const QString task = parts.isEmpty() ? Quoted(after[NameField]) : QString();
    // Status 1 to 0 on task a gives 完成“a”; renamed to b as well, it gives 改名“a”→“b”，完成. An unknown
    // status takes the general wording.
    for (size_t field = 0; field < after.size(); ++field) {
        if (int(field) == NameField || before[field] == after[field]) {
            continue;
        }
        const bool first = parts.isEmpty();
        if (int(field) == StatusField && after[field] == QByteArray("0")) {
            parts << QStringLiteral("完成") + (first ? task : QString());
        } else if (int(field) == StatusField && after[field] == QByteArray("1")) {
            parts << QStringLiteral("重新打开") + (first ? task : QString());
        } else {
            parts << (first ? task + QStringLiteral("的") : QString()) + QString::fromUtf8(FieldWords[field])
                    + QStringLiteral("改为") + Quoted(after[field]);
        }
    }
    // Reached when no field differs; `task` is then set, since no rename was added.
    if (parts.isEmpty()) {
        parts << QStringLiteral("修改") + task;
    }
    return parts.join(QStringLiteral("，"));
}

QString DescribeTask(const TTaskValues &values)
{
    return QStringLiteral("%1，创建时间 %2，图标 %3，语言 %4，%5")
        .arg(Quoted(values[NameField]), Quoted(values[StampField]), Quoted(values[2]), Quoted(values[3]),
             StatusWords(values[StatusField]));
}

QStringList SentAndReceived(const TSyncReport &report)
{
    QStringList lines;
    Listed(lines, QStringLiteral("发送到服务器：%1 个任务"), QStringLiteral("发送到服务器：没有修改"), report.SentTasks,
           report.Sent());
    // The counts come from Sent() and Received(), not from the list sizes, so shortened lists
    // still report full totals.
    Listed(lines, QStringLiteral("从服务器收到：%1 个任务"), QStringLiteral("从服务器收到：没有修改"),
           report.ReceivedTasks, report.Received());
    if (report.FullResync) {
        lines << QStringLiteral("服务器上的清单对这个 Link.dll 是新的，或已重置、已从备份恢复：两边已逐个任务比较。");
    }
    for (const TSyncConflict &conflict : report.Conflicts) {
        lines << QStringLiteral("冲突：") + conflict.Message;
    }
    return lines;
}

QStringList Difference(const TListComparison &comparison)
{
    QStringList lines;
    lines << QStringLiteral("同步之后 Link.dll 与服务器上的清单仍不相同：Link.dll 有 %1 个任务，服务器上有 %2 个任务。")
                 .arg(comparison.LocalTasks)
                 .arg(comparison.ServerTasks);
    // A side with no tasks of its own adds no lines, so the totals above may stand alone.
    Tasks(lines, QStringLiteral("只在 Link.dll 中（%1 个）："), comparison.OnlyLocal, comparison.OnlyLocalCount);
    Tasks(lines, QStringLiteral("只在服务器上（%1 个）："), comparison.OnlyServer, comparison.OnlyServerCount);
    return lines;
}

}  // namespace SyncReportText
