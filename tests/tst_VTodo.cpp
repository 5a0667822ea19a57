// A task's VTODO as the programs that share a CalDAV list write it: read into Tiskel's values, and patched for a
// rename or a status flip made here with every other program's line kept byte for byte.

#include "sync/caldav/VTodo.h"

#include <QTest>
#include <QTimeZone>

using namespace VTodo;

namespace {

// Passed as the write time to each Patch and NewObject call below, so a written DTSTAMP,
// LAST-MODIFIED or COMPLETED must read 20240601T120000Z. Those digits stand as literals in the
// tests and have to change along with it.
const QDateTime Now(QDate(2024, 6, 1), QTime(12, 0, 0), QTimeZone::utc());

// Expects text with bare line feeds, such as the raw strings below. Text that already has CRLF
// would come out with two carriage returns, which is why stamp() passes only its LF rows through
// here.
QByteArray Crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// The 14 digits of a time in local time, as a task made elsewhere shows it.
QByteArray Local(const QDateTime &when)
{
    // Expected stamps go through the machine's own zone instead of being fixed digits, so the
    // tests hold wherever they run: 20240105T090000Z is 20240105100000 on a machine one hour ahead
    // of UTC.
    return when.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
}
QByteArray LocalOfUtc(const char *utc)
{
    // The quoted 'Z' is matched as a plain letter and sets no zone, so the parsed value holds the
    // right digits but counts as local time. The next line takes its date and time apart and
    // declares them UTC.
    const QDateTime read = QDateTime::fromString(QString::fromLatin1(utc), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    return Local(QDateTime(read.date(), read.time(), QTimeZone::utc()));
}
// ---- the objects as each program writes them ----

const QByteArray Radicale = Crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Radicale//NONSGML Radicale Server//EN
BEGIN:VTODO
UID:8a0e5f9c-2b1d-4c59-9d8e-5b2f3e1a7c40
DTSTAMP:20240105T090000Z
CREATED:20240105T090000Z
SUMMARY:Pay the rent\, and the water bill
PRIORITY:5
FOO-BAR;X-ODD="a:b;c":anything at all
END:VTODO
END:VCALENDAR
)");

// With no CREATED, DTSTAMP is the one source for the stamp, and every write moves DTSTAMP. This is
// the object that makes a patch add X-TISKEL-STAMP. The LANGUAGE parameter on SUMMARY checks that
// a property is found by its name with parameters present.
const QByteArray Xandikos = Crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Jelmer Vernooij//Xandikos//EN
BEGIN:VTODO
UID:xandikos-3f2a@example.org
DTSTAMP:20240212T134500Z
SUMMARY;LANGUAGE=en:Back up the NAS
STATUS:NEEDS-ACTION
DUE;VALUE=DATE:20240220
X-XANDIKOS-NOTE:kept
END:VTODO
END:VCALENDAR
)");

// These times carry no Z and no TZID, so their digits are taken as they stand. The fold inside
// "vom" must come back at the same place after a patch, and 40 percent with IN-PROCESS still reads
// as open.
const QByteArray Nextcloud = Crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Nextcloud Tasks v0.15.0
BEGIN:VTODO
UID:e1d8c7b2-9f4a-4b36-8c21-0a9e7d6f5b13
CREATED:20240301T081500
LAST-MODIFIED:20240301T081733
DTSTAMP:20240301T081733
SUMMARY:Einkaufen: Milch\; Brot
PRIORITY:0
PERCENT-COMPLETE:40
STATUS:IN-PROCESS
CATEGORIES:Home,Shopping
X-APPLE-SORT-ORDER:731493333
DESCRIPTION:Zwei Liter Milch\nund ein Brot vom Bäcker am Eck\, nicht v
 om Supermarkt
END:VTODO
END:VCALENDAR
)");

// The alarm sits inside the task and its DESCRIPTION equals the SUMMARY, so a rename must leave
// that copy alone. RRULE occurs in the task and in the time zone, which follows the task here
// instead of preceding it.
const QByteArray TasksOrg = Crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:+//IDN bitfire.at//ical4android (org.tasks)
BEGIN:VTODO
DTSTAMP:20240310T074211Z
UID:4871239571298347123
CREATED:20240310T074200Z
LAST-MODIFIED:20240310T074211Z
SUMMARY:Water the plants
PRIORITY:9
STATUS:NEEDS-ACTION
X-APPLE-SORT-ORDER:-1
RELATED-TO;RELTYPE=PARENT:1239875123987
DUE;TZID=Europe/Berlin:20240312T180000
RRULE:FREQ=WEEKLY;BYDAY=TU
SEQUENCE:3
BEGIN:VALARM
TRIGGER;RELATED=END:-PT15M
ACTION:DISPLAY
DESCRIPTION:Water the plants
END:VALARM
END:VTODO
BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:STANDARD
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
END:STANDARD
BEGIN:DAYLIGHT
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
END:DAYLIGHT
END:VTIMEZONE
END:VCALENDAR
)");

// A recurring task with the overrides of two instances, the first of them before the task itself.
const QByteArray Thunderbird = Crlf(R"(BEGIN:VCALENDAR
PRODID:-//Mozilla.org/NONSGML Mozilla Calendar V1.1//EN
VERSION:2.0
BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10
END:STANDARD
END:VTIMEZONE
BEGIN:VTODO
CREATED:20240402T101010Z
LAST-MODIFIED:20240409T080000Z
DTSTAMP:20240409T080000Z
UID:ab12cd34-thunderbird
SUMMARY:Weekly report (moved)
RECURRENCE-ID;TZID=Europe/Berlin:20240408T090000
STATUS:COMPLETED
COMPLETED:20240408T150000Z
DTSTART;TZID=Europe/Berlin:20240408T090000
SEQUENCE:1
END:VTODO
BEGIN:VTODO
CREATED:20240402T101010Z
LAST-MODIFIED:20240402T101010Z
DTSTAMP:20240402T101010Z
UID:ab12cd34-thunderbird
SUMMARY:Weekly report
RRULE:FREQ=WEEKLY;BYDAY=MO
DTSTART;TZID=Europe/Berlin:20240401T090000
X-MOZ-GENERATION:2
X-MOZ-LASTACK:20240401T070000Z
BEGIN:VALARM
ACTION:DISPLAY
TRIGGER;VALUE=DURATION:-PT15M
DESCRIPTION:Default Mozilla Description
END:VALARM
END:VTODO
BEGIN:VTODO
DTSTAMP:20240415T080000Z
UID:ab12cd34-thunderbird
SUMMARY:Weekly report
RECURRENCE-ID;TZID=Europe/Berlin:20240415T090000
PRIORITY:1
END:VTODO
END:VCALENDAR
)");

// CREATED and LAST-MODIFIED carry a VALUE parameter. Reading has to see past it, and the patched
// LAST-MODIFIED must lose it, since clients() looks for the bare property name directly followed
// by the colon.
const QByteArray Todoman = Crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:io.barrera.todoman
BEGIN:VTODO
UID:f3a1b2c4d5e6477a8b9c0d1e2f3a4b5c@host
SUMMARY:Reply to Anna
DTSTAMP:20240420T180000Z
CREATED;VALUE=DATE-TIME:20240420T175959Z
LAST-MODIFIED;VALUE=DATE-TIME:20240420T180000Z
SEQUENCE:2
STATUS:NEEDS-ACTION
LOCATION:home
END:VTODO
END:VCALENDAR
)");

// The one finished task among the objects writes_data() uses, and so the one that gets reopened
// there. All three signs of completion are present: STATUS, COMPLETED and PERCENT-COMPLETE.
const QByteArray AppleReminders = Crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Apple Inc.//iOS 17.4//EN
CALSCALE:GREGORIAN
BEGIN:VTODO
COMPLETED:20240502T071500Z
CREATED:20240501T203000Z
DTSTAMP:20240502T071501Z
LAST-MODIFIED:20240502T071500Z
PERCENT-COMPLETE:100
SEQUENCE:0
STATUS:COMPLETED
SUMMARY:Call the dentist
UID:5C1F0D3E-8B7A-4E21-9C6D-2F4A1B3E5D7C
X-APPLE-SORT-ORDER:736291800
END:VTODO
END:VCALENDAR
)");

// Tiskel's own, written by another machine: the stamp comes back as its digits.
const QByteArray OtherTiskel = Crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Tiskel//Tiskel//ZH
BEGIN:VTODO
UID:0b7f9c3e-4d2a-4f18-9e6b-7c5d3a2b1f09
DTSTAMP:20240601T100000Z
CREATED:20240601T080000Z
LAST-MODIFIED:20240601T100000Z
SEQUENCE:0
SUMMARY:买菜
STATUS:NEEDS-ACTION
X-TISKEL-STAMP:202406011000
X-TISKEL-IMAGEINDEX:3
X-TISKEL-LANGINDEX:2
END:VTODO
END:VCALENDAR
)");

// ---- what a test looks at ----

// The content lines of an object as they came, folds included; every line end read as CRLF.
QList<QByteArray> Lines(const QByteArray &object)
{
    QList<QByteArray> lines;
    for (QByteArray physical : object.split('\n')) {
        if (physical.endsWith('\r')) {
            physical.chop(1);
        }
        // A continuation stays attached to its line with the break and the leading blank still in
        // it, so a fold that moved shows up as a difference. The break is always written as CRLF,
        // which lets an object with bare line feeds equal its patched form.
        if (!lines.isEmpty() && (physical.startsWith(' ') || physical.startsWith('\t'))) {
            lines.last() += "\r\n" + physical;
        } else {
            lines.append(physical);
        }
    }
    // Splitting "A\r\n" at the line feed gives "A\r" and an empty piece. Just that one piece goes,
    // so an extra blank line at the end of an object would still show.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Matches anywhere in the line and respects case: "COMPLETED" finds both STATUS:COMPLETED and a
// COMPLETED date, while "STATUS" does not find "status:completed".
QList<QByteArray> Containing(const QList<QByteArray> &lines, const QByteArray &text)
{
    QList<QByteArray> found;
    for (const QByteArray &line : lines) {
        if (line.contains(text)) {
            found.append(line);
        }
    }
    return found;
}

// Cuts at the first colon or semicolon, so "SUMMARY;LANGUAGE=en:Back up the NAS" gives SUMMARY.
// Upper case makes the result comparable with the lists of written names; a line with neither sign
// is returned whole.
QByteArray NameOf(const QByteArray &line)
{
    qsizetype end = 0;
    while (end < line.size() && line[end] != ':' && line[end] != ';') {
        ++end;
    }
    return line.left(end).toUpper();
}

// The lines of an object less the task's lines of the given names: what a write of those must keep as it was.
QList<QByteArray> Kept(const QByteArray &object, const QList<QByteArray> &written)
{
    const QList<QByteArray> lines = Lines(object);
    QList<QByteArray> kept;
    qsizetype begin = -1;
    bool inTask = false;
    bool taskSeen = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        // The task is the first VTODO without a RECURRENCE-ID. That line may come after others
        // that would be dropped, so the whole component is searched before its first line is
        // judged. In the Thunderbird object the first VTODO fails this, the second passes, and the
        // third is no longer examined.
        if (!taskSeen && line == "BEGIN:VTODO") {
            begin = i;
            qsizetype end = i;
            while (end < lines.size() && lines[end] != "END:VTODO") {
                ++end;
            }
            inTask = true;
            for (qsizetype j = begin; j < end; ++j) {
                // Once a RECURRENCE-ID turns this false it stays false for the rest of the
                // component. taskSeen then stays false too, and the next VTODO gets its turn.
                inTask = inTask && NameOf(lines[j]) != "RECURRENCE-ID";
            }
            taskSeen = inTask;
        }
        if (line == "END:VTODO") {
            inTask = false;
        }
        // Lines of overrides, time zones and the calendar itself are kept even when they bear a
        // written name. A patch that touched an override's SUMMARY or DTSTAMP would therefore fail
        // the comparison.
        if (!(inTask && written.contains(NameOf(line)))) {
            kept.append(line);
        }
    }
    return kept;
}

// X-TISKEL-STAMP stands beside the three properties each write sets because a patch may have to
// add it, as it does for a task without CREATED.
const QList<QByteArray> EveryWrite { "DTSTAMP", "LAST-MODIFIED", "SEQUENCE", "X-TISKEL-STAMP" };

// Sets one field and leaves the others as a default TChange has them, the same state that {}
// passes to Patch elsewhere. Fields left that way must keep their value, which writes() checks.
TChange ChangeOf(int field, const QByteArray &value)
{
    TChange change;
    change.Fields[size_t(field)] = value;
    return change;
}

// Fifteen characters of three bytes each, forty times, make 1800 bytes, so the name needs many
// folds. After "SUMMARY:" a 75-octet line has 67 octets left, which is 22 characters and one byte
// over: a cut by bytes alone would split a character. The tail adds a line feed and a backslash,
// which need escaping.
QByteArray LongChineseName()
{
    QString name;
    for (int i = 0; i < 40; ++i) {
        name += QStringLiteral("整理书架，把旧杂志送到回收站；");
    }
    return (name + QStringLiteral("\n最后一行 \\ 完")).toUtf8();
}

}  // namespace

// Qt Test calls each private slot by itself; where a slot has a partner ending in _data, that one
// runs first and the test then runs once for each row. The rows share nothing but the constants
// above, so their order does not matter.
class TestVTodo : public QObject
{
    Q_OBJECT

private slots:
    // Values in a row must follow the order and the exact types of the columns, hence
    // QByteArray("1") and qint64(0) instead of plain literals. Status "0" means finished and "1"
    // open; a sequence of 0 also stands for an object without SEQUENCE.
    void clients_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QByteArray>("uid");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("stamp");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<qint64>("sequence");

        QTest::newRow("Radicale") << Radicale << QByteArray("8a0e5f9c-2b1d-4c59-9d8e-5b2f3e1a7c40")
                                  << QByteArray("Pay the rent, and the water bill") << LocalOfUtc("20240105T090000Z")
                                  << QByteArray("1") << qint64(0);
        QTest::newRow("Xandikos, no CREATED")
            << Xandikos << QByteArray("xandikos-3f2a@example.org") << QByteArray("Back up the NAS")
            << LocalOfUtc("20240212T134500Z") << QByteArray("1") << qint64(0);
        QTest::newRow("Nextcloud, floating times, IN-PROCESS")
            << Nextcloud << QByteArray("e1d8c7b2-9f4a-4b36-8c21-0a9e7d6f5b13") << QByteArray("Einkaufen: Milch; Brot")
            << QByteArray("20240301081500") << QByteArray("1") << qint64(0);
        QTest::newRow("tasks.org with DAVx5")
            << TasksOrg << QByteArray("4871239571298347123") << QByteArray("Water the plants")
            << LocalOfUtc("20240310T074200Z") << QByteArray("1") << qint64(3);
        // The override ahead of the task has another SUMMARY, is completed and has SEQUENCE 1.
        // Reading the first VTODO instead of the task itself would get name, status and sequence
        // wrong.
        QTest::newRow("Thunderbird, overrides around the task")
            << Thunderbird << QByteArray("ab12cd34-thunderbird") << QByteArray("Weekly report")
            << LocalOfUtc("20240402T101010Z") << QByteArray("1") << qint64(0);
        QTest::newRow("todoman") << Todoman << QByteArray("f3a1b2c4d5e6477a8b9c0d1e2f3a4b5c@host")
                                 << QByteArray("Reply to Anna") << LocalOfUtc("20240420T175959Z") << QByteArray("1")
                                 << qint64(2);
        QTest::newRow("Apple Reminders, finished")
            << AppleReminders << QByteArray("5C1F0D3E-8B7A-4E21-9C6D-2F4A1B3E5D7C") << QByteArray("Call the dentist")
            << LocalOfUtc("20240501T203000Z") << QByteArray("0") << qint64(0);
        // CREATED is present as well, but the 12 digits of X-TISKEL-STAMP win and are not padded
        // to 14.
        QTest::newRow("another Tiskel") << OtherTiskel << QByteArray("0b7f9c3e-4d2a-4f18-9e6b-7c5d3a2b1f09")
                                        << QStringLiteral("买菜").toUtf8() << QByteArray("202406011000")
                                        << QByteArray("1") << qint64(0);
        // The replacement runs on a copy, as the shared constant cannot be changed. Read must
        // accept bare line feeds, and the patch of this row must still come out with CRLF
        // throughout.
        QTest::newRow("Radicale, LF alone")
            << QByteArray(Radicale).replace("\r\n", "\n") << QByteArray("8a0e5f9c-2b1d-4c59-9d8e-5b2f3e1a7c40")
            << QByteArray("Pay the rent, and the water bill") << LocalOfUtc("20240105T090000Z") << QByteArray("1")
            << qint64(0);
    }

    // What each program wrote reads as the task it shows, and a patch that changes nothing gives back every
    // line but the three every write sets.
    void clients()
    {
        QFETCH(QByteArray, object);
        QFETCH(QByteArray, uid);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, stamp);
        QFETCH(QByteArray, status);
        QFETCH(qint64, sequence);

        const TTask task = Read(object);
        QCOMPARE(task.Uid, uid);
        QCOMPARE(task.Name, name);
        QCOMPARE(task.Stamp, stamp);
        QCOMPARE(task.Status, status);
        QCOMPARE(task.Sequence, sequence);
        // An object without Tiskel's own properties gets "1" for both indexes.
        const bool tiskel = object.contains("X-TISKEL-IMAGEINDEX");
        QCOMPARE(task.ImageIndex, QByteArray(tiskel ? "3" : "1"));
        QCOMPARE(task.LangIndex, QByteArray(tiskel ? "2" : "1"));

        // Comparing the values with themselves gives a change with nothing in it, yet the patch
        // still counts as a write: it moves both times and raises SEQUENCE.
        const QByteArray patched = Patch(object, TChange::Between(task.Values(), task.Values()), Now);
        QCOMPARE(Kept(patched, EveryWrite), Kept(object, EveryWrite));
        // Equal counts mean that each line feed belongs to a CRLF, so no bare one is left, not
        // even in the row that came with line feeds alone.
        QVERIFY(!patched.contains("\n\n") && patched.count('\n') == patched.count("\r\n"));
        const TTask again = Read(patched);
        QCOMPARE(again.Values(), task.Values());
        QCOMPARE(again.Sequence, sequence + 1);
        QVERIFY(patched.contains("\r\nDTSTAMP:20240601T120000Z\r\n"));
        QVERIFY(patched.contains("\r\nLAST-MODIFIED:20240601T120000Z\r\n"));
        // The stamp of a task known only by its DTSTAMP stays when the write moves DTSTAMP.
        QCOMPARE(patched.contains("X-TISKEL-STAMP"), object.contains("X-TISKEL-STAMP") || !object.contains("CREATED"));
    }

    void writes_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<int>("field");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QList<QByteArray>>("written");

        const QList<QByteArray> rename = EveryWrite + QList<QByteArray> { "SUMMARY" };
        // A flip may touch three properties because each of them can mark a task as finished.
        // Leaving one behind on reopening would make the task read as finished again.
        const QList<QByteArray> flip = EveryWrite + QList<QByteArray> { "STATUS", "COMPLETED", "PERCENT-COMPLETE" };
        const QList<QByteArray> icon = EveryWrite + QList<QByteArray> { "X-TISKEL-IMAGEINDEX" };
        const QByteArray chinese = LongChineseName();
        // Seven objects with four writes each give 28 rows. The names are plain C strings because
        // addRow() formats them with %s.
        for (const auto &[client, object] :
             { std::pair { "Radicale", Radicale }, std::pair { "Xandikos", Xandikos },
               std::pair { "Nextcloud", Nextcloud }, std::pair { "tasks.org", TasksOrg },
               std::pair { "Thunderbird", Thunderbird }, std::pair { "todoman", Todoman },
               std::pair { "Apple Reminders", AppleReminders } }) {
            // Taken from the object itself, so the status row is always a real change: it finishes
            // an open task and reopens a finished one.
            const bool finished = Read(object).Status == "0";
            // Comma, semicolon and backslash each need a backslash before them in iCalendar text,
            // so this name fails to read back if one escape is missing or doubled.
            QTest::addRow("%s renamed", client)
                << object << NameField << QByteArray("Renamed, here; \\ twice") << rename;
            QTest::addRow("%s renamed in Chinese", client) << object << NameField << chinese << rename;
            QTest::addRow("%s %s", client, finished ? "reopened" : "finished")
                << object << StatusField << QByteArray(finished ? "1" : "0") << flip;
            QTest::addRow("%s icon", client) << object << ImageIndexField << QByteArray("7") << icon;
        }
    }

    // A rename, a status flip or a new icon changes the task's properties of that field and the three every write
    // sets; every other line of every component stays byte for byte, folds included.
    void writes()
    {
        QFETCH(QByteArray, object);
        QFETCH(int, field);
        QFETCH(QByteArray, value);
        QFETCH(QList<QByteArray>, written);

        const TTask before = Read(object);
        const QByteArray patched = Patch(object, ChangeOf(field, value), Now);
        QCOMPARE(Kept(patched, written), Kept(object, written));

        // All values but the changed one must survive, the stamp included, although the same write
        // moves DTSTAMP.
        TValues expected = before.Values();
        expected[size_t(field)] = value;
        QCOMPARE(Read(patched).Values(), expected);
        for (const QByteArray &physical : patched.split('\n')) {
            QVERIFY2(physical.size() <= 76, physical.constData());  // 75 octets and the CR
            // A byte of the form 10xxxxxx continues a UTF-8 character. Finding one right after the
            // blank of a fold means the fold cut a character in two; 整 is E6 95 B4, and 95 & C0
            // gives 80.
            QVERIFY(!physical.startsWith(' ') || physical.size() < 2 || (uchar(physical[1]) & 0xC0) != 0x80);
        }
        if (field == StatusField && value == "0") {
            QVERIFY(patched.contains("\r\nSTATUS:COMPLETED\r\n"));
            QVERIFY(patched.contains("\r\nCOMPLETED:20240601T120000Z\r\n"));
            QVERIFY(patched.contains("\r\nPERCENT-COMPLETE:100\r\n"));
        }
        if (field == StatusField && value == "1") {
            // Both STATUS:COMPLETED and the COMPLETED date contain the word, so neither may be
            // left. The search covers the whole object, which works because the one task reopened
            // here has no overrides.
            QCOMPARE(Containing(Lines(patched), "COMPLETED"), QList<QByteArray> {});
            QVERIFY(patched.contains("\r\nSTATUS:NEEDS-ACTION\r\n"));
        }
        if (field == NameField) {
            // IN-PROCESS and every other status stay as they were.
            QCOMPARE(Containing(Lines(patched), "STATUS:"), Containing(Lines(object), "STATUS:"));
        }
    }

    void status_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QByteArray>("status");

        QTest::newRow("STATUS:COMPLETED") << QByteArray("STATUS:COMPLETED\n") << QByteArray("0");
        QTest::newRow("a COMPLETED date alone") << QByteArray("COMPLETED:20240101T100000Z\n") << QByteArray("0");
        // The next row has 99 and stays open: only the full 100 counts as finished when nothing
        // else says so.
        QTest::newRow("PERCENT-COMPLETE:100 alone") << QByteArray("PERCENT-COMPLETE:100\n") << QByteArray("0");
        QTest::newRow("PERCENT-COMPLETE:99") << QByteArray("PERCENT-COMPLETE:99\n") << QByteArray("1");
        QTest::newRow("IN-PROCESS") << QByteArray("STATUS:IN-PROCESS\nPERCENT-COMPLETE:50\n") << QByteArray("1");
        QTest::newRow("CANCELLED") << QByteArray("STATUS:CANCELLED\n") << QByteArray("1");
        // The date outweighs the status here: CANCELLED alone reads as open, with a COMPLETED date
        // as finished. Reopening such a task therefore has to deal with the date too.
        QTest::newRow("CANCELLED with a COMPLETED date")
            << QByteArray("STATUS:CANCELLED\nCOMPLETED:20240101T100000Z\n") << QByteArray("0");
        QTest::newRow("NEEDS-ACTION") << QByteArray("STATUS:NEEDS-ACTION\n") << QByteArray("1");
        QTest::newRow("no STATUS") << QByteArray() << QByteArray("1");
        // Property name and value are both matched without regard to case.
        QTest::newRow("lower case") << QByteArray("status:completed\n") << QByteArray("0");
        QTest::newRow("an alarm's COMPLETED is not the task's")
            << QByteArray("BEGIN:VALARM\nCOMPLETED:20240101T100000Z\nEND:VALARM\n") << QByteArray("1");
    }

    // Finished is what any of the three says; a flip here is read back as the flip, whatever the status was.
    void status()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QByteArray, status);

        // The row's lines land at the end of the task, just before END:VTODO, so a row can also
        // bring a nested component such as the alarm.
        const QByteArray object = "BEGIN:VCALENDAR\nBEGIN:VTODO\nUID:s\nSUMMARY:s\nDTSTAMP:20240101T100000Z\n" + lines
            + "END:VTODO\nEND:VCALENDAR\n";
        QCOMPARE(Read(object).Status, status);
        const QByteArray flipped = status == "0" ? "1" : "0";
        QCOMPARE(Read(Patch(object, ChangeOf(StatusField, flipped), Now)).Status, flipped);
        QCOMPARE(Read(Patch(object, ChangeOf(StatusField, status), Now)).Status, status);
        // Writing the status a task already has must not rewrite it: IN-PROCESS stays instead of
        // becoming NEEDS-ACTION, and a task finished by its date alone gains no STATUS line.
        QCOMPARE(Containing(Lines(Patch(object, ChangeOf(StatusField, status), Now)), "STATUS"),
                 Containing(Lines(object), "STATUS"));
    }

    // The rows walk down the order of sources: X-TISKEL-STAMP if it is 12 or 14 digits, then a
    // readable CREATED, then DTSTAMP. stamp() gives each object the DTSTAMP 20231231T235959Z, so
    // that value in a row means both others were passed over.
    void stamp_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QByteArray>("stamp");

        const QTimeZone newYork("America/New_York");
        QTest::newRow("X-TISKEL-STAMP of 12 digits before CREATED")
            << QByteArray("X-TISKEL-STAMP:202401021530\nCREATED:20240101T100000Z\n") << QByteArray("202401021530");
        QTest::newRow("X-TISKEL-STAMP of 14 digits")
            << QByteArray("X-TISKEL-STAMP:20240102153045\n") << QByteArray("20240102153045");
        QTest::newRow("X-TISKEL-STAMP of other text: CREATED")
            << QByteArray("X-TISKEL-STAMP:2024-01-02\nCREATED:20240101T100000Z\n") << LocalOfUtc("20240101T100000Z");
        QTest::newRow("CREATED in UTC before DTSTAMP")
            << QByteArray("CREATED:20240101T100000Z\n") << LocalOfUtc("20240101T100000Z");
        QTest::newRow("CREATED floating") << QByteArray("CREATED:20240101T100000\n") << QByteArray("20240101100000");
        // Half an hour before New York's clocks go forward that night, so the offset is still five
        // hours and the time is 06:30 UTC. The July row below has four hours, 05:30 UTC, so a
        // fixed offset would fail one of the two.
        QTest::newRow("CREATED with a TZID") << QByteArray("CREATED;TZID=America/New_York:20240310T013000\n")
                                             << Local(QDateTime(QDate(2024, 3, 10), QTime(1, 30), newYork));
        QTest::newRow("CREATED with a quoted TZID") << QByteArray("CREATED;TZID=\"America/New_York\":20240710T013000\n")
                                                    << Local(QDateTime(QDate(2024, 7, 10), QTime(1, 30), newYork));
        // The zone is named by the end of the path, America/New_York; the parts before it have to
        // be skipped.
        QTest::newRow("CREATED with an older Thunderbird's TZID")
            << QByteArray("CREATED;TZID=/mozilla.org/20050126_1/America/New_York:20240110T013000\n")
            << Local(QDateTime(QDate(2024, 1, 10), QTime(1, 30), newYork));
        QTest::newRow("CREATED with an unknown TZID: floating")
            << QByteArray("CREATED;TZID=Mars/Olympus_Mons:20240101T100000\n") << QByteArray("20240101100000");
        QTest::newRow("CREATED with a TZID that is a path: floating")
            << QByteArray("CREATED;TZID=../../../etc/passwd:20240101T100000\n") << QByteArray("20240101100000");
        // A date without a time counts as midnight, so the eight digits get six zeros.
        QTest::newRow("CREATED as a date")
            << QByteArray("CREATED;VALUE=DATE:20240101\n") << QByteArray("20240101000000");
        QTest::newRow("CREATED unreadable: DTSTAMP")
            << QByteArray("CREATED:yesterday\n") << LocalOfUtc("20231231T235959Z");
        // The digits have the right form but name no real day, so checking the pattern alone is
        // not enough to accept CREATED.
        QTest::newRow("CREATED on the 30th of February: DTSTAMP")
            << QByteArray("CREATED:20240230T100000Z\n") << LocalOfUtc("20231231T235959Z");
        QTest::newRow("DTSTAMP alone") << QByteArray() << LocalOfUtc("20231231T235959Z");
    }

    void stamp()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QByteArray, stamp);

        // The VTIMEZONE holds a TZID and no offsets, so the New York rows can only come out right
        // if the rules of the zone are found by its name.
        const QByteArray object = "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nEND:VTIMEZONE\r\n"
                                  "BEGIN:VTODO\r\nUID:s\r\nSUMMARY:s\r\nDTSTAMP:20231231T235959Z\r\n"
            + Crlf(lines) + "END:VTODO\r\nEND:VCALENDAR\r\n";
        QCOMPARE(Read(object).Stamp, stamp);
        // A patch keeps the stamp, however it was read.
        QCOMPARE(Read(Patch(object, {}, Now)).Stamp, stamp);
    }

    // A task made here: the object a CalDAV server takes, read back as the values it was made of.
    void newObject_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("stamp");
        QTest::addColumn<QByteArray>("status");

        QTest::newRow("open, 12 digits") << QByteArray("Buy milk") << QByteArray("202406011000") << QByteArray("1");
        QTest::newRow("finished, 14 digits")
            << QByteArray("a, b; c \\ d") << QByteArray("20240601100059") << QByteArray("0");
        QTest::newRow("long Chinese name") << LongChineseName() << QByteArray("202406011000") << QByteArray("1");
        // The doubled and the trailing line feed must both survive. A tab is allowed here, unlike
        // the control characters in refused_data().
        QTest::newRow("a tab and line feeds")
            << QByteArray("one\ttwo\n\nthree\n") << QByteArray("202406011000") << QByteArray("1");
        QTest::newRow("empty name") << QByteArray() << QByteArray("202406011000") << QByteArray("1");
    }

    void newObject()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, stamp);
        QFETCH(QByteArray, status);

        // The indexes 4 and 2 differ from each other and from the "1" that Read gives when they
        // are missing, so a lost one shows in the comparison below.
        const TValues values { name, stamp, QByteArray("4"), QByteArray("2"), status };
        const QByteArray object = NewObject("0b7f9c3e-4d2a-4f18", values, Now);
        QVERIFY(object.startsWith("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:"));
        QVERIFY(object.endsWith("END:VTODO\r\nEND:VCALENDAR\r\n"));
        QCOMPARE(object.count('\n'), object.count("\r\n"));
        for (const QByteArray &physical : object.split('\n')) {
            QVERIFY2(physical.size() <= 76, physical.constData());
            QVERIFY(!physical.startsWith(' ') || (uchar(physical[1]) & 0xC0) != 0x80);
        }
        // A stamp is local time of 12 or 14 digits, and its length picks the format. CREATED must
        // be the same moment in UTC: 202406011000 on a machine eight hours ahead gives
        // 20240601T020000Z, the absent seconds being 00.
        const QDateTime created = QDateTime::fromString(QString::fromLatin1(stamp),
                                                        stamp.size() == 12 ? QStringLiteral("yyyyMMddHHmm")
                                                                           : QStringLiteral("yyyyMMddHHmmss"));
        QVERIFY(object.contains(
            "\r\nCREATED:" + created.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1() + "\r\n"));
        QVERIFY(object.contains("\r\nSEQUENCE:0\r\n"));
        // The completion time is the moment of writing, not the stamp, and an open task must have
        // neither line in this form.
        QCOMPARE(object.contains("\r\nCOMPLETED:20240601T120000Z\r\nPERCENT-COMPLETE:100\r\n"), status == "0");

        const TTask task = Read(object);
        QCOMPARE(task.Uid, QByteArray("0b7f9c3e-4d2a-4f18"));
        QCOMPARE(task.Values(), values);
        // Renamed back and forth on the server's copy: the same name again.
        const QByteArray renamed = Patch(Patch(object, ChangeOf(NameField, "x"), Now), ChangeOf(NameField, name), Now);
        QCOMPARE(Read(renamed).Name, name);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("carriage return") << QByteArray("one\r\ntwo");
        // The length is given because a QByteArray made from a plain C string would end at the NUL
        // and hold just "one".
        QTest::newRow("NUL") << QByteArray("one\0two", 7);
        QTest::newRow("escape") << QByteArray("one\x1btwo");
        QTest::newRow("DEL") << QByteArray("one\x7ftwo");
        // E9 opens a three-byte UTF-8 character whose other two bytes never come.
        QTest::newRow("no UTF-8") << QByteArray("caf\xe9");
    }

    // A name iCalendar cannot hold is refused with a message, never written as a broken object.
    void refused()
    {
        QFETCH(QByteArray, name);
        const TValues values { name, QByteArray("202406011000"), QByteArray("1"), QByteArray("1"), QByteArray("1") };
        // Creating and patching both write a name, so each has to refuse it.
        QVERIFY_THROWS_EXCEPTION(TObjectError, NewObject("u", values, Now));
        QVERIFY_THROWS_EXCEPTION(TObjectError, Patch(Radicale, ChangeOf(NameField, name), Now));
        // The macro above checks the type of the exception but does not hand it over, so the call
        // is repeated to look at the message, which must name the task's name as the cause.
        try {
            Patch(Radicale, ChangeOf(NameField, name), Now);
        } catch (const TObjectError &error) {
            QVERIFY(error.Message.contains(QStringLiteral("任务名称")));
        }
    }

    void noTask_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("an event") << Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:e\nEND:VEVENT\nEND:VCALENDAR\n");
        // A VTODO with a RECURRENCE-ID describes one instance of a task, so an object made of
        // nothing else has no task to read or patch.
        QTest::newRow("overrides only") << Crlf("BEGIN:VCALENDAR\nBEGIN:VTODO\nUID:o\nRECURRENCE-ID:20240101T100000Z\n"
                                                "END:VTODO\nEND:VCALENDAR\n");
    }

    void noTask()
    {
        QFETCH(QByteArray, object);
        QVERIFY_THROWS_EXCEPTION(TObjectError, Read(object));
        // Even a patch without changes must fail here, as there is no task whose times and
        // SEQUENCE it could set.
        QVERIFY_THROWS_EXCEPTION(TObjectError, Patch(object, {}, Now));
    }

    // SEQUENCE counts up from what the server holds; a task without one gets its first.
    void sequence()
    {
        QCOMPARE(Read(Patch(TasksOrg, {}, Now)).Sequence, qint64(4));
        QCOMPARE(Read(Patch(Radicale, {}, Now)).Sequence, qint64(1));
        // 2147483647 is the largest 32-bit signed integer. The count stays there and neither wraps
        // nor goes on, although the qint64 it is read into could hold the next number.
        const QByteArray high = QByteArray(Radicale).replace("PRIORITY:5", "SEQUENCE:2147483647");
        QCOMPARE(Read(Patch(high, {}, Now)).Sequence, qint64(2147483647));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file included after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestVTodo)
#include "tst_VTodo.moc"
