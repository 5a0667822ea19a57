// The sync between machines, each a folder with its own Link.dll, through one list on the tests' private server:
// every row of the conflict rules, the first link both ways, lost answers, commits out of order, byte-exact round
// trips, a server reset, server tables of other shapes, a role with the README's rights alone, a notification
// flood, a stopped and a frozen server, and the worker's back-off and reconnection.
// Local edits are plain SQLite writes, as another program (sqlite3) makes them: the sync finds every change in the
// file itself.

#include "SyncSupport.h"
#include "store/MoveToServer.h"
#include "store/StoreError.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <cstdio>
#include <map>
#include <set>
#include <sys/resource.h>

class TestSync : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void theConflictRules_data();
    void theConflictRules();
    void firstLinkBothWays();
    void aFirstStartOfflineAddsNoFirstTaskToTheServersList_data();
    void aFirstStartOfflineAddsNoFirstTaskToTheServersList();
    void bothHoldingTasksAreNotDoubled();
    void aLostAnswerIsSentAgainWithoutADouble();
    void commitsOutOfOrderSkipNothing();
    void valuesTravelByteForByte();
    void aResetOrRestoredServerLosesAndDoublesNothing_data();
    void aResetOrRestoredServerLosesAndDoublesNothing();
    void aCopiedListIsAMachineOfItsOwn_data();
    void aCopiedListIsAMachineOfItsOwn();
    void theWorkerFollowsAFileMovedOverLinkDll_data();
    void theWorkerFollowsAFileMovedOverLinkDll();
    void lostOrEditedAgreedValuesHeal_data();
    void lostOrEditedAgreedValuesHeal();
    void serverTablesOfOtherShapes_data();
    void serverTablesOfOtherShapes();
    void aRoleWithTheReadmesRightsSyncs();
    void aRoleWithoutRightsIsToldSo();
    void connectionFailuresAreToldInTheProgramsWords_data();
    void connectionFailuresAreToldInTheProgramsWords();
    void anotherEncodingIsRefusedClearly();
    void moveToServer();
    void syncOnceOutputAndLock();

    void theBackoffDoublesToItsCap();
    void theWaitingCountSpansEverySlice();
    void theWorkerCarriesChangesBothWays();
    void oneWorkerAtATimeForALinkDll();
    void aNotificationFloodRereadsNothing();
    void theWorkerListensAgainAfterAReconnect();
    void aStoppedOrFrozenServerIsBounded_data();
    void aStoppedOrFrozenServerIsBounded();
    void aWorkerEndsAtOnceOnAFrozenServer();

    void randomEditsAndPartitionsConverge();
};

void TestSync::init()
{
    if (TestServer().isEmpty()) {
        QSKIP("no test server (TISKEL_TEST_SERVER)");
    }
}

// machine 1 changes the task "a" and syncs first; machine 2 changes it too, offline, and syncs later.
void TestSync::theConflictRules_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("result");  // name|status of every task, in creation order
    QTest::addColumn<int>("toldFirst");
    QTest::addColumn<int>("toldSecond");
    QTest::addColumn<QString>("clipboard");  // machine 2's

    QTest::newRow("rename, rename differently") << "rename:b1"
                                                << "rename:b2" << QStringList { "b1|1" } << 0 << 1 << "b2";
    QTest::newRow("delete, rename") << "delete"
                                    << "rename:b2" << QStringList { "b2|1" } << 1 << 0 << "";
    QTest::newRow("delete, flip") << "delete"
                                  << "flip" << QStringList { "a|0" } << 1 << 0 << "";
    QTest::newRow("rename, delete") << "rename:b1"
                                    << "delete" << QStringList { "b1|1" } << 0 << 1 << "";
    QTest::newRow("rename, flip") << "rename:b1"
                                  << "flip" << QStringList { "b1|0" } << 0 << 0 << "";
    QTest::newRow("flip, rename") << "flip"
                                  << "rename:b2" << QStringList { "b2|0" } << 0 << 0 << "";
    QTest::newRow("add, add the same") << "add:n"
                                       << "add:n" << QStringList { "a|1", "n|1", "n|1" } << 0 << 0 << "";
    QTest::newRow("the same rename") << "rename:s"
                                     << "rename:s" << QStringList { "s|1" } << 0 << 0 << "";
    QTest::newRow("the same flip") << "flip"
                                   << "flip" << QStringList { "a|0" } << 0 << 0 << "";
    QTest::newRow("delete, delete") << "delete"
                                    << "delete" << QStringList {} << 0 << 0 << "";
}

void TestSync::theConflictRules()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, result);
    QFETCH(int, toldFirst);
    QFETCH(int, toldSecond);
    QFETCH(QString, clipboard);

    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    QCOMPARE(two.Tasks(), one.Tasks());

    const auto apply = [](TMachine &machine, const QString &op) {
        const QString arg = op.section(QLatin1Char(':'), 1);
        if (op.startsWith(QLatin1String("rename"))) {
            machine.Rename(QStringLiteral("a"), arg);
        } else if (op == QLatin1String("delete")) {
            machine.Delete(QStringLiteral("a"));
        } else if (op == QLatin1String("flip")) {
            machine.Flip(QStringLiteral("a"));
        } else if (op.startsWith(QLatin1String("add"))) {
            machine.Add(arg, QStringLiteral("202402020202"));
        }
    };
    apply(one, first);
    apply(two, second);
    TSyncReport toOne = one.Sync();
    TSyncReport toTwo = two.Settle();
    toOne.Add(one.Settle());
    toTwo.Add(two.Settle());

    QStringList expected;
    for (const QString &row : one.Tasks()) {
        const QStringList fields = row.split(QLatin1Char('|'));
        expected << fields[0] + QLatin1Char('|') + fields[4];
    }
    QCOMPARE(expected, result);
    QCOMPARE(two.Tasks(), one.Tasks());
    QCOMPARE(server.Tasks(), one.Tasks());
    QCOMPARE(toOne.Conflicts.size(), toldFirst);
    QCOMPARE(toTwo.Conflicts.size(), toldSecond);
    if (toldSecond > 0) {
        QCOMPARE(toTwo.Conflicts[0].ClipboardText, clipboard);
        if (!clipboard.isEmpty()) {
            // The task and both names.
            QVERIFY2(toTwo.Conflicts[0].Message.contains(QLatin1String("b1"))
                         && toTwo.Conflicts[0].Message.contains(QLatin1String("b2"))
                         && toTwo.Conflicts[0].Message.contains(QStringLiteral("“a”")),
                     qPrintable(toTwo.Conflicts[0].Message));
        }
    }
}

void TestSync::firstLinkBothWays()
{
    TServerDb server;
    // An empty server and no Link.dll: nothing is built, the window makes its first task.
    TMachine fresh(server.Address(), false);
    QVERIFY(!BuildListFromServer(fresh.Folder()));
    QVERIFY(!QFile::exists(fresh.Db()));

    TMachine one(server.Address());
    one.Add(QStringLiteral("x"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("y"), QStringLiteral("202401010102"), QStringLiteral("0"));
    const TSyncReport report = one.Sync();
    QCOMPARE(report.SentAdded, 2);
    QCOMPARE(server.Tasks(), one.Tasks());
    // The first task's last change comes after the second's: the order stays the order of making.
    one.Rename(QStringLiteral("x"), QStringLiteral("x, renamed"));
    one.Settle();

    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    QCOMPARE(two.Tasks(), one.Tasks());
    QVERIFY(!two.Tasks().join(QLatin1Char(' ')).contains(QStringLiteral("新任务")));
    // Built with the server's ids.
    QCOMPARE(two.Query(QStringLiteral("SELECT id FROM TABLES ORDER BY id")),
             TAdmin(server.Address()).Rows(QStringLiteral("SELECT id FROM tables ORDER BY id")));
    QVERIFY(!QFile::exists(two.Db() + QStringLiteral(".building")));
    // Built already: not again.
    QVERIFY(!BuildListFromServer(two.Folder()));
}

// A window's first start in a folder linked to a server that cannot be reached makes the first task; once the
// server answers, its list comes down and that task, untouched, does not go up into a list that holds tasks.
void TestSync::aFirstStartOfflineAddsNoFirstTaskToTheServersList_data()
{
    QTest::addColumn<QStringList>("onServer");  // the server list's tasks
    QTest::addColumn<QString>("meanwhile");  // what the user did with the first task before the server answered
    QTest::addColumn<QStringList>("result");  // the names of the tasks everywhere afterwards, sorted
    QTest::newRow("a list with tasks") << QStringList { "a", "b" } << "" << QStringList { "a", "b" };
    QTest::newRow("a list with another machine's first task")
        << QStringList { "新任务" } << "" << QStringList { "新任务" };
    QTest::newRow("the first task renamed") << QStringList { "a" } << "rename" << QStringList { "a", "mine" };
    QTest::newRow("the first task finished") << QStringList { "a" } << "flip" << QStringList { "a", "新任务" };
    QTest::newRow("a task added beside it") << QStringList { "a" } << "add" << QStringList { "a", "added" };
    QTest::newRow("an empty list: the first task once") << QStringList {} << "" << QStringList { "新任务" };
}

void TestSync::aFirstStartOfflineAddsNoFirstTaskToTheServersList()
{
    QFETCH(QStringList, onServer);
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, result);
    TServerDb server;
    TMachine one(server.Address());
    for (const QString &name : onServer) {
        // Another machine's first task carries a stamp of 14 digits as well.
        one.Add(name,
                name == QStringLiteral("新任务") ? QStringLiteral("20240101010101") : QStringLiteral("202401010101"));
    }
    one.Settle();

    TMachine fresh(QStringLiteral("host=/nonexistent user=postgres dbname=postgres"), false);
    QString why;
    QVERIFY(!BuildListFromServer(fresh.Folder(), &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(!QFile::exists(fresh.Db()));
    // The window makes the list and its first task, as at any first start.
    fresh.Exec(
        TextRules::CreateTableDialect(Statements::CreateTable, QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")));
    fresh.Exec(Statements::FirstTaskInsert(TimeStamps::FirstTaskStamp(QDateTime::currentDateTime())));
    if (meanwhile == QStringLiteral("rename")) {
        fresh.Rename(QStringLiteral("新任务"), QStringLiteral("mine"));
    } else if (meanwhile == QStringLiteral("flip")) {
        fresh.Flip(QStringLiteral("新任务"));
    } else if (meanwhile == QStringLiteral("add")) {
        fresh.Add(QStringLiteral("added"));
    }
    // The server answers.
    fresh.SetServer(server.Address());
    fresh.Settle();
    one.Settle();
    QCOMPARE(Sorted(fresh.Tasks()), Sorted(one.Tasks()));
    QCOMPARE(Sorted(server.Tasks()), Sorted(one.Tasks()));
    QStringList names;
    for (const QString &task : server.Tasks()) {
        names << task.section(QLatin1Char('|'), 0, 0);
    }
    QCOMPARE(Sorted(names), result);
}

void TestSync::bothHoldingTasksAreNotDoubled()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("shared"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("twice"), QStringLiteral("202401010103"));
    one.Add(QStringLiteral("twice"), QStringLiteral("202401010103"));
    one.Add(QStringLiteral("only one"), QStringLiteral("202401010102"));
    one.Settle();
    TMachine two(server.Address());
    two.Add(QStringLiteral("shared"), QStringLiteral("202401010101"));
    two.Add(QStringLiteral("twice"), QStringLiteral("202401010103"));
    two.Add(QStringLiteral("twice"), QStringLiteral("202401010103"));
    two.Add(QStringLiteral("shared"), QStringLiteral("202401010109"));  // another stamp: another task
    two.Add(QStringLiteral("only two"), QStringLiteral("202401010104"));
    two.Settle();
    one.Settle();
    const QStringList expected
        = Sorted({ "shared|202401010101|1|1|1", "twice|202401010103|1|1|1", "twice|202401010103|1|1|1",
                   "only one|202401010102|1|1|1", "shared|202401010109|1|1|1", "only two|202401010104|1|1|1" });
    QCOMPARE(Sorted(server.Tasks()), expected);
    QCOMPARE(Sorted(one.Tasks()), expected);
    QCOMPARE(Sorted(two.Tasks()), expected);
}

void TestSync::aLostAnswerIsSentAgainWithoutADouble()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    {
        TSyncSession session(one.Db(), one.Server());
        session.Connect(TClock::now() + 5s);
        session.LoseNextAnswer = true;
        QVERIFY_THROWS_EXCEPTION(TSyncError, session.Pass());
    }
    QCOMPARE(server.Tasks().size(), 1);  // it was carried out
    one.Settle();
    QCOMPARE(server.Tasks(), one.Tasks());

    one.Rename(QStringLiteral("a"), QStringLiteral("b"));
    {
        TSyncSession session(one.Db(), one.Server());
        session.Connect(TClock::now() + 5s);
        session.LoseNextAnswer = true;
        QVERIFY_THROWS_EXCEPTION(TSyncError, session.Pass());
    }
    const TSyncReport report = one.Settle();
    QVERIFY(report.Conflicts.isEmpty());
    QCOMPARE(server.Tasks(), QStringList { "b|202401020304|1|1|1" });
    QCOMPARE(one.Tasks(), server.Tasks());

    one.Delete(QStringLiteral("b"));
    {
        TSyncSession session(one.Db(), one.Server());
        session.Connect(TClock::now() + 5s);
        session.LoseNextAnswer = true;
        QVERIFY_THROWS_EXCEPTION(TSyncError, session.Pass());
    }
    QVERIFY(one.Settle().Conflicts.isEmpty());
    QCOMPARE(server.Tasks(), QStringList {});
    QCOMPARE(one.Tasks(), QStringList {});
}

// Two psql sessions add a task each; the one that drew the earlier revision commits later. A machine that pulls in
// between misses neither.
void TestSync::commitsOutOfOrderSkipNothing()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Settle();  // the side tables and triggers
    TAdmin early(server.Address());
    TAdmin late(server.Address());
    early.Run(QStringLiteral("BEGIN"));
    early.Run(QStringLiteral("INSERT INTO tables (tablename, pclass, totalpages) VALUES ('early', '1', '1')"));
    late.Run(QStringLiteral("BEGIN"));
    QVERIFY(PQsendQuery(late.Conn(), "INSERT INTO tables (tablename, pclass, totalpages) VALUES ('late', '2', '1')"));
    // The later insert waits for the earlier commit (the revision lock): give it the chance to run past it.
    QTest::qWait(300);
    PQconsumeInput(late.Conn());
    const bool lateWaits = PQisBusy(late.Conn());
    QVERIFY2(lateWaits, "the later insert drew its revision before the earlier one committed");
    one.Sync();
    early.Run(QStringLiteral("COMMIT"));
    while (PGresult *result = PQgetResult(late.Conn())) {
        PQclear(result);
    }
    one.Sync();
    late.Run(QStringLiteral("COMMIT"));
    one.Settle();
    QCOMPARE(Sorted(one.Tasks()), Sorted({ "early|1|<null>|<null>|1", "late|2|<null>|<null>|1" }));
}

void TestSync::valuesTravelByteForByte()
{
    TServerDb server;
    TMachine one(server.Address());
    const QString longName = QString(255, QChar(0x4E2D));
    one.Add(QString(QChar(0xFEFF)) + QStringLiteral("开头有 BOM"));
    one.Add(longName);
    one.Add(QStringLiteral("it's \\' \"quoted\"; DROP TABLE tables; --"));
    one.Add(QStringLiteral("\\x00 \\\\ 😀"));
    one.Exec(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES "
                            "('nulls', NULL, NULL, '', NULL)"));
    one.Settle();
    QCOMPARE(server.Tasks(), one.Tasks());
    QCOMPARE(server.Value(QStringLiteral("SELECT encode(convert_to(tablename, 'UTF8'), 'hex') FROM tables "
                                         "ORDER BY id LIMIT 1")),
             QString::fromLatin1(QString(QString(QChar(0xFEFF)) + QStringLiteral("开头有 BOM")).toUtf8().toHex()));
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    QCOMPARE(two.HexTasks(), one.HexTasks());

    // And back: a change made on the second machine arrives as it was made.
    two.Rename(longName, QString(QChar(0xFEFF)) + longName.left(254));
    two.Settle();
    one.Settle();
    QCOMPARE(one.HexTasks(), two.HexTasks());

    // A NUL the server cannot keep: the task stays here, waiting, and is said to.
    one.Exec(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, TOTALPAGES) VALUES (?1, '1', '1')"),
             { QByteArray("nul\0inside", 10) });
    const TSyncReport report = one.Settle();
    QCOMPARE(report.Refused.size() > 0, true);
    QVERIFY(report.Refused.front().contains(QLatin1String("NUL")));
    QCOMPARE(server.Tasks().size(), 5);

    // A name longer than the server's column, sent along with others: only that one waits.
    one.Add(QString(300, QLatin1Char('x')));
    one.Add(QStringLiteral("fits"));
    const TSyncReport longer = one.Settle();
    QVERIFY(std::any_of(longer.Refused.begin(), longer.Refused.end(),
                        [](const QString &refused) { return refused.contains(QLatin1String("xxxxxxxx")); }));
    QCOMPARE(server.Tasks().size(), 6);
    QVERIFY(server.Tasks().last().startsWith(QLatin1String("fits|")));
}

void TestSync::aResetOrRestoredServerLosesAndDoublesNothing_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("reset, the old list put back by an old program") << true;
    QTest::newRow("restored from an older backup") << false;
}

void TestSync::aResetOrRestoredServerLosesAndDoublesNothing()
{
    QFETCH(bool, reset);
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("kept"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("later"), QStringLiteral("202401010102"));
    one.Settle();
    if (reset) {
        server.Run(QStringLiteral("DROP TABLE tables, tiskel_rev, tiskel_hub CASCADE; DROP SEQUENCE tiskel_rev_seq"));
        server.Run(QStringLiteral("CREATE TABLE tables (TABLENAME VARCHAR(255), pCLASS VARCHAR(50), IMAGEINDEX "
                                  "VARCHAR(50), LANGINDEX VARCHAR(50), TOTALPAGES VARCHAR(50), id bigint GENERATED "
                                  "BY DEFAULT AS IDENTITY PRIMARY KEY)"));
        server.Run(
            QStringLiteral("INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES "
                           "('kept', '202401010101', '1', '1', '1'), ('theirs', '202401010103', '1', '1', '1')"));
    } else {
        // The backup knew "kept" only, at older revisions.
        server.Run(QStringLiteral("ALTER TABLE tables DISABLE TRIGGER USER"));
        server.Run(QStringLiteral("DELETE FROM tables WHERE tablename = 'later'"));
        server.Run(QStringLiteral("DELETE FROM tiskel_rev WHERE id IS NULL OR id NOT IN (SELECT id FROM tables)"));
        server.Run(QStringLiteral("UPDATE tiskel_rev SET rev = 1"));
        server.Run(QStringLiteral("ALTER TABLE tables ENABLE TRIGGER USER"));
        server.Run(QStringLiteral("SELECT setval('tiskel_rev_seq', 1)"));
    }
    const TSyncReport report = one.Settle();
    QVERIFY(report.FullResync);
    QStringList expected { "kept|202401010101|1|1|1", "later|202401010102|1|1|1" };
    if (reset) {
        expected << "theirs|202401010103|1|1|1";
    }
    QCOMPARE(Sorted(server.Tasks()), Sorted(expected));
    QCOMPARE(Sorted(one.Tasks()), Sorted(expected));
    QVERIFY(!one.Settle().FullResync);
}

// The folder copied to a new laptop (cp -a), and both sync: the copy is a machine of its own. A task added before
// the copy and not sent yet reaches the server once, whichever sends first; a delete that did not happen is told
// to the machine that deleted, not to its copy; both go on working.
void TestSync::aCopiedListIsAMachineOfItsOwn_data()
{
    QTest::addColumn<bool>("copyFirst");
    QTest::newRow("the copy syncs first") << true;
    QTest::newRow("the original syncs first") << false;
}

void TestSync::aCopiedListIsAMachineOfItsOwn()
{
    QFETCH(bool, copyFirst);
    TServerDb server;
    TMachine original(server.Address());
    original.Add(QStringLiteral("kept"), QStringLiteral("202401010101"));
    original.Add(QStringLiteral("deleted"), QStringLiteral("202401010102"));
    original.Settle();
    TMachine third(server.Address(), false);
    QVERIFY(BuildListFromServer(third.Folder()));
    original.Add(QStringLiteral("not sent yet"), QStringLiteral("202401010103"));
    TMachine copy(server.Address(), false);
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), original.Db(), copy.Db() }), 0);

    TMachine &first = copyFirst ? copy : original;
    TMachine &second = copyFirst ? original : copy;
    QVERIFY(first.Settle().Conflicts.isEmpty());
    QVERIFY(second.Settle().Conflicts.isEmpty());
    first.Settle();
    third.Settle();
    const QStringList expected
        = Sorted({ "kept|202401010101|1|1|1", "deleted|202401010102|1|1|1", "not sent yet|202401010103|1|1|1" });
    QCOMPARE(Sorted(server.Tasks()), expected);
    for (TMachine *machine : { &original, &copy, &third }) {
        QCOMPARE(Sorted(machine->Tasks()), expected);
    }

    // Each adds a task of its own (the same next id in both files): two tasks, everywhere.
    original.Add(QStringLiteral("the original's"), QStringLiteral("202401010104"));
    copy.Add(QStringLiteral("the copy's"), QStringLiteral("202401010105"));
    QCOMPARE(original.IdOf(QStringLiteral("the original's")), copy.IdOf(QStringLiteral("the copy's")));
    for (TMachine *machine : { &original, &copy, &third, &original }) {
        QVERIFY(machine->Settle().Conflicts.isEmpty());
    }
    // The original deletes a task that the third machine renames before it hears of it: the task stays, and the
    // original alone is told.
    original.Delete(QStringLiteral("deleted"));
    original.Settle();
    third.Rename(QStringLiteral("deleted"), QStringLiteral("renamed by the third"));
    QVERIFY(third.Settle().Conflicts.isEmpty());
    QCOMPARE(copy.Settle().Conflicts.size(), 0);
    QCOMPARE(original.Settle().Conflicts.size(), 1);

    for (TMachine *machine : { &copy, &third }) {
        QVERIFY(machine->Settle().Conflicts.isEmpty());
    }
    QCOMPARE(server.Tasks().size(), 5);
    for (TMachine *machine : { &original, &copy, &third }) {
        QCOMPARE(Sorted(machine->Tasks()), Sorted(server.Tasks()));
    }
}

// Link.dll replaced under a running worker (another list moved over it, or removed and then put back): the worker
// follows the file at the path. The new file's tasks go up, a task it shares with the server is not doubled, and
// other machines' changes come into it.
void TestSync::theWorkerFollowsAFileMovedOverLinkDll_data()
{
    QTest::addColumn<bool>("removedFirst");
    QTest::newRow("moved over it") << false;
    QTest::newRow("removed, then another moved in") << true;
}

void TestSync::theWorkerFollowsAFileMovedOverLinkDll()
{
    QFETCH(bool, removedFirst);
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("in both files"), QStringLiteral("202401010101"));
    TMachine two(server.Address());
    TMachine other(server.Address());
    other.Add(QStringLiteral("in both files"), QStringLiteral("202401010101"));
    other.Add(QStringLiteral("in the new file"), QStringLiteral("202401010102"));
    TWorker worker(one.Folder());
    worker.Start();
    QTRY_COMPARE_WITH_TIMEOUT(server.Tasks(), QStringList { "in both files|202401010101|1|1|1" }, 10000);
    if (removedFirst) {
        QVERIFY(QFile::remove(one.Db()));
        QTest::qWait(1000);
    }
    QVERIFY(::rename(QFile::encodeName(other.Db()).constData(), QFile::encodeName(one.Db()).constData()) == 0);
    const QStringList expected = Sorted({ "in both files|202401010101|1|1|1", "in the new file|202401010102|1|1|1" });
    QTRY_COMPARE_WITH_TIMEOUT(Sorted(server.Tasks()), expected, 5000);
    two.Settle();
    two.Add(QStringLiteral("from the second machine"), QStringLiteral("202401010103"));
    two.Settle();
    QTRY_COMPARE_WITH_TIMEOUT(Sorted(one.Tasks()), Sorted(server.Tasks()), 5000);
    QCOMPARE(server.Tasks().size(), 3);
    QCOMPARE(Sorted(two.Tasks()), Sorted(server.Tasks()));
}

// The agreed values in Link.dll lost or edited by another program (sqlite3, a repair tool): nothing is doubled,
// nothing waits for ever, and changes go on travelling both ways.
void TestSync::lostOrEditedAgreedValuesHeal_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("dropped") << "DROP TABLE tiskel_sync_task";
    QTest::newRow("emptied") << "DELETE FROM tiskel_sync_task";
    QTest::newRow("values edited") << "UPDATE tiskel_sync_task SET name = 'edited ' || name, status = '9'";
}

void TestSync::lostOrEditedAgreedValuesHeal()
{
    QFETCH(QString, damage);
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("b"), QStringLiteral("202401010102"));
    one.Add(QStringLiteral("c"), QStringLiteral("202401010103"), QStringLiteral("0"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    const QStringList expected = server.Tasks();
    QCOMPARE(expected.size(), 3);

    one.Exec(damage);
    QVERIFY(one.Settle().Conflicts.isEmpty());
    QCOMPARE(server.Tasks(), expected);
    QCOMPARE(one.Tasks(), expected);
    QString out;
    QString err;
    QVERIFY2(SyncOnce(one.Db(), one.Server(), out, err) == 0, qPrintable(err));
    QCOMPARE(server.Tasks(), expected);

    one.Rename(QStringLiteral("a"), QStringLiteral("a, renamed"));
    one.Delete(QStringLiteral("c"));
    two.Flip(QStringLiteral("b"));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(one.Settle().Conflicts.isEmpty());
        QVERIFY(two.Settle().Conflicts.isEmpty());
    }
    QCOMPARE(server.Tasks(), QStringList({ "a, renamed|202401010101|1|1|1", "b|202401010102|1|1|0" }));
    QCOMPARE(one.Tasks(), server.Tasks());
    QCOMPARE(two.Tasks(), server.Tasks());
}

void TestSync::serverTablesOfOtherShapes_data()
{
    QTest::addColumn<QStringList>("before");
    const QString plain = QStringLiteral(
        "CREATE TABLE tables (TABLENAME VARCHAR(255), pCLASS VARCHAR(50), IMAGEINDEX VARCHAR(50), LANGINDEX "
        "VARCHAR(50), TOTALPAGES VARCHAR(50), id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY)");
    QTest::newRow("an added serial column") << QStringList { plain, "ALTER TABLE tables ADD COLUMN extra serial" };
    QTest::newRow("an audit trigger with its own sequence") << QStringList {
        plain, "CREATE TABLE audit (n bigserial PRIMARY KEY, what text)",
        "CREATE FUNCTION audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO audit (what) VALUES "
        "(TG_OP); RETURN NULL; END $$",
        "CREATE TRIGGER audit AFTER INSERT OR UPDATE ON tables FOR EACH ROW EXECUTE FUNCTION audit()",
        "SELECT setval('audit_n_seq', 5000)"
    };
    QTest::newRow("GENERATED ALWAYS ids") << QStringList { QString(plain).replace("BY DEFAULT", "ALWAYS") };
    QTest::newRow("an old list without triggers")
        << QStringList { plain,
                         "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES "
                         "('old', '202301010101', '1', '1', '1')" };
    QTest::newRow("standard_conforming_strings off")
        << QStringList { "DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET standard_conforming_strings = off', "
                         "current_database()); END $$" };
}

void TestSync::serverTablesOfOtherShapes()
{
    QFETCH(QStringList, before);
    TServerDb server;
    for (const QString &sql : before) {
        server.Run(sql);
    }
    const bool old = QString(QTest::currentDataTag()).contains(QLatin1String("old"));
    TMachine one(server.Address());
    one.Add(QStringLiteral("first"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("\\'; UPDATE tables SET tablename = 'gotcha'; --"), QStringLiteral("202401010102"));
    one.Add(QStringLiteral("third"), QStringLiteral("202401010103"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    // A rename and a delete on the second machine land on their own tasks.
    two.Rename(QStringLiteral("third"), QStringLiteral("third, renamed"));
    two.Delete(QStringLiteral("first"));
    two.Add(QStringLiteral("new on two"), QStringLiteral("202401010104"));
    two.Settle();
    one.Settle();
    QStringList expected { "\\'; UPDATE tables SET tablename = 'gotcha'; --|202401010102|1|1|1",
                           "third, renamed|202401010103|1|1|1", "new on two|202401010104|1|1|1" };
    if (old) {
        expected << "old|202301010101|1|1|1";
    }
    QCOMPARE(Sorted(server.Tasks()), Sorted(expected));
    QCOMPARE(Sorted(one.Tasks()), Sorted(expected));
    QCOMPARE(Sorted(two.Tasks()), Sorted(expected));
    // psql's own change goes through the same triggers.
    server.Run(QStringLiteral("UPDATE tables SET totalpages = '0' WHERE tablename = 'new on two'"));
    one.Settle();
    QVERIFY(one.Tasks().contains(QStringLiteral("new on two|202401010104|1|1|0")));
}

// The rights the README gives a second account: the task table and its sequence, and reading the sync's tables.
void TestSync::aRoleWithTheReadmesRightsSyncs()
{
    TServerDb server;
    TMachine owner(server.Address());
    owner.Add(QStringLiteral("owner's"));
    owner.Settle();
    const QString role = QStringLiteral("anna_%1").arg(QCoreApplication::applicationPid());
    TAdmin(TestServer()).Rows(QStringLiteral("DROP ROLE IF EXISTS ") + role, true);
    TAdmin(TestServer()).Run(QStringLiteral("CREATE ROLE ") + role + QStringLiteral(" LOGIN"));
    server.Run(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON tables TO %1; "
                              "GRANT USAGE ON SEQUENCE tables_id_seq TO %1; "
                              "GRANT SELECT ON tiskel_hub, tiskel_rev TO %1")
                   .arg(role));
    {
        TMachine anna(server.Address() + QStringLiteral(" user=") + role, false);
        QVERIFY(BuildListFromServer(anna.Folder()));
        anna.Add(QStringLiteral("anna's"));
        anna.Rename(QStringLiteral("owner's"), QStringLiteral("owner's, renamed by anna"));
        const TSyncReport report = anna.Settle();
        QVERIFY2(report.Refused.isEmpty(), qPrintable(report.Refused.join(QLatin1Char('\n'))));
        owner.Settle();
        QCOMPARE(Sorted(owner.Tasks()), Sorted(anna.Tasks()));
        anna.Delete(QStringLiteral("anna's"));
        anna.Settle();
        owner.Settle();
        QCOMPARE(owner.Tasks(), QStringList { "owner's, renamed by anna|202401020304|1|1|1" });
    }
    server.Run(QStringLiteral("DROP OWNED BY ") + role);
    TAdmin(TestServer()).Run(QStringLiteral("DROP ROLE ") + role);
}

void TestSync::aRoleWithoutRightsIsToldSo()
{
    TServerDb server;
    const QString role = QStringLiteral("bert_%1").arg(QCoreApplication::applicationPid());
    TAdmin(TestServer()).Rows(QStringLiteral("DROP ROLE IF EXISTS ") + role, true);
    TAdmin(TestServer()).Run(QStringLiteral("CREATE ROLE ") + role + QStringLiteral(" LOGIN"));
    server.Run(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
    const auto tryAs = [&] {
        TMachine bert(server.Address() + QStringLiteral(" user=") + role);
        bert.Add(QStringLiteral("b"));
        try {
            bert.Sync();
        } catch (const TSyncError &error) {
            return error.Message;
        }
        return QString();
    };
    // No list yet, and no right to make one.
    QString message = tryAs();
    QVERIFY2(message.contains(QStringLiteral("权限")) && !message.contains(QStringLiteral("不能创建数据库")),
             qPrintable(message));
    // A list made by its owner, and no right to it.
    TMachine owner(server.Address());
    owner.Settle();
    message = tryAs();
    QVERIFY2(message.contains(QStringLiteral("权限")), qPrintable(message));
    server.Run(QStringLiteral("DROP OWNED BY ") + role);
    TAdmin(TestServer()).Run(QStringLiteral("DROP ROLE ") + role);
}

void TestSync::connectionFailuresAreToldInTheProgramsWords_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("libpq");  // the library's own text, after the program's words
    QTest::addColumn<bool>("offline");
    QTest::newRow("missing database") << WithDatabase(TestServer(), QStringLiteral("no_such_list"))
                                      << "服务器上没有这个数据库"
                                      << "does not exist" << false;
    QTest::newRow("no server there") << "host=/nonexistent user=postgres dbname=postgres"
                                     << "无法连接到服务器"
                                     << "No such file or directory" << true;
    QTest::newRow("a password in Link.server") << TestServer() + QStringLiteral(" password=secret") << "密码"
                                               << "~/.pgpass" << false;
}

void TestSync::connectionFailuresAreToldInTheProgramsWords()
{
    QFETCH(QString, address);
    QFETCH(QString, words);
    QFETCH(QString, libpq);
    QFETCH(bool, offline);
    TMachine one(address);
    one.Add(QStringLiteral("a"));
    const QByteArray before = one.Bytes();
    try {
        one.Sync();
        QFAIL("connected");
    } catch (const TSyncError &error) {
        QVERIFY2(error.Message.startsWith(words) || error.Message.contains(words), qPrintable(error.Message));
        QVERIFY2(error.Message.indexOf(words) < error.Message.indexOf(libpq), qPrintable(error.Message));
        QCOMPARE(error.Offline, offline);
    }
    QCOMPARE(one.Bytes(), before);
}

void TestSync::anotherEncodingIsRefusedClearly()
{
    for (const QString &encoding : { QStringLiteral("LATIN1"), QStringLiteral("SQL_ASCII") }) {
        TServerDb server(TestServer(),
                         QStringLiteral("TEMPLATE template0 ENCODING '%1' LC_COLLATE 'C' LC_CTYPE 'C'").arg(encoding));
        TMachine one(server.Address());
        one.Add(QStringLiteral("中文"));
        const QByteArray before = one.Bytes();
        QString message;
        try {
            one.Sync();
        } catch (const TSyncError &error) {
            message = error.Message;
            QVERIFY(!error.Offline);
        }
        QVERIFY2(message.contains(encoding) && message.contains(QStringLiteral("UTF8")), qPrintable(message));
        QCOMPARE(one.Bytes(), before);
    }
}

void TestSync::moveToServer()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("x"), QStringLiteral("202401010101"));
    one.Add(QString(QChar(0xFEFF)) + QStringLiteral("y"), QStringLiteral("202401010102"), QStringLiteral("0"));
    QCOMPARE(MoveToServer(one.Db(), one.Server()), qint64(2));
    QCOMPARE(server.Tasks(), one.Tasks());
    // Into a list that holds a task (the first task of a window started there, say): refused, nothing moved.
    TMachine two(server.Address());
    two.Add(QStringLiteral("z"));
    try {
        MoveToServer(two.Db(), two.Server());
        QFAIL("moved into a list holding tasks");
    } catch (const TStoreError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("已有 2 个任务")), error.what());
    }
    QCOMPARE(server.Tasks().size(), 2);
    // Moved once: a second move is refused too.
    QVERIFY_THROWS_EXCEPTION(TStoreError, MoveToServer(one.Db(), one.Server()));
    // A name with a NUL: nothing moved.
    TServerDb empty;
    TMachine three(empty.Address());
    three.Add(QStringLiteral("fine"));
    three.Exec(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, TOTALPAGES) VALUES (?1, '1', '1')"),
               { QByteArray("a\0b", 3) });
    QVERIFY_THROWS_EXCEPTION(TStoreError, MoveToServer(three.Db(), three.Server()));
    QCOMPARE(empty.Value(QStringLiteral("SELECT count(*) FROM tables")), QStringLiteral("0"));
}

void TestSync::syncOnceOutputAndLock()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    one.Rename(QStringLiteral("a"), QStringLiteral("mine"));
    two.Rename(QStringLiteral("a"), QStringLiteral("theirs"));
    QString out;
    QString err;
    QCOMPARE(SyncOnce(two.Db(), two.Server(), out, err), 0);
    QVERIFY2(out.contains(QStringLiteral("sent: 0 added, 1 changed, 0 deleted")), qPrintable(out));
    out.clear();
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 0);
    // Both names printed; nothing is put on a clipboard, and nothing says so.
    QVERIFY2(out.contains(QStringLiteral("conflict: ")) && out.contains(QStringLiteral("“mine”"))
                 && out.contains(QStringLiteral("“theirs”")) && !out.contains(QStringLiteral("剪贴板")),
             qPrintable(out));
    QCOMPARE(one.Tasks(), two.Tasks());

    // Never beside another worker on the same Link.dll.
    TWorker worker(one.Folder());
    worker.Start();
    QTRY_VERIFY(worker.PassesRun() > 0);
    out.clear();
    err.clear();
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 3);
    QVERIFY(!err.isEmpty());
    worker.StopAndWait();
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 0);
}

void TestSync::theBackoffDoublesToItsCap()
{
    TBackoff backoff;
    QList<qint64> waits;
    for (int i = 0; i < 7; ++i) {
        waits << backoff.Failed().count();
    }
    QCOMPARE(waits, (QList<qint64> { 500, 1000, 2000, 4000, 8000, 8000, 8000 }));
    backoff.Succeeded();
    QCOMPARE(backoff.Failed().count(), 500);
}

// The changes that wait are counted in slices of a few thousand ids: a change at each edge of a slice and at both
// ends of the ids, a task deleted here and one new here are each counted once.
void TestSync::theWaitingCountSpansEverySlice()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Link.dll"));
    TSyncSession session(file, dir.filePath(QStringLiteral("Link.server")));
    session.OpenLocal(true);
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    const auto exec = [db](const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
    QVERIFY(exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                 "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id) "
                 "SELECT 'task ' || i, '202401010101', '1', '1', '1', i FROM n"));
    QVERIFY(exec("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id) VALUES "
                 "('lowest', '202401010101', '1', '1', '1', -9223372036854775808), "
                 "('highest', '202401010101', '1', '1', '1', 9223372036854775807)"));
    QVERIFY(exec("INSERT INTO tiskel_sync_task (local_id, uid, name, stamp, imageindex, langindex, status) "
                 "SELECT id, 'u' || id, TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES FROM TABLES"));
    QCOMPARE(session.Waiting(), 0);
    QVERIFY(exec("UPDATE TABLES SET TABLENAME = 'changed' WHERE id IN (1, 3999, 4000, 4001, 8000, 9999, 10000, "
                 "-9223372036854775808, 9223372036854775807)"));
    QVERIFY(exec("DELETE FROM TABLES WHERE id = 5000"));
    QVERIFY(exec("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id) "
                 "VALUES ('new here', '202401010101', '1', '1', '1', 20000)"));
    sqlite3_close(db);
    QCOMPARE(session.Waiting(), 11);
}

void TestSync::theWorkerCarriesChangesBothWays()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    TMachine two(server.Address());
    TWorker first(one.Folder());
    TWorker second(two.Folder());
    QSignalSpy told(&second, &TSyncWorker::ConflictFound);
    QSignalSpy states(&first, &TSyncWorker::StateChanged);
    QSignalSpy secondStates(&second, &TSyncWorker::StateChanged);
    first.Start();
    second.Start();
    if (!QTest::qWaitFor([&] { return two.Tasks() == one.Tasks(); }, 5000)) {
        for (const QSignalSpy *spy : { &states, &secondStates }) {
            for (const QVariantList &state : *spy) {
                qInfo() << "state:" << state[0].toString();
            }
        }
    }
    QCOMPARE(two.Tasks(), one.Tasks());
    QElapsedTimer latency;
    latency.start();
    one.Add(QStringLiteral("b"));
    first.Nudge();
    QTRY_COMPARE_WITH_TIMEOUT(two.Tasks(), one.Tasks(), 5000);
    qInfo("a new task on one machine was in the other's Link.dll after %lld ms", qint64(latency.elapsed()));
    two.Flip(QStringLiteral("b"));
    QTRY_COMPARE_WITH_TIMEOUT(one.Tasks(), two.Tasks(), 5000);
    // A rename that loses is told, with the machine's own name for the clipboard.
    second.StopAndWait();
    two.Rename(QStringLiteral("a"), QStringLiteral("second's"));
    one.Rename(QStringLiteral("a"), QStringLiteral("first's"));
    QTRY_COMPARE_WITH_TIMEOUT(server.Tasks().value(0).section(QLatin1Char('|'), 0, 0), QStringLiteral("first's"), 5000);
    TWorker again(two.Folder());
    QSignalSpy toldAgain(&again, &TSyncWorker::ConflictFound);
    again.Start();
    QTRY_COMPARE_WITH_TIMEOUT(toldAgain.size(), 1, 5000);
    QCOMPARE(toldAgain[0][1].toString(), QStringLiteral("second's"));
    QTRY_COMPARE_WITH_TIMEOUT(two.Tasks(), one.Tasks(), 5000);
    QVERIFY(told.isEmpty());
    // Online with nothing waiting: a plain caption.
    QVERIFY(!states.isEmpty());
    QCOMPARE(states.last()[0].toString(), QString());
    first.StopAndWait();
    again.StopAndWait();
}

void TestSync::oneWorkerAtATimeForALinkDll()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    const QString workers = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                           "'tiskel-sync' AND datname = current_database()");
    auto first = std::make_unique<TWorker>(one.Folder());
    TWorker second(one.Folder());
    first->Start();
    QTRY_VERIFY(first->PassesRun() > 0);
    second.Start();
    QTest::qWait(1500);
    QCOMPARE(second.PassesRun(), 0);
    QCOMPARE(server.Value(workers), QStringLiteral("1"));
    // The idle one, told of a write (its window's command), rests: it does not spin on the lock it cannot take.
    const auto processCpu = [] {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    const double cpuBefore = processCpu();
    second.Nudge();
    QThread::msleep(1000);
    QVERIFY2(processCpu() - cpuBefore < 100, qPrintable(QStringLiteral("%1 ms").arg(processCpu() - cpuBefore)));
    // The first one ends (its window closed): the second takes over.
    first.reset();
    QTRY_VERIFY_WITH_TIMEOUT(second.PassesRun() > 0, 5000);
    one.Add(QStringLiteral("b"));
    QTRY_COMPARE_WITH_TIMEOUT(server.Tasks().size(), 2, 5000);
}

void TestSync::aNotificationFloodRereadsNothing()
{
    TServerDb server;
    TMachine one(server.Address());
    for (int i = 0; i < 50; ++i) {
        one.Add(QStringLiteral("task %1").arg(i));
    }
    TWorker worker(one.Folder());
    worker.Start();
    QTRY_COMPARE_WITH_TIMEOUT(server.Tasks().size(), 50, 5000);
    QTRY_VERIFY(worker.PassesRun() >= 2);
    QTest::qWait(500);
    const qint64 pulled = worker.RowsPulled();
    const qint64 passes = worker.PassesRun();
    const QString role = QStringLiteral("mallory_%1").arg(QCoreApplication::applicationPid());
    TAdmin(TestServer()).Rows(QStringLiteral("DROP ROLE IF EXISTS ") + role, true);
    TAdmin(TestServer()).Run(QStringLiteral("CREATE ROLE ") + role + QStringLiteral(" LOGIN"));
    {
        TAdmin mallory(server.Address() + QStringLiteral(" user=") + role);
        for (int i = 0; i < 20; ++i) {
            mallory.Run(QStringLiteral("SELECT pg_notify('tiskel_tables', '') FROM generate_series(1, 1) ; "
                                       "SELECT pg_notify('tiskel_tables', 'x')"));
            QTest::qWait(50);
        }
    }
    QTest::qWait(500);
    QCOMPARE(worker.RowsPulled(), pulled);
    // Coalesced: at most one pass for each spacing interval of the flood's second, and far fewer than notices.
    QVERIFY2(worker.PassesRun() - passes <= 10, qPrintable(QString::number(worker.PassesRun() - passes)));
    worker.StopAndWait();
    TAdmin(TestServer()).Run(QStringLiteral("DROP ROLE ") + role);
}

void TestSync::theWorkerListensAgainAfterAReconnect()
{
    TServerDb server;
    TMachine one(server.Address());
    TWorker worker(one.Folder());
    worker.Start();
    QTRY_VERIFY(worker.PassesRun() > 0);
    const qint64 passes = worker.PassesRun();
    const QString backend = QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = 'tiskel-sync' "
                                           "AND datname = current_database()");
    const QString first = server.Value(backend);
    QVERIFY(!first.isEmpty());
    server.Run(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(first));
    QTRY_VERIFY_WITH_TIMEOUT(!server.Value(backend).isEmpty() && server.Value(backend) != first, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(worker.PassesRun() > passes, 5000);  // the pass after connecting
    QTest::qWait(300);
    server.Run(QStringLiteral("INSERT INTO tables (tablename, pclass, totalpages) VALUES ('told', '1', '1')"));
    // Only a notification brings it this soon (the pull without one comes every 30 s).
    QTRY_COMPARE_WITH_TIMEOUT(one.Tasks().size(), 1, 3000);
    worker.StopAndWait();
}

void TestSync::aStoppedOrFrozenServerIsBounded_data()
{
    QTest::addColumn<bool>("freeze");
    QTest::newRow("stopped (pg_ctl stop)") << false;
    QTest::newRow("frozen (SIGSTOP)") << true;
}

void TestSync::aStoppedOrFrozenServerIsBounded()
{
    QFETCH(bool, freeze);
    TOwnCluster cluster;
    TServerDb server(cluster.Address());
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    TWorker worker(one.Folder());
    QSignalSpy states(&worker, &TSyncWorker::StateChanged);
    worker.Start();
    QTRY_VERIFY(worker.PassesRun() > 0);
    if (freeze) {
        cluster.Freeze();
    } else {
        cluster.Stop();
    }
    // Edited meanwhile: it waits, and the caption says so.
    one.Add(QStringLiteral("offline"));
    worker.Nudge();
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last()[0].toString().startsWith(QStringLiteral("离线：1 项")),
                             15000);
    worker.StopAndWait();

    // tiskel --sync gives up within 15 s and leaves Link.dll as it was.
    const QByteArray before = one.Bytes();
    QElapsedTimer timer;
    timer.start();
    QString out;
    QString err;
    QVERIFY(SyncOnce(one.Db(), one.Server(), out, err) != 0);
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!err.isEmpty());
    QCOMPARE(one.Bytes(), before);
    if (freeze) {
        cluster.Continue();
        QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 0);
        QCOMPARE(server.Tasks(), one.Tasks());
    }
}

// A worker ended while it waits on a frozen server leaves no thread behind: the process may end at once, without
// that thread meeting the static objects as they are destroyed.
void TestSync::aWorkerEndsAtOnceOnAFrozenServer()
{
    TOwnCluster cluster;
    TServerDb server(cluster.Address());
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    // The server answers again before the test's own clean-up speaks to it, whatever failed.
    const auto thaw = qScopeGuard([&cluster] { cluster.Continue(); });
    {
        TSyncWorker worker(one.Folder());
        worker.Start();
        QTRY_VERIFY(worker.PassesRun() > 0);
        cluster.Freeze();
        // The next pass sends this and waits for an answer that does not come.
        one.Add(QStringLiteral("offline"));
        worker.Nudge();
        QTest::qWait(500);
        QVERIFY(!TSyncWorker::AllEnded());
    }
    QVERIFY(TSyncWorker::AllEnded());
}

// Three machines edit at random, each now and then cut off from the server; once all are back and synced, all hold
// the same list, and every change that lost was told to the machine that made it, and only such changes: a rename
// whose name never reached the server is told with that name on the clipboard, a delete whose task lives on is told
// with a name the task had. The server logs every name each task ever had (an audit trigger of the test's own), so
// that a change that reached it and was later changed again in turn is no loss.
void TestSync::randomEditsAndPartitionsConverge()
{
    TServerDb server;
    std::vector<std::unique_ptr<TMachine>> machines;
    machines.push_back(std::make_unique<TMachine>(server.Address()));
    machines[0]->Settle();
    server.Run(QStringLiteral(
        "CREATE TABLE audit (uid uuid, name text); "
        "CREATE FUNCTION zz_audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO audit SELECT r.uid, NEW.tablename FROM tiskel_rev r WHERE r.id = NEW.id; RETURN NULL; END $$; "
        "CREATE TRIGGER zz_audit AFTER INSERT OR UPDATE ON tables FOR EACH ROW EXECUTE FUNCTION zz_audit()"));
    for (int i = 0; i < 5; ++i) {
        machines[0]->Add(QStringLiteral("seed %1").arg(i), QStringLiteral("20240101010%1").arg(i));
    }
    machines[0]->Settle();
    for (int i = 1; i < 3; ++i) {
        machines.push_back(std::make_unique<TMachine>(server.Address(), false));
        QVERIFY(BuildListFromServer(machines.back()->Folder()));
    }

    // What each machine did since its last pass (its own later edit of the same task replaces the earlier one),
    // what it sent off with a pass, and what it was told.
    std::vector<std::map<qint64, QString>> adding(3);  // local id: the name of a new task, still to go up
    std::vector<std::map<qint64, QString>> renaming(3);  // local id: the new name, still to go up
    QList<QPair<size_t, QString>> renamed;  // a name given by a machine, gone up with a pass
    QList<QPair<size_t, QByteArray>> deleted;  // the identity of a task a machine deleted
    QStringList added;
    std::vector<QStringList> toldNames(3);  // the own names put on the clipboard
    std::vector<QStringList> toldMessages(3);
    const auto sync = [&](size_t m, bool settle) {
        const TSyncReport report = settle ? machines[m]->Settle() : machines[m]->Sync();
        for (const TSyncConflict &conflict : report.Conflicts) {
            toldMessages[m] << conflict.Message;
            if (!conflict.ClipboardText.isEmpty()) {
                toldNames[m] << conflict.ClipboardText;
            }
        }
        for (const auto &[id, name] : renaming[m]) {
            renamed.append({ m, name });
        }
        renaming[m].clear();
        for (const auto &[id, name] : adding[m]) {
            added << name;
        }
        adding[m].clear();
    };

    QRandomGenerator random(20261216);
    for (int round = 0; round < 150; ++round) {
        const size_t m = random.bounded(3);
        TMachine &machine = *machines[m];
        const QStringList names = machine.Query(QStringLiteral("SELECT TABLENAME FROM TABLES"));
        const QString name = names.isEmpty() ? QString() : names[random.bounded(int(names.size()))];
        const qint64 id = name.isEmpty() ? 0 : machine.IdOf(name);
        switch (random.bounded(4)) {
        case 0: {
            const QString name = QStringLiteral("added %1").arg(round);
            adding[m][machine.Add(name, QStringLiteral("2024020202%1").arg(round % 60, 2, 10, QLatin1Char('0')))]
                = name;
        } break;
        case 1:
            if (id != 0) {
                renaming[m][id] = QStringLiteral("renamed %1").arg(round);
                if (adding[m].count(id)) {
                    adding[m][id] = renaming[m][id];
                }
                machine.Rename(name, renaming[m][id]);
            }
            break;
        case 2:
            if (id != 0) {
                machine.Flip(name);
            }
            break;
        case 3:
            if (id != 0 && random.bounded(2) == 0) {
                const QString uid = machine
                                        .Query(QStringLiteral("SELECT uid FROM tiskel_sync_task WHERE local_id = ?1"),
                                               { QString::number(id) })
                                        .value(0);
                renaming[m].erase(id);
                adding[m].erase(id);
                machine.Delete(name);
                if (!uid.isEmpty()) {
                    deleted.append({ m, uid.toUtf8() });
                }
            }
            break;
        }
        // A machine online in this round syncs; the others stay cut off.
        if (random.bounded(3) == 0) {
            sync(m, false);
        }
    }
    for (int settle = 0; settle < 3; ++settle) {
        for (size_t m = 0; m < machines.size(); ++m) {
            sync(m, true);
        }
    }
    // Each machine orders by its own ids.
    QCOMPARE(Sorted(machines[1]->Tasks()), Sorted(machines[0]->Tasks()));
    QCOMPARE(Sorted(machines[2]->Tasks()), Sorted(machines[0]->Tasks()));
    QCOMPARE(Sorted(server.Tasks()), Sorted(machines[0]->Tasks()));

    TAdmin admin(server.Address());
    const QStringList reached = admin.Rows(QStringLiteral("SELECT name FROM audit"));
    for (const QString &name : added) {
        QVERIFY2(reached.contains(name), qPrintable(name));
    }
    int renamesLost = 0;
    for (const auto &[m, name] : renamed) {
        const bool told = toldNames[m].contains(name);
        // Lost and told, or on the server: never both, never neither.
        QVERIFY2(
            told != reached.contains(name),
            qPrintable(
                QStringLiteral("machine %1's rename to “%2”: %3")
                    .arg(m)
                    .arg(name, told ? QStringLiteral("told, and on the server") : QStringLiteral("lost silently"))));
        renamesLost += told ? 1 : 0;
    }
    // A delete whose task lives on was told; a delete told as undone was one of the machine's (a task it deleted
    // had that name), though it may have deleted the task again since.
    int deletesLost = 0;
    std::set<std::pair<size_t, QByteArray>> deletes(deleted.begin(), deleted.end());
    std::vector<QStringList> deleteMessages(3);
    for (const auto &[m, uid] : deletes) {
        const QStringList names
            = admin.Rows(QStringLiteral("SELECT name FROM audit WHERE uid = '%1'").arg(QString::fromUtf8(uid)));
        for (const QString &name : names) {
            deleteMessages[m] << DeleteLostMessage(name.toUtf8());
        }
        const bool alive
            = admin.Value(QStringLiteral("SELECT count(*) FROM tiskel_rev WHERE uid = '%1' AND NOT deleted")
                              .arg(QString::fromUtf8(uid)))
            != QStringLiteral("0");
        if (alive) {
            ++deletesLost;
            bool told = false;
            for (const QString &name : names) {
                told = told || toldMessages[m].contains(DeleteLostMessage(name.toUtf8()));
            }
            QVERIFY2(
                told,
                qPrintable(QStringLiteral("machine %1's delete of “%2” undone silently").arg(m).arg(names.value(0))));
        }
    }
    for (size_t m = 0; m < 3; ++m) {
        for (const QString &message : toldMessages[m]) {
            QVERIFY2(!message.contains(QStringLiteral("本机的删除没有生效")) || deleteMessages[m].contains(message),
                     qPrintable(message));
        }
    }
    qInfo("renames: %lld (%d lost and told); deletes: %lld (%d undone and told)", qint64(renamed.size()), renamesLost,
          qint64(deleted.size()), deletesLost);
    QVERIFY(renamesLost > 0 && deletesLost > 0);
}

QTEST_GUILESS_MAIN(TestSync)
#include "tst_Sync.moc"
