// Stand-in for the platform's string routines (Copy, Length) as they apply to task names.
#include "platform/TaskText.h"

namespace TaskText {

const QString NameTooLongMessage = QStringLiteral("任务名称太长了，只截取前255个字符");
const QString TaskGoneMessage = QStringLiteral("该任务已不存在，可能已被另一个窗口删除。");
const QString TaskChangedMessage = QStringLiteral("该任务已被另一个窗口修改，此次修改未保存。");
const QString NameOnClipboardLine = QStringLiteral("新名称已复制到剪贴板。");

QString RenamedElsewhereMessage(const QString &shown, const QString &now, const QString &typed)
{
    // The three-argument arg() fills all places in one pass, so a "%2" inside a task name stays as
    // typed instead of being replaced by the next name.
    return QStringLiteral("任务“%1”已在别处改名为“%2”，此次改的名称“%3”没有保存。").arg(shown, now, typed);
}
const QString NothingToUndoCaption = QStringLiteral("没有可以撤销的操作");

QString Left(const QString &text, int n)
{
    if (text.size() <= n) {
        return text;
    }
    // Here the text is longer than n, so at(n) exists; n > 0 guards at(n - 1). With n = 255 and a
    // pair in units 254 and 255, n drops to 254 and the whole character goes.
    if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) {
        --n;
    }
    return text.left(n);
}

namespace {
QString Shortened(QStringView name, int length)
{
    if (name.size() <= length) {
        return name.toString();
    }
    // Both callers pass a positive constant, so length - 1 is a valid index. A pair in units 34
    // and 35 of a row text leaves 34 units plus the dots.
    if (name.at(length - 1).isHighSurrogate() && name.at(length).isLowSurrogate()) {
        --length;
    }
    QString shortened;
    shortened.reserve(length + 3);
    shortened.append(name.left(length));
    shortened.append(QLatin1String("..."));
    return shortened;
}
}  // namespace

QString RowText(QStringView name)
{
    return Shortened(name, RowTextLength);
}

QString PaintedText(QStringView name)
{
    return Shortened(name, PaintedTextLength);
}

QString TrimControl(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20) {
        ++begin;
    }
    // Stopping at begin matters for text of blanks only: the first loop has already moved begin to
    // the end, and the result is empty.
    while (end > begin && text.at(end - 1).unicode() <= 0x20) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString AsciiLower(const QString &text)
{
    QString lower = text;
    for (QChar &c : lower) {
        if (c >= u'A' && c <= u'Z') {
            c = QChar(c.unicode() + (u'a' - u'A'));
        }
    }
    return lower;
}

bool IsWebAddress(const QString &text)
{
    const QString probe = AsciiLower(TrimControl(text));
    return probe.startsWith(QLatin1String("http://")) || probe.startsWith(QLatin1String("https://"))
        || probe.startsWith(QLatin1String("www."));
}

QString WebAddress(const QString &name)
{
    if (!IsWebAddress(name)) {
        return {};
    }
    const QString trimmed = TrimControl(name);
    qsizetype end = 0;
    while (end < trimmed.size() && trimmed.at(end).unicode() > 0x20 && !trimmed.at(end).isSpace()) {
        ++end;
    }
    const QString address = trimmed.left(end);
    // Only the lower-cased copy is compared; the address keeps its own case, since paths can be
    // case-sensitive.
    if (AsciiLower(address).startsWith(QLatin1String("www."))) {
        return QStringLiteral("http://") + address;
    }
    return address;
}

QString CutToNameLimit(const QString &name, bool *cut)
{
    // A NUL is no part of a name: a database server refuses it in text, and every store keeps the same name.
    QString kept = name;
    if (kept.contains(QChar(0))) {
        kept.remove(QChar(0));
    }
    // Measured after the NULs are gone: 255 letters and one NUL fit, and cut reports false.
    const bool tooLong = kept.size() > NameLimit;
    if (cut) {
        *cut = tooLong;
    }
    return tooLong ? Left(kept, NameLimit) : kept;
}

}  // namespace TaskText
