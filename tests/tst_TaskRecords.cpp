// The task records: every name, stamp and field comes back exactly as it was given, whatever form the records keep
// it in, through renames, status changes and tasks copied between records.

#include "platform/ClassesInfo.h"

#include <QTest>

// Fills task records from UTF-16 and UTF-8 text, changes them in place and reads them back against
// plain Qt lists that get the same change at the same index. The records are read again in full
// after a change, so one that spills into a neighbouring task shows up there and not only in the
// task touched. Three of the tests build their tasks through the helpers below, or feed the
// records directly where the encoding matters. Each test makes its own records, so none depends on
// what another left behind.
class TestTaskRecords : public QObject
{
    Q_OBJECT

private slots:
    void namesReadBackExactly();
    // Qt Test pairs this slot with the test of the same name less "_data", and runs that test once
    // for each row made here. Rename both together, or the test's QFETCH finds no columns.
    void fieldsReadBackExactly_data();
    void fieldsReadBackExactly();
    void copiedTasksLeaveTheOthersAsTheyWere();
    void aRenameLeavesTheTasksAroundItAsTheyWere_data();
    void aRenameLeavesTheTasksAroundItAsTheyWere();
};

namespace {

// Names of every kind the records keep in a form of their own, and what only UTF-16 can hold.
const QStringList Names {
    QString(),
    QStringLiteral("Call the plumber about the kitchen sink 0000001"),
    QStringLiteral("crème brûlée ÿ"),
    QStringLiteral("新任务"),
    QStringLiteral("买菜 and bread"),
    QStringLiteral("Ωmega ≠ ∞"),
    // Scripts whose UTF-8 starts with the lead byte 0xE0 (U+0800 to U+0FFF): Devanagari, Thai, Tibetan.
    QStringLiteral("नमस्ते दुनिया"),
    QStringLiteral("สวัสดี ครับ"),
    QStringLiteral("ཀཁག ") + QChar(0x0800),
    QString::fromUtf8("😀 שלום 😀"),
    QString(QChar(0xFEFF)) + QStringLiteral("bom"),
    QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
    QString(QChar(0xD800)) + QStringLiteral("lone high"),
    QStringLiteral("lone low ") + QChar(0xDC00),
    QString(QChar(0xDC00)) + QChar(0xD800),
    QString(QChar(0xFFFE)) + QChar(0xFFFF),
    QString(300, QChar(0x4E00)),
    QString(70000, u'x'),
};

// Whether `name` as UTF-8 is the engine's plain UTF-8: no surrogate standing alone and neither U+FFFE nor U+FFFF.
bool HasPlainUtf8(const QString &name)
{
    // A lone surrogate has no UTF-8 form, so it comes back changed from the round trip and the
    // comparison catches it. U+FFFE and U+FFFF can be encoded and may pass that comparison, which
    // is why they are looked for by themselves.
    return QString::fromUtf8(name.toUtf8()) == name && !name.contains(QChar(0xFFFE)) && !name.contains(QChar(0xFFFF));
}

QList<TClassesInfo> All(const TTaskRecords &records)
{
    QList<TClassesInfo> all;
    for (size_t i = 0; i < records.Count(); ++i) {
        all << records.At(i);
    }
    return all;
}

// QCOMPARE returns from this helper alone when it fails: the test is marked failed, but its caller
// runs on. The sizes are compared first so that the loop cannot index past the end of the expected
// list.
void CompareTasks(const QList<TClassesInfo> &shown, const QList<TClassesInfo> &expected)
{
    QCOMPARE(shown.size(), expected.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QCOMPARE(shown[i].TABLENAME, expected[i].TABLENAME);
        QCOMPARE(shown[i].pCLASS, expected[i].pCLASS);
        QCOMPARE(shown[i].ID, expected[i].ID);
        QCOMPARE(shown[i].IMAGEINDEX, expected[i].IMAGEINDEX);
        QCOMPARE(shown[i].LanguageINDEX, expected[i].LanguageINDEX);
        QCOMPARE(shown[i].TotaLPages, expected[i].TotaLPages);
    }
}

void Add(TTaskRecords &records, const TClassesInfo &task)
{
    records.Add(TTaskText::Utf16(task.TABLENAME), TTaskText::Utf16(task.pCLASS), task.IMAGEINDEX, task.LanguageINDEX,
                task.TotaLPages, task.ID);
}

// The order here is id, status, image, language, while the records' Add takes image, language,
// status, id. All four are whole numbers, so a mix-up compiles without complaint. The defaults
// make a usual task: open, with both indexes 1.
TClassesInfo Task(const QString &name, const QString &stamp, qint64 id, int status = 1, int image = 1, int language = 1)
{
    TClassesInfo task;
    task.TABLENAME = name;
    task.pCLASS = stamp;
    task.ID = id;
    task.IMAGEINDEX = image;
    task.LanguageINDEX = language;
    task.TotaLPages = status;
    return task;
}

}  // namespace

// Every name, given as UTF-16 or as the engine's UTF-8, then each renamed to every other: shorter, longer, into
// another form.
void TestTaskRecords::namesReadBackExactly()
{
    TTaskRecords records;
    // Entry i of both lists belongs to record i. A name that passes HasPlainUtf8 takes two
    // records, so from there on a record's index no longer matches the name's index in Names.
    QStringList expected;
    QList<int> statuses;
    QList<QByteArray> utf8;
    for (const QString &name : Names) {
        // The count is read before the task goes in, so each id equals the record's own index.
        records.Add(TTaskText::Utf16(name), TTaskText::Utf16(QStringLiteral("202405010907")), 1, 1, 1,
                    qint64(records.Count()));
        expected << name;
        statuses << 1;
        if (HasPlainUtf8(name)) {
            utf8 << name.toUtf8();
            // Status 0 here against 1 for the UTF-16 twin gives neighbours different values, so a
            // status that slips to the next record during the renames below is noticed.
            records.Add(TTaskText::Utf8(utf8.last()), TTaskText::Utf8("202405010907"), 1, 1, 0,
                        qint64(records.Count()));
            expected << name;
            statuses << 0;
        }
    }
    for (size_t i = 0; i < records.Count(); ++i) {
        QCOMPARE(records.Name(i), expected[qsizetype(i)]);
        QCOMPARE(records.At(i).TABLENAME, expected[qsizetype(i)]);
    }
    // Each record walks through the list one name per step, wrapping at its end. With 18 names,
    // record 1 holds the 70000 x's at step 16 and the empty name at step 17, the sharpest shrink
    // there is.
    for (qsizetype step = 1; step < Names.size(); ++step) {
        for (size_t i = 0; i < records.Count(); ++i) {
            const QString name = Names[(qsizetype(i) + step) % Names.size()];
            records.SetName(i, name);
            expected[qsizetype(i)] = name;
        }
        // Checked only once the whole round of renames is done, so a rename that damaged a record
        // handled earlier in the same round is caught too.
        for (size_t i = 0; i < records.Count(); ++i) {
            QCOMPARE(records.Name(i), expected[qsizetype(i)]);
            QCOMPARE(records.At(i).pCLASS, QStringLiteral("202405010907"));
            QCOMPARE(records.Status(i), statuses[qsizetype(i)]);
        }
    }
}

void TestTaskRecords::fieldsReadBackExactly_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<int>("image");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("status");

    // Many of these stamps would suffer if kept as a plain number: "000000000001" would lose its
    // zeros, "12 " its blank, and 12345678901234567890 is beyond a signed 64-bit integer. Each
    // must come back character for character.
    QTest::newRow("12 digits, open") << "202405010907" << 1 << 1 << 1;
    QTest::newRow("14 digits, finished") << "20240501090759" << 1 << 1 << 0;
    QTest::newRow("leading zeros") << "000000000001" << 1 << 1 << 1;
    QTest::newRow("the largest 14 digits") << "99999999999999" << 1 << 1 << 1;
    QTest::newRow("15 digits") << "999999999999999" << 1 << 1 << 1;
    QTest::newRow("20 digits") << "12345678901234567890" << 1 << 1 << 0;
    QTest::newRow("an empty stamp") << "" << 1 << 1 << 0;
    QTest::newRow("a stamp of text") << "2024-05-01 09:07" << 1 << 1 << 1;
    QTest::newRow("digits of another script") << "٣٣" << 1 << 1 << 1;
    QTest::newRow("a blank after the digits") << "12 " << 1 << 1 << 1;
    QTest::newRow("another status") << "202405010907" << 1 << 1 << 7;
    QTest::newRow("a negative status") << "202405010907" << 1 << 1 << -1;
    QTest::newRow("other indexes") << "202405010907" << 0 << 5 << 1;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating it would give the column a value of a wider type.
    QTest::newRow("every field unusual") << "x" << -3 << 2147483647 << -2147483647 - 1;
}

// The fields of a task, as UTF-16 or as UTF-8, among usual tasks; then its status changed to each kind.
void TestTaskRecords::fieldsReadBackExactly()
{
    QFETCH(QString, stamp);
    QFETCH(int, image);
    QFETCH(int, language);
    QFETCH(int, status);
    const QByteArray stampUtf8 = stamp.toUtf8();
    TTaskRecords records;
    QList<TClassesInfo> expected;
    for (int i = 0; i < 4; ++i) {
        expected << Task(QStringLiteral("task ") + QString::number(i), stamp, 1000 + i, status, image, language);
        // Tasks 0 and 3 stay usual, so the row's unusual values, in tasks 1 and 2, have a plain
        // neighbour on either side.
        if (i == 0 || i == 3) {
            expected.last() = Task(QStringLiteral("usual"), QStringLiteral("202401010101"), 1000 + i);
        }
    }
    for (int i = 0; i < 4; ++i) {
        const TClassesInfo &task = expected[i];
        // Task 2 carries the same fields as task 1 but goes in as UTF-8, so one row covers both
        // ways in.
        if (i == 2) {
            records.Add(TTaskText::Utf8(task.TABLENAME.toUtf8()), TTaskText::Utf8(stampUtf8), image, language, status,
                        task.ID);
        } else {
            Add(records, task);
        }
    }
    CompareTasks(All(records), expected);
    // The row's own status comes back after three others, then 1 again, so each task moves between
    // usual and unusual values in both directions. A row with status 7 goes 0, 1, 42, 7, 1.
    for (const int changed : { 0, 1, 42, status, 1 }) {
        for (size_t i = 0; i < records.Count(); ++i) {
            records.SetStatus(i, changed);
            expected[qsizetype(i)].TotaLPages = changed;
            QCOMPARE(records.Status(i), changed);
        }
        CompareTasks(All(records), expected);
    }
    // A long name moves the task's bytes; its fields go with them.
    records.SetName(1, QString(100, u'n'));
    expected[1].TABLENAME = QString(100, u'n');
    CompareTasks(All(records), expected);
}

// Tasks inserted from other records, replaced, removed, and copied within the same records.
void TestTaskRecords::copiedTasksLeaveTheOthersAsTheyWere()
{
    const QList<TClassesInfo> mine { Task(QStringLiteral("one"), QStringLiteral("202401010101"), 1),
                                     Task(QStringLiteral("二"), QStringLiteral("not digits"), 2, 9),
                                     Task(QStringLiteral("three"), QStringLiteral("202401010103"), 3, 0) };
    // The two lists differ in script, stamp and status, so a copy that left a field behind would
    // not match by chance.
    const QList<TClassesInfo> theirs { Task(QStringLiteral("four ñ"), QStringLiteral(""), 4, 0, 2, 3),
                                       Task(QString::fromUtf8("😀 five"), QStringLiteral("20240101010505"), 5) };
    TTaskRecords records;
    TTaskRecords other;
    for (const TClassesInfo &task : mine) {
        Add(records, task);
    }
    for (const TClassesInfo &task : theirs) {
        Add(other, task);
    }
    // The list goes from one, 二, three to one, five, 二, three; then four, five, 二, three; then
    // four, five, 二.
    records.InsertFrom(1, other, 1);
    records.ReplaceFrom(0, other, 0);
    records.RemoveAt(3);
    // Source and target are the same records here, and the source index counts from before the
    // insert: index 2 is 二, giving 二, four, five, 二. The replace then copies index 1 over the last
    // task, which leaves "four ñ" in twice, id included.
    records.InsertFrom(0, records, 2);
    records.ReplaceFrom(3, records, 1);
    CompareTasks(All(records), { mine[1], theirs[0], theirs[1], theirs[0] });
    // The source must come through the copying unchanged.
    CompareTasks(All(other), theirs);

    // Filled again after a clear, from the start of the same memory.
    records.Clear();
    QCOMPARE(records.Count(), size_t(0));
    Add(records, mine[2]);
    CompareTasks(All(records), { mine[2] });
}

void TestTaskRecords::aRenameLeavesTheTasksAroundItAsTheyWere_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("utf8");  // the tasks given as the engine's UTF-8
    for (const bool utf8 : { false, true }) {
        const char *form = utf8 ? " (UTF-8)" : " (UTF-16)";
        QTest::addRow("one byte longer%s", form) << "task 1"
                                                 << "task 10" << utf8;
        QTest::addRow("as long%s", form) << "task 1"
                                         << "task 9" << utf8;
        QTest::addRow("shorter%s", form) << "task 10"
                                         << "task 1" << utf8;
        QTest::addRow("emptied%s", form) << "task 1"
                                         << "" << utf8;
        QTest::addRow("one character longer, not Latin-1%s", form) << "任务 1"
                                                                   << "任务 10" << utf8;
        // Both names take 6 bytes in UTF-8, though one has six characters and the other two: equal
        // length in bytes does not mean the same form.
        QTest::addRow("Latin-1 to Chinese of as many bytes%s", form) << "task 1"
                                                                     << "任务" << utf8;
        QTest::addRow("one byte longer, mixed%s", form) << "买菜 and bread"
                                                        << "买菜 and breads" << utf8;
    }
}

// F2 on a task, as the window keeps it: the renamed task shows its new name, and the tasks before and after it,
// whose bytes lie beside its own, show theirs unchanged.
void TestTaskRecords::aRenameLeavesTheTasksAroundItAsTheyWere()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, utf8);
    // The renamed task sits at index 1 with neighbours on both sides, the last of them not
    // Latin-1.
    const QStringList names { QStringLiteral("task 0"), before, QStringLiteral("task 2"), QStringLiteral("任务 3") };
    TTaskRecords records;
    QList<QByteArray> kept;
    for (const QString &name : names) {
        if (utf8) {
            kept << name.toUtf8();
            records.Add(TTaskText::Utf8(kept.last()), TTaskText::Utf8("202405010907"), 1, 1, 1,
                        qint64(records.Count()));
        } else {
            records.Add(TTaskText::Utf16(name), TTaskText::Utf16(QStringLiteral("202405010907")), 1, 1, 1,
                        qint64(records.Count()));
        }
    }
    QStringList expected = names;
    // Going there, back and there again tries each row in both directions: "task 1" to "task 10"
    // grows by a byte, shrinks by one, then grows again over bytes already used.
    for (const QString &name : { after, before, after }) {
        records.SetName(1, name);
        expected[1] = name;
        for (size_t i = 0; i < records.Count(); ++i) {
            QCOMPARE(records.Name(i), expected[qsizetype(i)]);
            QCOMPARE(records.At(i).pCLASS, QStringLiteral("202405010907"));
        }
    }
}

// Unlike QTEST_GUILESS_MAIN, this picks the application object by the Qt modules in use, so with
// Qt GUI among them the test needs a platform plugin to start.
QTEST_MAIN(TestTaskRecords)
#include "tst_TaskRecords.moc"
