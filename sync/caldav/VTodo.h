// A task as a CalDAV server holds it: one VTODO in an iCalendar object (RFC 5545), read into Tiskel's values, made
// for a task made here, and patched for a change made here.
//
// Why a patch of lines, not an iCalendar library. Other programs keep their own data in the same object: DUE,
// PRIORITY, DESCRIPTION, CATEGORIES, RRULE, VALARM components, RELATED-TO, X- and IANA properties, properties no
// registry knows, a VTIMEZONE, the overrides of a recurring task. A library reads all of that into its own model and
// writes it back in its own way; libical, for one, turns a property it does not know (FOO-BAR) into X-LIC-ERROR. So
// a change made here is patched into the text the server last gave back: the lines are unfolded, only the
// properties Tiskel owns are replaced in the one VTODO that is the task, and every other line and component goes
// back byte for byte with its folds. Only the lines written anew are folded, at 75 octets on UTF-8 boundaries.
// Every line ends in CRLF in what is written, whatever line ends came (calendar data inside XML comes with LF).
//
// Which VTODO is the task: the first one that has no RECURRENCE-ID. The others are overrides of single instances
// of a recurring task and stay as they are. An object without such a VTODO holds no task Tiskel can show.
//
// The properties Tiskel owns: SUMMARY (the name), STATUS with COMPLETED and PERCENT-COMPLETE (the status),
// X-TISKEL-STAMP, X-TISKEL-IMAGEINDEX, X-TISKEL-LANGINDEX, and on every write DTSTAMP, LAST-MODIFIED and SEQUENCE.
// A rename drops the parameters of the old SUMMARY (a LANGUAGE that no longer fits). CREATED is written only in a new
// object: a stamp changed here travels in X-TISKEL-STAMP, and another program's CREATED stays.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <optional>
#include <stdexcept>

namespace VTodo {

// A task's values as Link.dll holds them, in the order of TTaskValues (sync/SyncCore.h), the same type: TABLENAME,
// pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES. A NULL value travels as empty text.
using TValues = std::array<std::optional<QByteArray>, 5>;

inline constexpr int NameField = 0;
inline constexpr int StampField = 1;
inline constexpr int ImageIndexField = 2;
inline constexpr int LangIndexField = 3;
inline constexpr int StatusField = 4;

// A calendar object that holds no task, or a value that a calendar object cannot hold. Message is in the words the
// sync tells the user.
struct TObjectError : std::runtime_error
{
    explicit TObjectError(const QString &message)
        : std::runtime_error(message.toStdString())
        , Message(message)
    { }
    QString Message;
};

// The task of a calendar object.
struct TTask
{
    QByteArray Uid;  // unescaped
    // SUMMARY unescaped, in UTF-8 (bytes that are no UTF-8 read as U+FFFD); empty when there is none.
    QByteArray Name;
    // X-TISKEL-STAMP when it is 12 or 14 digits, else CREATED, else DTSTAMP, as yyyyMMddhhmmss in local time; empty
    // when the object tells no time.
    QByteArray Stamp;
    QByteArray ImageIndex;  // X-TISKEL-IMAGEINDEX, '1' when there is none
    QByteArray LangIndex;  // X-TISKEL-LANGINDEX, '1' when there is none
    // '0' finished (STATUS:COMPLETED, a COMPLETED date or PERCENT-COMPLETE:100), else '1': NEEDS-ACTION,
    // IN-PROCESS, CANCELLED or no STATUS.
    QByteArray Status;
    qint64 Sequence = 0;  // SEQUENCE, 0 when there is none

    TValues Values() const { return { Name, Stamp, ImageIndex, LangIndex, Status }; }
};

// What a write here changes; a field left empty keeps what the object holds. A field given with the value the object
// already holds changes nothing either: a status '0' means finished, anything else open.
struct TChange
{
    std::array<std::optional<QByteArray>, 5> Fields;

    // The fields that differ between the values both sides last agreed on and this machine's.
    static TChange Between(const TValues &agreed, const TValues &local);
};

// The task of a calendar object, as a server gave it. Throws TObjectError when it holds none.
TTask Read(const QByteArray &object);

// A new calendar object for a task made here, CREATED and every time in it in UTC. Throws TObjectError when a value
// holds what iCalendar cannot: a control character other than a tab or a line feed, or bytes that are no UTF-8.
QByteArray NewObject(const QByteArray &uid, const TValues &values, const QDateTime &now);

// The object the server last gave back, with the change made here patched in: only the properties of the changed
// fields, and DTSTAMP and LAST-MODIFIED to now, SEQUENCE + 1. A task whose stamp came from DTSTAMP (or from nothing)
// has it kept in X-TISKEL-STAMP (now's, when there was none). Throws TObjectError as Read and NewObject do.
QByteArray Patch(const QByteArray &object, const TChange &change, const QDateTime &now);

}  // namespace VTodo
