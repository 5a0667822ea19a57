/*
 * Reads a task out of a calendar object's lines, writes a new object, and patches a change into an
 * existing one. Read and Patch start the same way: SplitLines gives the lines, FindTask the
 * indexes of the one VTODO that counts, ReadTask its values. Patch then compares the change with
 * those values, collects edits by property name and copies the lines out again with the edits
 * applied. NewObject builds its lines from a list of properties instead. A TObjectError is thrown
 * before any result is returned.
 */
#include "sync/caldav/VTodo.h"

#include "sync/caldav/ICalLines.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringDecoder>

#include <limits>

namespace VTodo {

namespace {

using ICal::TContentLine;

// Where the task's VTODO lies among the lines.
struct TTaskLines
{
    // Indexes into the list given to FindTask, -1 while unset; they hold as long as that list is
    // not changed.
    qsizetype Begin = -1;
    qsizetype End = -1;  // its END:VTODO, or the line where it stops
    QList<qsizetype> Own;  // its own properties, not those of its VALARMs
    qsizetype InsertAt = -1;  // where a property it lacks goes: before its first component, or its END
};

// The first VTODO without RECURRENCE-ID, not inside another VTODO. An END closes the innermost component of its
// name, and every one opened inside it; an END that closes nothing open is passed over.
std::optional<TTaskLines> FindTask(const QList<TContentLine> &lines)
{
    QList<QByteArray> open;
    // (A plain value and a flag, not an optional: GCC's optimiser takes the optional's list for uninitialised.)
    TTaskLines task;
    bool candidate = false;
    qsizetype candidateLevel = -1;
    bool isOverride = false;
    // Decides about the candidate once its end is known, as RECURRENCE-ID may stand anywhere among
    // its properties. True means it is the task; an override is reset and the search goes on.
    const auto settle = [&](qsizetype end) {
        task.End = end;
        if (task.InsertAt < 0) {
            task.InsertAt = end;
        }
        if (isOverride) {
            candidate = false;
            task = {};
            return false;
        }
        return true;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TContentLine &line = lines[i];
        if (line.Name == "BEGIN") {
            const QByteArray component = line.Value.trimmed().toUpper();
            // The candidate's own BEGIN passes here while candidate is still false, so only a
            // component nested in it sets InsertAt.
            if (candidate && task.InsertAt < 0) {
                task.InsertAt = i;
            }
            if (!candidate && component == "VTODO" && !open.contains("VTODO")) {
                candidate = true;
                task = TTaskLines { i, -1, {}, -1 };
                // The level is the VTODO's place in open: directly inside VCALENDAR it is 1, and
                // the VTODO's own properties are met while open holds 2 names.
                candidateLevel = open.size();
                isOverride = false;
            }
            open.append(component);
        } else if (line.Name == "END") {
            const qsizetype level = open.lastIndexOf(line.Value.trimmed().toUpper());
            if (level < 0) {
                continue;
            }
            open.resize(level);
            // The END of an enclosing component closes the VTODO as well: with END:VTODO missing,
            // END:VCALENDAR has level 0 and ends the task there.
            if (candidate && level <= candidateLevel && settle(i)) {
                return task;
            }
        } else if (candidate && !line.Name.isEmpty() && open.size() == candidateLevel + 1) {
            task.Own.append(i);
            if (line.Name == "RECURRENCE-ID") {
                isOverride = true;
            }
        }
    }
    // The lines ran out with the VTODO still open; its end is then one past the last line.
    if (candidate && settle(lines.size())) {
        return task;
    }
    return std::nullopt;
}

// The name must be in upper case, as Parse stores it. The pointer leads into lines and is valid no
// longer than that list.
const TContentLine *FirstOwn(const QList<TContentLine> &lines, const TTaskLines &task, const QByteArray &name)
{
    for (const qsizetype i : task.Own) {
        if (lines[i].Name == name) {
            return &lines[i];
        }
    }
    return nullptr;
}

// Bytes that are no UTF-8 read as U+FFFD; a byte order mark that starts a name stays part of it.
QByteArray Utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return QString(decoder(bytes)).toUtf8();
}

bool IsTiskelStamp(const QByteArray &stamp)
{
    if (stamp.size() != 12 && stamp.size() != 14) {
        return false;
    }
    for (const char c : stamp) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Tells Patch whether the stamp it read will survive the write: X-TISKEL-STAMP and CREATED stay,
// DTSTAMP is overwritten.
enum class TStampSource
{
    Tiskel,
    Created,
    DtStamp,
    None
};

struct TReadTask
{
    TTask Task;
    TStampSource StampSource = TStampSource::None;
};

TReadTask ReadTask(const QList<TContentLine> &lines, const TTaskLines &task)
{
    // The value in absent is used only when the property is missing; one present with an empty
    // value gives empty text.
    const auto text = [&](const char *name, const QByteArray &absent) {
        const TContentLine *line = FirstOwn(lines, task, name);
        return line ? Utf8(ICal::UnescapeText(line->Value)) : absent;
    };
    TReadTask read;
    TTask &result = read.Task;
    result.Uid = text("UID", {});
    result.Name = text("SUMMARY", {});
    result.ImageIndex = text("X-TISKEL-IMAGEINDEX", "1");
    result.LangIndex = text("X-TISKEL-LANGINDEX", "1");

    const TContentLine *status = FirstOwn(lines, task, "STATUS");
    const TContentLine *completed = FirstOwn(lines, task, "COMPLETED");
    const TContentLine *percent = FirstOwn(lines, task, "PERCENT-COMPLETE");
    // Any one sign is enough, so STATUS:IN-PROCESS beside a COMPLETED line reads as finished.
    const bool finished = (status && status->Value.trimmed().toUpper() == "COMPLETED") || completed
        || (percent && percent->Value.trimmed() == "100");
    result.Status = finished ? "0" : "1";

    if (const TContentLine *sequence = FirstOwn(lines, task, "SEQUENCE")) {
        bool ok = false;
        const qint64 number = sequence->Value.trimmed().toLongLong(&ok);
        result.Sequence = ok && number > 0 ? number : 0;
    }

    const QByteArray tiskelStamp = text("X-TISKEL-STAMP", {});
    if (IsTiskelStamp(tiskelStamp)) {
        result.Stamp = tiskelStamp;
        read.StampSource = TStampSource::Tiskel;
        return read;
    }
    // Reached also when X-TISKEL-STAMP is there but malformed. A CREATED that cannot be parsed or
    // has no 14-digit form passes the turn to DTSTAMP; if both fail, the stamp stays empty and the
    // source None.
    for (const auto &[name, source] :
         { std::pair { "CREATED", TStampSource::Created }, std::pair { "DTSTAMP", TStampSource::DtStamp } }) {
        if (const TContentLine *line = FirstOwn(lines, task, name)) {
            if (const std::optional<QDateTime> when = ICal::ParseDateTime(line->Value, line->Param("TZID"))) {
                result.Stamp = ICal::LocalStamp(*when);
                if (!result.Stamp.isEmpty()) {
                    read.StampSource = source;
                    return read;
                }
            }
        }
    }
    return read;
}

QByteArray Escaped(const QByteArray &value, const QString &what)
{
    if (const std::optional<QByteArray> escaped = ICal::EscapeText(value)) {
        return *escaped;
    }
    throw TObjectError(
        QStringLiteral(
            "%1含有日历任务无法保存的字符（制表符和换行以外的控制字符，或不是 UTF-8 的字节），无法写到服务器")
            .arg(what));
}

QString FieldCaption(int field)
{
    switch (field) {
    case NameField:
        return QStringLiteral("任务名称");
    case StampField:
        return QStringLiteral("任务的时间戳");
    case ImageIndexField:
        return QStringLiteral("任务的图标序号");
    default:
        return QStringLiteral("任务的语言序号");
    }
}

// Indexed by the field constants, so the order must follow them. The entry for NameField is null,
// and StatusField, 4, lies past the end, so neither may be looked up here.
const char *const XTiskelNames[] = { nullptr, "X-TISKEL-STAMP", "X-TISKEL-IMAGEINDEX", "X-TISKEL-LANGINDEX" };

// The stamp of a task made here, as the UTC time of CREATED.
std::optional<QDateTime> StampTime(const QByteArray &stamp)
{
    if (!IsTiskelStamp(stamp)) {
        return std::nullopt;
    }
    // Read as local time; 12 digits leave the seconds at 0. Digits that make no date, such as
    // 20240230120000, give none, and NewObject then uses now.
    const QDateTime when
        = QDateTime::fromString(QString::fromLatin1(stamp),
                                stamp.size() == 12 ? QStringLiteral("yyyyMMddHHmm") : QStringLiteral("yyyyMMddHHmmss"));
    return when.isValid() ? std::optional(when) : std::nullopt;
}

}  // namespace

// Absent and empty count as different here, and an absent local value goes out as empty text. If
// only the name differs, say Milk and Bread, Fields[0] alone is filled with the local one.
TChange TChange::Between(const TValues &agreed, const TValues &local)
{
    TChange change;
    for (size_t i = 0; i < local.size(); ++i) {
        if (agreed[i] != local[i]) {
            change.Fields[i] = local[i].value_or(QByteArray());
        }
    }
    return change;
}

TTask Read(const QByteArray &object)
{
    const QList<TContentLine> lines = ICal::SplitLines(object);
    const std::optional<TTaskLines> task = FindTask(lines);
    if (!task) {
        throw TObjectError(QStringLiteral("服务器上的日历对象里没有任务（没有不带 RECURRENCE-ID 的 VTODO）"));
    }
    return ReadTask(lines, *task).Task;
}

QByteArray NewObject(const QByteArray &uid, const TValues &values, const QDateTime &now)
{
    const auto value = [&](int field) { return values[size_t(field)].value_or(QByteArray()); };
    // An absent stamp is written as an empty X-TISKEL-STAMP, which ReadTask does not accept, so
    // reading the object back takes CREATED, here set to now.
    const QByteArray stamp = value(StampField);
    const QByteArray nowText = ICal::UtcDateTime(now);
    const bool finished = value(StatusField) == "0";

    using TProperty = std::pair<QByteArray, QByteArray>;
    QList<TProperty> properties {
        { "BEGIN", "VCALENDAR" },
        { "VERSION", "2.0" },
        { "PRODID", "-//Tiskel//Tiskel//ZH" },
        { "BEGIN", "VTODO" },
        { "UID", Escaped(uid, QStringLiteral("任务的标识")) },
        { "DTSTAMP", nowText },
        { "CREATED", ICal::UtcDateTime(StampTime(stamp).value_or(now)) },
        { "LAST-MODIFIED", nowText },
        { "SEQUENCE", "0" },
        { "SUMMARY", Escaped(value(NameField), FieldCaption(NameField)) },
        { "STATUS", finished ? "COMPLETED" : "NEEDS-ACTION" },
    };
    if (finished) {
        properties.append(TProperty { "COMPLETED", nowText });
        properties.append(TProperty { "PERCENT-COMPLETE", "100" });
    }
    for (const int field : { StampField, ImageIndexField, LangIndexField }) {
        properties.append(TProperty { XTiskelNames[field], Escaped(value(field), FieldCaption(field)) });
    }
    properties.append(TProperty { "END", "VTODO" });
    properties.append(TProperty { "END", "VCALENDAR" });

    QByteArray object;
    for (const auto &[name, text] : properties) {
        object += ICal::FoldedLine(name, text) + "\r\n";
    }
    return object;
}

QByteArray Patch(const QByteArray &object, const TChange &change, const QDateTime &now)
{
    const QList<TContentLine> lines = ICal::SplitLines(object);
    const std::optional<TTaskLines> task = FindTask(lines);
    if (!task) {
        throw TObjectError(QStringLiteral("服务器上的日历对象里没有任务（没有不带 RECURRENCE-ID 的 VTODO）"));
    }
    const TReadTask read = ReadTask(lines, *task);
    const TTask &before = read.Task;
    const auto given = [&](int field) { return change.Fields[size_t(field)]; };

    // Each property written: its value, or none to drop it.
    using TEdit = std::pair<QByteArray, std::optional<QByteArray>>;
    QList<TEdit> edits;
    const QByteArray nowText = ICal::UtcDateTime(now);

    if (const auto name = given(NameField); name && *name != before.Name) {
        edits.append(TEdit { "SUMMARY", Escaped(*name, FieldCaption(NameField)) });
    }
    // Compared as finished or open, so a task that is IN-PROCESS or CANCELLED keeps that word
    // while the change still says open.
    if (const auto status = given(StatusField); status && (*status == "0") != (before.Status == "0")) {
        if (*status == "0") {
            edits.append(TEdit { "STATUS", "COMPLETED" });
            edits.append(TEdit { "COMPLETED", nowText });
            edits.append(TEdit { "PERCENT-COMPLETE", "100" });
        } else {
            // ReadTask takes a COMPLETED line, or a PERCENT-COMPLETE of 100, as finished whatever
            // STATUS says, so both have to go along with the new STATUS.
            edits.append(TEdit { "STATUS", "NEEDS-ACTION" });
            edits.append(TEdit { "COMPLETED", std::nullopt });
            edits.append(TEdit { "PERCENT-COMPLETE", std::nullopt });
        }
    }
    // A stamp read from DTSTAMP would move with this write's DTSTAMP: it is kept in X-TISKEL-STAMP.
    QByteArray stamp = given(StampField).value_or(before.Stamp);
    if (stamp.isEmpty()) {
        stamp = ICal::LocalStamp(now);
    }
    // An unchanged stamp from CREATED needs no line of its own: CREATED is not touched here, so
    // the next read gives the same value.
    if (stamp != before.Stamp || read.StampSource == TStampSource::DtStamp || read.StampSource == TStampSource::None) {
        edits.append(TEdit { XTiskelNames[StampField], Escaped(stamp, FieldCaption(StampField)) });
    }
    for (const auto &[field, old] :
         { std::pair { ImageIndexField, before.ImageIndex }, std::pair { LangIndexField, before.LangIndex } }) {
        if (const auto value = given(field); value && *value != old) {
            edits.append(TEdit { XTiskelNames[field], Escaped(*value, FieldCaption(field)) });
        }
    }
    constexpr qint64 SequenceLimit = std::numeric_limits<qint32>::max();
    edits.append(TEdit { "DTSTAMP", nowText });
    edits.append(TEdit { "LAST-MODIFIED", nowText });
    // The cap is applied before adding, so nothing overflows: 5 becomes 6, 2147483646 becomes
    // 2147483647, and 2147483647 stays.
    edits.append(TEdit { "SEQUENCE", QByteArray::number(std::min(before.Sequence, SequenceLimit - 1) + 1) });

    // Each edit takes the place of its property's first line, the others of that name dropped; a property the
    // task lacks is added where its properties end.
    QHash<qsizetype, QByteArray> replaced;
    QSet<qsizetype> dropped;
    QByteArray added;
    for (const auto &[name, value] : edits) {
        bool placed = false;
        for (const qsizetype i : task->Own) {
            if (lines[i].Name != name) {
                continue;
            }
            if (value && !placed) {
                replaced.insert(i, ICal::FoldedLine(name, *value));
                placed = true;
            } else {
                dropped.insert(i);
            }
        }
        if (value && !placed) {
            added += ICal::FoldedLine(name, *value) + "\r\n";
        }
    }

    QByteArray patched;
    patched.reserve(object.size() + added.size() + 256);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // InsertAt names a BEGIN or END line, not one of the task's own, so the line that follows
        // the added text is itself copied unchanged.
        if (i == task->InsertAt) {
            patched += added;
        }
        if (dropped.contains(i)) {
            continue;
        }
        const auto replacement = replaced.constFind(i);
        patched += (replacement != replaced.cend() ? *replacement : lines[i].Folded) + "\r\n";
    }
    // The loop stops short of this index, which stands for a VTODO that broke off before its END
    // and held no other component.
    if (task->InsertAt == lines.size()) {
        patched += added;
    }
    return patched;
}

}  // namespace VTodo
