// Any bytes as a calendar object from a server: read as a task, patched with a change made here, and a new object
// made from a piece of them. The patched object must read back as the values written, keep every line of the
// object whose property Tiskel did not write, in order and byte for byte, and end every line in CRLF, the lines
// written anew folded within 75 octets.

#include "sync/caldav/VTodo.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace VTodo;

[[noreturn]] void Fail(const char *what, const QByteArray &object = {}, const QByteArray &patched = {})
{
    std::fprintf(stderr, "%s\n--- object:\n%s\n--- patched:\n%s\n", what, object.toPercentEncoding(" :;=,").constData(),
                 patched.toPercentEncoding(" :;=,").constData());
    std::abort();
}

QList<QByteArray> PhysicalLines(const QByteArray &object)
{
    QList<QByteArray> lines;
    for (QByteArray line : object.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        lines.append(line);
    }
    // The empty piece after the last line feed; a carriage return alone after it is a blank line of its own.
    if (object.endsWith('\n')) {
        lines.removeLast();
    }
    return lines;
}

// The content lines, folds kept, less those named by a property Tiskel wrote.
QList<QByteArray> KeptLines(const QByteArray &object, const QList<QByteArray> &written)
{
    QList<QByteArray> lines;
    QList<QByteArray> unfolded;
    for (const QByteArray &physical : PhysicalLines(object)) {
        if (!lines.isEmpty() && (physical.startsWith(' ') || physical.startsWith('\t'))) {
            lines.last() += "\r\n" + physical;
            unfolded.last() += physical.mid(1);
        } else {
            lines.append(physical);
            unfolded.append(physical);
        }
    }
    QList<QByteArray> kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = unfolded[i];
        qsizetype end = 0;
        while (end < line.size()
               && ((line[end] >= 'A' && line[end] <= 'Z') || (line[end] >= 'a' && line[end] <= 'z')
                   || (line[end] >= '0' && line[end] <= '9') || line[end] == '-')) {
            ++end;
        }
        const bool named = end > 0 && end < line.size() && (line[end] == ':' || line[end] == ';');
        if (!(named && written.contains(line.left(end).toUpper()))) {
            kept.append(lines[i]);
        }
    }
    return kept;
}

// What a TEXT value can hold: UTF-8, without control characters but the tab and the line feed.
bool Storable(const QByteArray &text)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    if (QString(decoder(text)).toUtf8() != text) {
        return false;
    }
    for (const char c : text) {
        if ((uchar(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const uint8_t fields = data[0];
    const uint8_t choice = data[1];
    const QByteArray object(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0, 0), QTimeZone::utc());

    // A name for the change and the new object: one of a few, or the object's first line.
    const QByteArray names[]
        = { "Renamed", "", "a,b;c\\d\nnext line\ttab", QByteArray("整理书架，把旧杂志送到回收站；").repeated(12),
            object.left(object.indexOf('\n')) };
    const QByteArray name = names[choice % 5];
    TChange change;
    if (fields & 1) {
        change.Fields[NameField] = name;
    }
    if (fields & 2) {
        change.Fields[StatusField] = QByteArray((fields & 0x10) ? "0" : "1");
    }
    if (fields & 4) {
        change.Fields[StampField] = QByteArray((fields & 0x20) ? "202406011000" : "20240601100059");
    }
    if (fields & 8) {
        change.Fields[ImageIndexField] = QByteArray((fields & 0x40) ? "7" : "");
        change.Fields[LangIndexField] = QByteArray("2");
    }

    // A new object of the name.
    const TValues values { name, QByteArray("202406011000"), QByteArray("3"), QByteArray("1"),
                           QByteArray((choice & 0x80) ? "0" : "1") };
    try {
        const QByteArray made = NewObject("uid", values, now);
        if (!Storable(name)) {
            Fail("a name iCalendar cannot hold was written", name);
        }
        if (Read(made).Values() != values) {
            Fail("a new object did not read back as its values", name, made);
        }
    } catch (const TObjectError &) {
        if (Storable(name)) {
            Fail("a name iCalendar can hold was refused", name);
        }
    }

    std::optional<TTask> before;
    try {
        before = Read(object);
    } catch (const TObjectError &) { }
    QByteArray patched;
    try {
        patched = Patch(object, change, now);
    } catch (const TObjectError &) {
        if (before && (!change.Fields[NameField] || Storable(*change.Fields[NameField]))) {
            Fail("an object that reads was not patched", object);
        }
        return 0;
    }
    if (!before) {
        Fail("an object that does not read was patched", object, patched);
    }

    const TTask after = Read(patched);
    TValues expected = before->Values();
    for (size_t i = 0; i < expected.size(); ++i) {
        if (change.Fields[i]) {
            expected[i] = change.Fields[i];
        }
    }
    if (expected[StatusField] != "0") {
        expected[StatusField] = "1";
    }
    if (expected[StampField]->isEmpty()) {
        expected[StampField] = now.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    }
    if (after.Values() != expected) {
        Fail("the patched object does not read back as the values written", object, patched);
    }
    if (after.Uid != before->Uid || after.Sequence < 1
        || after.Sequence < std::min(before->Sequence, qint64(2147483647))) {
        Fail("the patched object lost its UID or its SEQUENCE did not count up", object, patched);
    }

    const QList<QByteArray> written { "SUMMARY",
                                      "STATUS",
                                      "COMPLETED",
                                      "PERCENT-COMPLETE",
                                      "X-TISKEL-STAMP",
                                      "X-TISKEL-IMAGEINDEX",
                                      "X-TISKEL-LANGINDEX",
                                      "DTSTAMP",
                                      "LAST-MODIFIED",
                                      "SEQUENCE" };
    if (KeptLines(patched, written) != KeptLines(object, written)) {
        Fail("a line Tiskel did not write was lost or changed", object, patched);
    }
    if (patched.count('\n') != patched.count("\r\n")) {
        Fail("a line of the patched object does not end in CRLF", object, patched);
    }
    const QList<QByteArray> given = PhysicalLines(object);
    for (const QByteArray &line : PhysicalLines(patched)) {
        if (line.size() > 75 && !given.contains(line)) {
            Fail("a line written anew is longer than 75 octets", object, patched);
        }
        if (line.size() > 1 && line[0] == ' ' && (uchar(line[1]) & 0xC0) == 0x80 && !given.contains(line)) {
            Fail("a line written anew was folded inside a character", object, patched);
        }
    }
    return 0;
}
