#pragma once
// What `tiskel --sync` prints, in the program's words: the tasks sent and received with their changes, and the
// tasks that differ between Link.dll and the server. Every text is printable: a control character in a name or a
// message is shown as an escape, so that no name can cut or garble the lines around it.

#include "sync/SyncCore.h"

#include <QString>
#include <QStringList>

namespace SyncReportText {

// `text` with every control character (U+0000 to U+001F, U+007F to U+009F, and the line and paragraph separators
// U+2028, U+2029) written as \uXXXX, so that the text keeps to one line and nothing in it can cut or garble the
// output. A backslash stays as it is: the messages' Windows paths read as they are.
QString Printable(const QString &text);

// One task's change: "新增“a”", "改名“a”→“b”", "完成“a”", "重新打开“a”", "删除“a”", or what else changed.
QString DescribeChange(const TTaskChange &change);
// One task's values: its name, stamp, icon, language and status.
QString DescribeTask(const TTaskValues &values);

// What a pass sent and received: a heading each way, each task's change on a line of its own (the first ones of a
// long list, then how many more), the full comparison when there was one, and each conflict.
QStringList SentAndReceived(const TSyncReport &report);
// Why the two lists are not the same: how many tasks each side holds, and the tasks only one side holds.
QStringList Difference(const TListComparison &comparison);

}  // namespace SyncReportText
