/*
 * Splits raw iCalendar text into content lines and back, and converts the text and times those
 * lines carry. SplitLines cuts at line feeds, joins folded lines and only then lets Parse separate
 * name, parameters and value, because a fold may fall even inside a name. Going out, EscapeText or
 * UtcDateTime makes a value and FoldedLine the line around it. ParseDateTime takes its zone from
 * ZoneOf, which accepts only zones in a set built on first use.
 */
#include "sync/caldav/ICalLines.h"

#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>

namespace ICal {

namespace {

constexpr qsizetype FoldLimit = 75;

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsContinuationByte(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

// "name[;params]:value", the colon being the first one outside a quoted parameter value.
void Parse(TContentLine &line, qsizetype from)
{
    const QByteArray &text = line.Value;
    qsizetype i = from;
    while (i < text.size() && IsNameChar(text[i])) {
        ++i;
    }
    // Without a name, or with something other than ':' or ';' after it, the line is no property:
    // Name stays empty and Value is emptied, but Folded still holds the bytes for writing back.
    if (i == from || i >= text.size() || (text[i] != ':' && text[i] != ';')) {
        line.Value.clear();
        return;
    }
    // In ;TZID="a:b":20240131 the colon inside the quotes is skipped and the next one ends the
    // parameters. A quote left open hides the colons after it, and the line then counts as no
    // property.
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] == '"') {
            quoted = !quoted;
        } else if (text[j] == ':' && !quoted) {
            colon = j;
            break;
        }
    }
    if (colon < 0) {
        line.Value.clear();
        return;
    }
    // text refers to line.Value itself, so Value must be overwritten last, after Name and Params
    // are cut from it.
    line.Name = text.mid(from, i - from).toUpper();
    line.Params = text.mid(i, colon - i);
    line.Value = text.mid(colon + 1);
}

// The zones the system knows, asked once: an id from a server names a zone only when it is one of them, so it
// never becomes a path the time zone backend opens.
const QSet<QByteArray> &KnownZones()
{
    static const QSet<QByteArray> zones = [] {
        const QList<QByteArray> ids = QTimeZone::availableTimeZoneIds();
        return QSet<QByteArray>(ids.begin(), ids.end());
    }();
    return zones;
}

std::optional<QTimeZone> ZoneOf(const QByteArray &tzid)
{
    if (tzid.isEmpty()) {
        return std::nullopt;
    }
    const QSet<QByteArray> &known = KnownZones();
    // "Europe/Berlin"; "/mozilla.org/20050126_1/Europe/Berlin" (older Thunderbird) by its last parts.
    for (qsizetype from = 0; from >= 0 && from < tzid.size();) {
        // Tries ever shorter tails, cut after each slash: the Thunderbird id is tried from offsets
        // 0, 1, 13 and 24, where Europe/Berlin matches.
        const QByteArray id = tzid.mid(from);
        if (known.contains(id)) {
            return QTimeZone(id);
        }
        const qsizetype slash = tzid.indexOf('/', from);
        from = slash < 0 ? -1 : slash + 1;
    }
    // "W. Europe Standard Time" (Outlook, Exchange)
    const QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(tzid);
    if (!iana.isEmpty() && known.contains(iana)) {
        return QTimeZone(iana);
    }
    return std::nullopt;
}

// Reads count decimal digits, or gives -1 at the first other byte. It checks no bounds, so callers
// make sure of the length first.
int Digits(const QByteArray &text, qsizetype from, qsizetype count)
{
    int number = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

}  // namespace

QByteArray TContentLine::Param(const QByteArray &name) const
{
    qsizetype i = 0;
    while (i < Params.size()) {
        // Params starts with ';': one "NAME=value[,value]" after each ';' outside quotes.
        qsizetype end = i + 1;
        bool quoted = false;
        while (end < Params.size() && (quoted || Params[end] != ';')) {
            if (Params[end] == '"') {
                quoted = !quoted;
            }
            ++end;
        }
        const QByteArray piece = Params.mid(i + 1, end - i - 1);
        const qsizetype equals = piece.indexOf('=');
        // Only the parameter's own name is converted, so the name asked for must be in upper case.
        if (equals > 0 && piece.left(equals).toUpper() == name) {
            QByteArray value = piece.mid(equals + 1);
            if (value.startsWith('"')) {
                const qsizetype close = value.indexOf('"', 1);
                return value.mid(1, close < 0 ? -1 : close - 1);
            }
            const qsizetype comma = value.indexOf(',');
            return comma < 0 ? value : value.left(comma);
        }
        i = end;
    }
    return {};
}

QList<TContentLine> SplitLines(const QByteArray &object)
{
    QList<TContentLine> lines;
    qsizetype start = 0;
    while (start < object.size()) {
        const qsizetype lineFeed = object.indexOf('\n', start);
        qsizetype stop = lineFeed < 0 ? object.size() : lineFeed;
        const qsizetype next = lineFeed < 0 ? object.size() : lineFeed + 1;
        if (stop > start && object[stop - 1] == '\r') {
            --stop;
        }
        const QByteArray physical = object.mid(start, stop - start);
        // The object's first line has nothing to continue, so a leading blank there starts a line
        // of its own. Folded keeps the blank; Value drops just that one character, and further
        // spaces stay as text.
        if (!lines.isEmpty() && !physical.isEmpty() && (physical[0] == ' ' || physical[0] == '\t')) {
            lines.last().Folded += "\r\n" + physical;
            lines.last().Value += physical.mid(1);
        } else {
            lines.append(TContentLine { physical, {}, {}, physical });
        }
        start = next;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A byte order mark before the first line.
        Parse(lines[i], i == 0 && lines[i].Value.startsWith("\xEF\xBB\xBF") ? 3 : 0);
    }
    return lines;
}

QByteArray FoldedLine(const QByteArray &name, const QByteArray &value)
{
    const QByteArray line = name + ':' + value;
    QByteArray folded;
    qsizetype at = 0;
    qsizetype room = FoldLimit;
    // A line of 200 ASCII octets becomes pieces of 75, 74 and 51, as later ones give an octet to
    // the leading space. Exactly 75 octets are not folded.
    while (line.size() - at > room) {
        qsizetype cut = at + room;
        // line[cut] would open the next physical line, so the cut moves back until a character
        // starts there.
        while (cut > at && IsContinuationByte(line[cut])) {
            --cut;
        }
        if (cut == at) {
            cut = at + room;  // no character starts within the line's room: not UTF-8, cut at the octet
        }
        folded += line.mid(at, cut - at) + "\r\n ";
        at = cut;
        room = FoldLimit - 1;
    }
    return folded + line.mid(at);
}

QByteArray UnescapeText(const QByteArray &value)
{
    QByteArray text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const char escaped = value[i + 1];
        if (escaped == 'n' || escaped == 'N') {
            text += '\n';
        } else if (escaped == ',' || escaped == ';' || escaped == '\\') {
            text += escaped;
        } else {
            text += c;
            continue;
        }
        // Skips the escaped byte, so that an escaped backslash followed by n gives a backslash and
        // an n, not a line feed.
        ++i;
    }
    return text;
}

std::optional<QByteArray> EscapeText(const QByteArray &utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work only when the result is converted to a QString, so this has to
    // come before hasError.
    const QString checked = decoder(utf8);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    QByteArray text;
    text.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            text += "\\\\";
            break;
        case ';':
            text += "\\;";
            break;
        case ',':
            text += "\\,";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\t':
            text += c;
            break;
        default:
            // The cast matters where char is signed: bytes of a multi-byte character would be
            // negative and count as control characters.
            if (uchar(c) < 0x20 || c == 0x7F) {
                return std::nullopt;
            }
            text += c;
        }
    }
    return text;
}

std::optional<QDateTime> ParseDateTime(const QByteArray &value, const QByteArray &tzid)
{
    const QByteArray text = value.trimmed();
    const bool dateOnly = text.size() == 8;
    const bool utc = text.size() == 16 && text[15] == 'Z';
    // 20240131 has 8 characters, 20240131T093000 has 15 and 20240131T093000Z has 16. Other lengths
    // are refused, which also keeps Digits inside the text.
    if (!dateOnly && !(text.size() == 15 || utc)) {
        return std::nullopt;
    }
    const QDate date(Digits(text, 0, 4), Digits(text, 4, 2), Digits(text, 6, 2));
    // A year that is not all digits comes back as -1, which QDate accepts as a year BCE, hence the
    // test for years below 1.
    if (!date.isValid() || date.year() < 1) {
        return std::nullopt;
    }
    QTime time(0, 0);
    if (!dateOnly) {
        const int hour = Digits(text, 9, 2);
        const int minute = Digits(text, 11, 2);
        const int second = Digits(text, 13, 2);
        // A leap second is read as the second before it.
        time = QTime(hour, minute, second == 60 ? 59 : second);
        if (text[8] != 'T' || !time.isValid()) {
            return std::nullopt;
        }
    }
    QDateTime when;
    if (utc) {
        when = QDateTime(date, time, QTimeZone::utc());
    } else if (const std::optional<QTimeZone> zone = ZoneOf(tzid)) {
        when = QDateTime(date, time, *zone);
    } else {
        when = QDateTime(date, time);
    }
    if (!when.isValid()) {
        return std::nullopt;
    }
    return when;
}

QByteArray UtcDateTime(const QDateTime &when)
{
    return when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray LocalStamp(const QDateTime &when)
{
    const QByteArray stamp = when.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    // A negative year brings a minus sign and a year above 9999 a fifth digit; this loop and the
    // size test below turn both into an empty result.
    for (const char c : stamp) {
        if (c < '0' || c > '9') {
            return {};
        }
    }
    return stamp.size() == 14 ? stamp : QByteArray();
}

}  // namespace ICal
