// The task store: the statement texts, the engine layer's reading rules and what a first start runs.

#include "platform/ClassesInfo.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "store/StoreError.h"
#include "tests/TestSupport.h"

#include <QHash>
#include <QRegularExpression>
#include <QTest>

#include <clocale>

// Checks the statement texts, the query class and the two row readers by running them against a
// real SQLite database and comparing the results with values written out here. A slot whose name
// ends in _data fills a table, and Qt Test runs the slot of the same name once for each of its
// rows. Several tests write through TPeer and read through the data module's query, or the other
// way round, so that a value is seen from two sides. SetUp makes the data module and publishes it
// as the global DataModule5; TearDown takes both away again, so no test relies on rows that
// another one left.
class TestStore : public TFixture
{
    Q_OBJECT

private slots:
    void statementTexts_data();
    void statementTexts();
    void aFirstStartRunsExactlyTheseStatements();
    void timeStamps();
    void fieldsAreFoundInAnyLetterCase();
    void readingRules_data();
    void readingRules();
    void aMissingFieldIsNamed();
    void idsIncreaseAndAreNeverReused();
    void quotedAndBoundNamesAreStoredExactly_data();
    void quotedAndBoundNamesAreStoredExactly();
    void tableNamesLeaveOutTheEnginesOwn();
    void theStatusOrdersAsText();
    void bothWaysReadTheSameValues_data();
    void bothWaysReadTheSameValues();
    void bothWaysFailWithTheSameMessage_data();
    void bothWaysFailWithTheSameMessage();
    void closingTheConnectionLetsGoOfAnOpenResult();
    void placeholdersAreLeftToQt();

private:
    void SetUp() override;
    void TearDown() override;

    // Owns the data module; the global DataModule5 only points at it between SetUp and TearDown.
    std::unique_ptr<TDataModule5> m_dm;
};

void TestStore::SetUp()
{
    m_dm = std::make_unique<TDataModule5>();
    DataModule5 = m_dm.get();
}

void TestStore::TearDown()
{
    // The global is cleared before the object goes, so nothing that runs during the destruction
    // can find a half-destroyed module through it.
    DataModule5 = nullptr;
    m_dm.reset();
}

// Each statement beside its text written out again: the texts are the program's contract with its file and stay fixed.
void TestStore::statementTexts_data()
{
    using namespace Statements;
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    // The part the insert statements share, double spaces included: the comparison is exact, so
    // even a changed blank fails a row.
    const QString insert = "insert into TABLES  ( TABLENAME ,pCLASS,IMAGEINDEX,LANGINDEX,TOTALPAGES)  values('";
    QTest::newRow("create table") << CreateTable
                                  << "Create table  TABLES (TABLENAME VARCHAR(255) , pCLASS VARCHAR(50) , IMAGEINDEX "
                                     "VARCHAR(50) , LANGINDEX VARCHAR(50) , TOTALPAGES VARCHAR(50) , id counter )";
    QTest::newRow("first task") << FirstTaskInsert("20240501090703")
                                << insert + "新任务','20240501090703','1','1','1')";
    QTest::newRow("list by date") << ListByDate << "select * from tables ORDER BY  id asc";
    QTest::newRow("list open first") << ListOpenFirst << "select * from tables ORDER BY  totalpages desc ,id asc";
    QTest::newRow("list finished first") << ListFinishedFirst
                                         << "select * from tables ORDER BY  totalpages asc ,id  asc";
    // Each quote in the name is doubled to stay inside the SQL literal: it's 'x' becomes it''s
    // ''x'', and the quote after that closes the literal.
    QTest::newRow("pasted name with quotes doubled")
        << NewTaskInsertPasted("it's 'x'", "202405010907") << insert + "it''s ''x''','202405010907','1','1','1')";
    QTest::newRow("default name") << NewTaskInsertDefault("24-05-01 09:07:03", "202405010907")
                                  << insert + "新任务24-05-01 09:07:03','202405010907','1','1','1')";
    // Every write names its task by id and by what the window showed of it, bound.
    QTest::newRow("rename") << RenameUpdate(42)
                            << "update tables set TABLENAME= :_TABLENAME   WHERE id = 42 AND COALESCE(TABLENAME, '') "
                               "= :_SHOWNNAME";
    // The first argument is the new status and the second the id. COALESCE lets a stored NULL
    // match what was shown for it, '0' or empty text; a plain comparison with NULL is not true in
    // SQL, and such a row could not be changed.
    QTest::newRow("status") << StatusUpdate(0, 5)
                            << "update tables set totalpages= '0' WHERE id = 5 AND COALESCE(totalpages, '0') = "
                               ":_SHOWNSTATUS AND COALESCE(pCLASS, '') = :_pCLASS0";
    QTest::newRow("delete two") << DeleteByIds("7,12") << "DELETE FROM TABLES WHERE id in ( 7,12 )";
    const TTaskStamp two[] = { { 7, "202405010907" }, { 12, "202405010908" } };
    // Each id is paired with its own placeholder, numbered by its place in the array: 7 with
    // :_pCLASS0, 12 with :_pCLASS1. If the stamp of task 7 no longer matches, only task 12 is
    // deleted.
    QTest::newRow("delete two, each by its stamp")
        << DeleteTasks(two)
        << "DELETE FROM TABLES WHERE id in ( 7,12 ) AND ( ( id = 7 AND COALESCE(pCLASS, '') = :_pCLASS0 ) OR ( id = "
           "12 AND COALESCE(pCLASS, '') = :_pCLASS1 ) )";
    QTest::newRow("clear finished") << ClearFinished << "DELETE FROM TABLES WHERE totalpages ='0' ";
    QTest::newRow("copy all") << CopyAll << "select * from tables ORDER BY  id asc";
}

void TestStore::statementTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestStore::aFirstStartRunsExactlyTheseStatements()
{
    QStringList executed;
    // The trace has to be in place before the form is made, because making the form is what runs
    // the statements.
    m_dm->ADOQuery1.SetTrace([&](const QString &sql) { executed << sql; });
    auto form = std::make_unique<TForm1>();
    // QCOMPARE leaves the test function when it fails, so the indexes 0 to 2 below are within the
    // list.
    QCOMPARE(executed.size(), 3);
    QCOMPARE(executed[0], Statements::CreateTable);
    // The stamp comes from the clock and can't be known here, so only its form is checked: 14
    // digits. The anchors at both ends rule out extra text around the statement.
    QVERIFY(QRegularExpression("^insert into TABLES  \\( TABLENAME ,pCLASS,IMAGEINDEX,LANGINDEX,TOTALPAGES\\)  "
                               "values\\('新任务','\\d{14}','1','1','1'\\)$")
                .match(executed[1])
                .hasMatch());
    QCOMPARE(executed[2], Statements::ListByDate);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestStore::timeStamps()
{
    // Month, day, hour, minute and second are all below ten, so a missing leading zero would show
    // in each of them.
    const QDateTime when(QDate(2024, 5, 1), QTime(9, 7, 3));
    QCOMPARE(TimeStamps::FirstTaskStamp(when), QStringLiteral("20240501090703"));
    // This stamp stops at the minute: 12 digits where the first task's has 14.
    QCOMPARE(TimeStamps::TaskStamp(when), QStringLiteral("202405010907"));
    // The default name's time follows the user's locale: the suite runs this under each of these
    // (tests/CMakeLists.txt).
    const QHash<QString, QString> shown = {
        { QStringLiteral("C.UTF-8"), QStringLiteral("24-05-01 09:07:03") },
        { QStringLiteral("fi_FI.UTF-8"), QStringLiteral("24-05-01 09.07.03") },
    };
    // Empty when the variable is not set, which the next check reports as a locale without an
    // expected time.
    const QString locale = qEnvironmentVariable("LC_ALL");
    QVERIFY2(shown.contains(locale), qPrintable("no expected time under LC_ALL=" + locale));
#ifndef Q_OS_WIN
    // The C library takes it too: the locale is installed, as on a machine that uses it. (Windows takes the user's
    // locale from its own settings, which Wine derives from LC_ALL.)
    QCOMPARE(QString::fromLatin1(std::setlocale(LC_TIME, nullptr)), locale);
#endif
    QCOMPARE(TimeStamps::DisplayTime(when), shown[locale]);
}

void TestStore::fieldsAreFoundInAnyLetterCase()
{
    SeedTasks({ "a" });
    TAdoQuery &query = m_dm->ADOQuery1;
    query.SetSQL(Statements::ListByDate);
    query.Open();
    QVERIFY(!query.Eof());
    QCOMPARE(query.FieldByName("TABLENAME").AsString(), QStringLiteral("a"));
    QCOMPARE(query.FieldByName("tablename").AsString(), QStringLiteral("a"));
    QCOMPARE(query.FieldByName("LangINDEX").AsInteger(), 1);
    QCOMPARE(query.FieldByName("TotaLPages").AsInteger(), 1);
    // The first row of a new table gets id 1.
    QCOMPARE(query.FieldByName("ID").AsInteger(), 1);
    query.Next();
    QVERIFY(query.Eof());
    query.Close();
}

void TestStore::readingRules_data()
{
    QTest::addColumn<QString>("status");  // an SQL literal
    QTest::addColumn<QString>("asString");
    QTest::addColumn<int>("asInteger");
    QTest::newRow("text 0") << "'0'"
                            << "0" << 0;
    QTest::newRow("text 1") << "'1'"
                            << "1" << 1;
    // Written without quotes, so the statement passes a number; a column declared VARCHAR has text
    // affinity in SQLite and keeps it as '7'.
    QTest::newRow("a stored integer") << "7"
                                      << "7" << 7;
    QTest::newRow("NULL reads as empty text and 0") << "NULL"
                                                    << "" << 0;
    QTest::newRow("negative text") << "'-3'"
                                   << "-3" << -3;
    // What is no integer reads as 0, as NULL does, and never stops the reading.
    QTest::newRow("text that is no number") << "'x1'"
                                            << "x1" << 0;
    QTest::newRow("a decimal fraction") << "'1.5'"
                                        << "1.5" << 0;
    QTest::newRow("empty text") << "''"
                                << "" << 0;
    // 99999999999 is above 2147483647, the largest 32-bit int; it reads as 0 and is neither cut
    // down nor wrapped round.
    QTest::newRow("a number beyond an integer") << "'99999999999'"
                                                << "99999999999" << 0;
    // A blob, which text affinity leaves as it is, so this row covers reading bytes from a text
    // column.
    QTest::newRow("bytes that are no number") << "x'78'"
                                              << "x" << 0;
}

void TestStore::readingRules()
{
    QFETCH(QString, status);
    QFETCH(QString, asString);
    QFETCH(int, asInteger);
    {
        // The block ends the peer, and with it the other connection, before the query under test
        // opens the file.
        TPeer peer;
        peer.CreateTable();
        // The status is put into the statement as SQL and not bound, so that NULL, a number and a
        // blob each arrive as their own type.
        peer.Exec("INSERT INTO TABLES (TABLENAME, TOTALPAGES) VALUES ('a', " + status + ")");
    }
    TAdoQuery &query = m_dm->ADOQuery1;
    query.SetSQL(Statements::ListByDate);
    query.Open();
    QCOMPARE(query.FieldByName("TOTALPAGES").AsString(), asString);
    QCOMPARE(query.FieldByName("TOTALPAGES").AsInteger(), asInteger);
    query.Close();
}

void TestStore::aMissingFieldIsNamed()
{
    TAdoQuery &query = m_dm->ADOQuery1;
    // Needs no table: its single column is called a, so looking up pCLASS must fail.
    query.SetSQL("select 1 as a");
    query.Open();
    try {
        query.FieldByName("pCLASS");
        // Reached only if the lookup did not throw. QFAIL records the failure and returns; it
        // throws nothing that the handler below could catch.
        QFAIL("no error");
    } catch (const TStoreError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Field 'pCLASS' not found"));
    }
    query.Close();
}

void TestStore::idsIncreaseAndAreNeverReused()
{
    TAdoQuery &query = m_dm->ADOQuery1;
    query.SetSQL(Statements::CreateTable);
    query.ExecSQL();
    for (int i = 0; i < 3; ++i) {
        query.SetSQL(Statements::NewTaskInsertPasted("t", "202405010907"));
        query.ExecSQL();
    }
    QCOMPARE(query.LastInsertId(), 3);
    // Deletes the two highest ids. A plain SQLite row id would continue from the highest one left
    // and give 2 again; the next insert must get 4.
    query.SetSQL(Statements::DeleteByIds("2,3"));
    query.ExecSQL();
    query.SetSQL(Statements::NewTaskInsertPasted("u", "202405010907"));
    query.ExecSQL();
    TPeer peer;
    const auto tasks = peer.Tasks();
    QCOMPARE(tasks.size(), size_t(2));
    QCOMPARE(tasks[0].id, qint64(1));
    QCOMPARE(tasks[1].id, qint64(4));
}

void TestStore::quotedAndBoundNamesAreStoredExactly_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("quotes") << "it's 'quoted' ''";
    // These look like the placeholder forms SQLite and Qt know. Inside a literal or a bound value
    // they have to stay plain text.
    QTest::newRow("colons and a placeholder") << ":_TABLENAME :x ?1 @y $z";
    QTest::newRow("an attempt to end the literal") << "x'); DELETE FROM TABLES; --";
    // The emoji takes two UTF-16 units and four UTF-8 bytes, so a conversion that works unit by
    // unit would damage it.
    QTest::newRow("outside the basic plane and right-to-left") << QString::fromUtf8("😀 שלום مرحبا");
}

void TestStore::quotedAndBoundNamesAreStoredExactly()
{
    QFETCH(QString, name);
    TAdoQuery &query = m_dm->ADOQuery1;
    query.SetSQL(Statements::CreateTable);
    query.ExecSQL();
    // The first row takes the name through a quoted literal; the rename below takes it through a
    // bound value. Both ways are checked in one run.
    query.SetSQL(Statements::NewTaskInsertPasted(name, "202405010907"));
    query.ExecSQL();
    query.SetSQL(Statements::NewTaskInsertPasted("second", "202405010907"));
    query.ExecSQL();
    query.SetSQL(Statements::RenameUpdate(2));
    // The name twice over, so the renamed row can't be mistaken for the first one.
    query.ParamByName(Statements::RenameParam, name + name);
    // Must equal the name the row holds now: the update's WHERE compares the two, and with another
    // value it would match no row and rename nothing.
    query.ParamByName(Statements::ShownNameParam, QStringLiteral("second"));
    query.ExecSQL();
    TPeer peer;
    // Finding both rows also shows that the DELETE inside one of the names was stored as text and
    // not run.
    QCOMPARE(peer.Names(), (QStringList { name, name + name }));
}

void TestStore::tableNamesLeaveOutTheEnginesOwn()
{
    TAdoQuery &query = m_dm->ADOQuery1;
    query.SetSQL(Statements::CreateTable);
    query.ExecSQL();
    // A view has to be listed beside the tables; only the engine's own tables are left out.
    query.SetSQL("CREATE VIEW v AS SELECT 1");
    query.ExecSQL();
    QStringList names = m_dm->con2.GetTableNames();
    // Sorted so that the test doesn't depend on the order in which names are returned. Capitals
    // come before small letters, hence TABLES before v.
    names.sort();
    QCOMPARE(names, (QStringList { "TABLES", "v" }));  // no sqlite_sequence
}

void TestStore::theStatusOrdersAsText()
{
    {
        TPeer peer;
        peer.CreateTable();
        peer.Add("open 1", "1");
        peer.Add("done 2", "0");
        peer.Add("open 3", "1");
    }
    TAdoQuery &query = m_dm->ADOQuery1;
    QStringList names;
    // Descending text order puts '1' before '0', and equal statuses follow the id: the rows 1, 2,
    // 3 with statuses 1, 0, 1 come out as 1, 3, 2.
    query.SetSQL(Statements::ListOpenFirst);
    query.Open();
    while (!query.Eof()) {
        names << query.FieldByName("TABLENAME").AsString();
        query.Next();
    }
    query.Close();
    QCOMPARE(names, (QStringList { "open 1", "open 3", "done 2" }));
}

namespace {
// What reading a value gives: the value, or the failure's message.
template <typename Read> QString Outcome(Read read)
{
    // A failure becomes text as well, so one comparison covers both cases: two readers agree if
    // they give the same number or fail with the same message.
    try {
        return QString::number(read());
    } catch (const TStoreError &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}
}  // namespace

// The rows are read through SQLite's own interface where they can be, and through Qt's SQL module otherwise: every
// value reads the same either way, whatever a foreign program stored.
void TestStore::bothWaysReadTheSameValues_data()
{
    QTest::addColumn<QString>("literal");  // stored in every column but the id
    // The plain ones include spaces, a sign and leading zeros around digits, where number parsers
    // tend to differ, and 1099511627776, which fits 64 bits but not 32. No expected values are
    // listed, because the test only asks that both readers agree.
    const char *const literals[]
        = { "'0'", "7", "NULL", "'-3'", "'x1'", "'1.5'", "''", "1.5", "2.0", "X'3132'", "1099511627776", "' 12'",
            "'12 '", "'+5'", "'0012'", "'99999999999'", "'héllo'", "'新任务'", "'😀 שלום'", "'٣'",
            // Bytes that are no well-formed UTF-8, and characters that SQLite decodes by rules of its own.
            "CAST(X'EFBBBF41' AS TEXT)", "CAST(X'EFBFBF' AS TEXT)", "CAST(X'EFBFBE' AS TEXT)",
            "CAST(X'EDA080' AS TEXT)", "CAST(X'C0AF' AS TEXT)", "CAST(X'FF41' AS TEXT)", "CAST(X'41E4B8' AS TEXT)",
            "CAST(X'F4908080' AS TEXT)", "CAST(X'80' AS TEXT)", "CAST(X'410042' AS TEXT)",
            "CAST(X'F09F9880' AS TEXT)" };
    for (const char *literal : literals) {
        QTest::newRow(literal) << QString::fromUtf8(literal);
    }
}

void TestStore::bothWaysReadTheSameValues()
{
    QFETCH(QString, literal);
    {
        TPeer peer;
        peer.CreateTable();
        peer.Exec("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES (" + literal + ", "
                  + literal + ", " + literal + ", " + literal + ", " + literal + ")");
    }
    // Null when a statement can't be read directly, so this is checked before use; otherwise the
    // test would have nothing to compare.
    const auto direct = m_dm->con2.OpenFastRows(Statements::ListByDate);
    QVERIFY(direct);
    const auto throughQt = OpenQtSqlRows(m_dm->con2.Database(), Statements::ListByDate, {});
    QCOMPARE(direct->Columns(), throughQt->Columns());
    QVERIFY(direct->Next());
    QVERIFY(throughQt->Next());
    // The five columns that hold the literal. The sixth is the id, which the insert leaves to the
    // engine.
    for (int column = 0; column < 5; ++column) {
        const QString text = throughQt->Text(column);
        QCOMPARE(direct->Text(column), text);
        // Starts with some text in it, to show that AppendText adds to the string and does not
        // replace it.
        QString appended = QStringLiteral("before");
        direct->AppendText(column, appended);
        QCOMPARE(appended, QStringLiteral("before") + text);
        // The task records take a text as the engine's own UTF-8 only when it reads back as that very text; quoted
        // text is always taken so.
        QByteArrayView utf8;
        const bool plain = direct->PlainUtf8(column, utf8);
        // Reads as: if the literal is quoted, plain must be true. For the others either answer is
        // allowed, and the record below is then built from UTF-8 or from UTF-16 accordingly.
        QVERIFY(plain || !literal.startsWith(QLatin1Char('\'')));
        TTaskRecords records;
        records.Add(plain ? TTaskText::Utf8(utf8) : TTaskText::Utf16(text),
                    plain ? TTaskText::Utf8(utf8) : TTaskText::Utf16(text), 1, 1, 1, 1);
        QCOMPARE(records.Name(0), text);
        QCOMPARE(records.At(0).pCLASS, text);
        QCOMPARE(Outcome([&] { return direct->Integer(column); }), Outcome([&] { return throughQt->Integer(column); }));
        QCOMPARE(Outcome([&] { return direct->LargeInteger(column); }),
                 Outcome([&] { return throughQt->LargeInteger(column); }));
    }
    // One row was inserted, so both readers must end here together.
    QVERIFY(!direct->Next());
    QVERIFY(!throughQt->Next());
}

void TestStore::bothWaysFailWithTheSameMessage_data()
{
    QTest::addColumn<QString>("statement");
    QTest::newRow("no such table") << "select * from nothing";
    QTest::newRow("two statements") << "select 1; select 2";
    // The first row, abs(1), succeeds. The second takes the smallest 64-bit integer, which has no
    // positive counterpart, so SQLite reports an overflow only after a row has been delivered.
    QTest::newRow("a failure on a later row")
        << "select abs(v) from (select 1 as v union all select -9223372036854775807 - 1)";
}

void TestStore::bothWaysFailWithTheSameMessage()
{
    QFETCH(QString, statement);
    // Takes the opening as a function and calls it inside the try, since a statement may fail on
    // opening or on a later row. An empty result means that nothing failed.
    const auto failure = [&](auto open) {
        try {
            const auto rows = open();
            while (rows->Next()) { }
        } catch (const TStoreError &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    const QString direct = failure([&] { return m_dm->con2.OpenFastRows(statement); });
    // Without this, two readers that both wrongly succeed would compare equal as empty texts.
    QVERIFY(!direct.isEmpty());
    QCOMPARE(direct, failure([&] { return OpenQtSqlRows(m_dm->con2.Database(), statement, {}); }));
}

void TestStore::closingTheConnectionLetsGoOfAnOpenResult()
{
    // Two rows, so the result is still unread past the first when the connection is closed.
    SeedTasks({ "a", "b" });
    TAdoQuery &query = m_dm->ADOQuery1;
    query.SetSQL(Statements::ListByDate);
    query.Open();
    QVERIFY(!query.Eof());
    m_dm->con2.Close();
    // The query outlives its connection and must report its end instead of reading on from a
    // closed result.
    QVERIFY(query.Eof());
    // Nothing holds the file any more: another program may write to it at once.
    TPeer peer;
    // With no waiting time a lock held elsewhere fails the next statement at once, so a lock
    // released late can't pass unnoticed.
    peer.Exec(QStringLiteral("PRAGMA busy_timeout = 0"));
    // With SQLite's rollback journal this needs the file to itself: even the read lock of an
    // unfinished select would make it fail.
    peer.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    peer.Exec(QStringLiteral("COMMIT"));
}

void TestStore::placeholdersAreLeftToQt()
{
    // The direct reader declines a statement with a placeholder by returning null; it does not
    // throw.
    QVERIFY(!m_dm->con2.OpenFastRows(QStringLiteral("select :x as v")));
    // Qt's SQL module binds an unbound placeholder as NULL.
    TAdoQuery &query = m_dm->ADOQuery1;
    query.SetSQL(QStringLiteral("select :x as v"));
    query.Open();
    QVERIFY(!query.Eof());
    // The NULL reads as 0, by the same rule as a stored NULL in readingRules.
    QCOMPARE(query.FieldByName(QStringLiteral("v")).AsInteger(), 0);
    query.Close();
}

// Supplies main with an application object. The moc file is included below because the class with
// Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestStore)
#include "tst_Store.moc"
