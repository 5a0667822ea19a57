// The lines of an iCalendar object (RFC 5545 §3.1) as they came from a server: split, unfolded and parsed, each
// kept with its bytes and folds, so that a line Tiskel does not rewrite goes back exactly as it came.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace ICal {

// One content line. A line that is no "name[;params]:value" (a blank line, a stray continuation, text without a
// colon) keeps an empty Name and is carried along untouched.
struct TContentLine
{
    QByteArray Folded;  // its physical lines as they came, joined by CRLF, without the last line end
    QByteArray Name;  // the property's name in upper case
    QByteArray Params;  // the raw text between the name and the value's colon, from its first ';'
    QByteArray Value;  // the raw text after the colon, unfolded

    // The first value of a parameter, its quotes removed; empty when it is not there.
    QByteArray Param(const QByteArray &name) const;
};

// The content lines of an object, whatever its line ends (CRLF or LF alone). A physical line that starts with a
// space or a tab continues the one before it.
QList<TContentLine> SplitLines(const QByteArray &object);

// "name:value" as one content line folded at 75 octets, never inside a UTF-8 character, CRLF between its
// physical lines and none after the last.
QByteArray FoldedLine(const QByteArray &name, const QByteArray &value);

// TEXT values (RFC 5545 §3.3.11). Unescape reads \n \N \, \; \\ and keeps any other backslash as it is.
QByteArray UnescapeText(const QByteArray &value);
// Escapes \ ; , and line feeds. Empty when the text holds what a TEXT value cannot: a control character other than
// a tab or a line feed (a carriage return, NUL), or bytes that are no UTF-8.
std::optional<QByteArray> EscapeText(const QByteArray &utf8);

// A DATE or DATE-TIME value: in UTC with a trailing Z; in the zone named by tzid when the system knows that zone;
// otherwise floating, taken as local time (a VTIMEZONE in the object is not read: its TZID names the zone).
std::optional<QDateTime> ParseDateTime(const QByteArray &value, const QByteArray &tzid);
// yyyyMMddTHHmmssZ
QByteArray UtcDateTime(const QDateTime &when);
// yyyyMMddhhmmss in local time, or empty when the time has no four-digit year there.
QByteArray LocalStamp(const QDateTime &when);

}  // namespace ICal
