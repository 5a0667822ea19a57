// The sync between machines, each a folder with its own Link.dll, through one list on the tests' private server:
// every row of the conflict rules, the first link both ways, lost answers, commits out of order, byte-exact round
// trips, a server reset, server tables of other shapes, a role with the README's rights alone, a notification
// flood, a stopped and a frozen server, and the worker's back-off and reconnection.
// Local edits are plain SQLite writes, as another program (sqlite3) makes them: the sync finds every change in the
// file itself.

#include "SyncSupport.h"
#include "platform/TaskText.h"
#include "store/MoveToServer.h"
#include "store/StoreError.h"
#include "store/TaskJournal.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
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
    void aFirstLinkSendsNewTasksManyAtATime();
    void changesToManyTasksGoUpManyAtATime();
    void aFirstStartOfflineAddsNoFirstTaskToTheServersList_data();
    void aFirstStartOfflineAddsNoFirstTaskToTheServersList();
    void everyListTheSyncWritesHasTheChangeLog_data();
    void everyListTheSyncWritesHasTheChangeLog();
    void aFirstStartsListGivesWayToTheServersOnlyWhileUntouched_data();
    void aFirstStartsListGivesWayToTheServersOnlyWhileUntouched();
    void bothHoldingTasksAreNotDoubled();
    void aPulledTaskNeverTakesTheIdOfATaskDeletedHere();
    void aLostAnswerIsSentAgainWithoutADouble();
    void commitsOutOfOrderSkipNothing();
    void anOpenTransactionHoldsOnlyItsOwnTask();
    void valuesTravelByteForByte();
    void aRefusedTaskDeletedHereWaitsNoMore_data();
    void aRefusedTaskDeletedHereWaitsNoMore();
    void aResetOrRestoredServerLosesAndDoublesNothing_data();
    void aResetOrRestoredServerLosesAndDoublesNothing();
    void aCopiedListIsAMachineOfItsOwn_data();
    void aCopiedListIsAMachineOfItsOwn();
    void aTaskTheCopyAddsBeforeItsFirstSyncIsATaskOfItsOwn();
    void aCopysChangeToATaskNotSentYetIsNeverLostSilently();
    void theWorkerFollowsAFileMovedOverLinkDll_data();
    void theWorkerFollowsAFileMovedOverLinkDll();
    void lostOrEditedAgreedValuesHeal_data();
    void lostOrEditedAgreedValuesHeal();
    void serverTablesOfOtherShapes_data();
    void serverTablesOfOtherShapes();
    void changesMadeWhileTheTriggersWereMissingReachEveryMachine_data();
    void changesMadeWhileTheTriggersWereMissingReachEveryMachine();
    void aSessionInReplicaModeIsRefused();
    void aRoleWithTheReadmesRightsSyncs();
    void aRoleWithoutRightsIsToldSo();
    void noOtherAccountCanHoldTheRevisionOrder();
    void anEditorChangesTasksAndNothingElse();
    void aListOfAnEarlierVersionMovesAtItsOwnersSync();
    void aListWhoseNewTasksDrewRevisionsRowByRowMovesAtItsOwnersSync();
    void tamperedRevisionsAreRelinkedOrRefused_data();
    void tamperedRevisionsAreRelinkedOrRefused();
    void aChangeRefusedForWantOfARightNamesTheRight();
    void connectionFailuresAreToldInTheProgramsWords_data();
    void connectionFailuresAreToldInTheProgramsWords();
    void anotherEncodingIsRefusedClearly();
    void moveToServer();
    void syncOnceOutputAndLock();
    void aConflictIsKeptUntilItIsTold();
    void everyMachineWhoseDeleteLostIsTold();
    void syncOnceFailsWhileTheListsDiffer_data();
    void syncOnceFailsWhileTheListsDiffer();
    void syncOnceNamesEveryTaskBothWays();
    void syncOnceTellsEachRefusalOncePrintably();
    void anotherListIsMergedOnlyWhenAskedFor();
    void aServerRestoredFromADumpUndoesNothingDoneSince();

    void theBackoffDoublesToItsCap();
    void theWaitingCountSpansEverySlice();
    void theWorkerCarriesChangesBothWays();
    void oneWorkerAtATimeForALinkDll();
    void aNotificationFloodRereadsNothing();
    void theWorkerListensAgainAfterAReconnect();
    void aWriteMadeDuringAPassGoesUpAtOnce();
    void aStoppedOrFrozenServerIsBounded_data();
    void aStoppedOrFrozenServerIsBounded();
    void aWorkerEndsAtOnceOnAFrozenServer();
    void aWorkerStartedOnAFrozenServerSaysItIsOffline();
    void aBriefRestartAfterALongOutageIsBriefOffline();

    void randomEditsAndPartitionsConverge_data();
    void randomEditsAndPartitionsConverge();

    void aServerIdAtTheEndOfTheIdsLeavesRoomForNewTasks();
    void aBatchRowTheServerSkipsMovesNoIdentity();
    void aTaskTheServerRefusesIsNamedShortly_data();
    void aTaskTheServerRefusesIsNamedShortly();
};

void TestSync::init()
{
    if (TestServer().isEmpty()) {
        QSKIP("no test server (TISKEL_TEST_SERVER)");
    }
    // TISKEL_PULL_PAGE_ROWS=<number> pulls in pages of that many revisions (a small page pages a small list).
    if (qEnvironmentVariableIsSet("TISKEL_PULL_PAGE_ROWS")) {
        TSyncSession::PullPageRows = qEnvironmentVariableIntValue("TISKEL_PULL_PAGE_ROWS");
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

    // The name that reached the server first stays. Machine 2 is told, and its losing name b2 is
    // handed over for the clipboard so that the typing is not lost.
    QTest::newRow("rename, rename differently") << "rename:b1"
                                                << "rename:b2" << QStringList { "b1|1" } << 0 << 1 << "b2";
    // An edit wins over a delete, so the task comes back on machine 1, and machine 1 is the one
    // told that its delete was undone.
    QTest::newRow("delete, rename") << "delete"
                                    << "rename:b2" << QStringList { "b2|1" } << 1 << 0 << "";
    QTest::newRow("delete, flip") << "delete"
                                  << "flip" << QStringList { "a|0" } << 1 << 0 << "";
    // The same rule from the other side: machine 2's delete loses and machine 2 is told. No name
    // was lost, so there is nothing for the clipboard.
    QTest::newRow("rename, delete") << "rename:b1"
                                    << "delete" << QStringList { "b1|1" } << 0 << 1 << "";
    // Name and status are merged separately. Each side changed only one of them, so both changes
    // stay and nobody is told.
    QTest::newRow("rename, flip") << "rename:b1"
                                  << "flip" << QStringList { "b1|0" } << 0 << 0 << "";
    QTest::newRow("flip, rename") << "flip"
                                  << "rename:b2" << QStringList { "b2|0" } << 0 << 0 << "";
    // Two equal tasks made on machines that are already linked are two tasks, even though name and
    // stamp agree.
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
    // Built from the server, so both machines start from the same linked task and their edits
    // below concern the same row.
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    QCOMPARE(two.Tasks(), one.Tasks());

    // An operation is a verb with an optional argument after a colon. "rename:b1" gives b1, and
    // "delete" gives an empty argument that is not used. Both machines add with the same stamp, so
    // that two adds are equal in every field.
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
    // Machine 1 goes first, so its edit is on the server when machine 2 brings the later one. The
    // second round carries the outcome back to machine 1 and then lets machine 2 see whatever that
    // caused. The reports are summed, since a conflict may be told in either round.
    TSyncReport toOne = one.Sync();
    TSyncReport toTwo = two.Settle();
    toOne.Add(one.Settle());
    toTwo.Add(two.Settle());

    QStringList expected;
    for (const QString &row : one.Tasks()) {
        const QStringList fields = row.split(QLatin1Char('|'));
        // This list holds what machine 1 really has, cut down to the name and the status, which is
        // field 4.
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
    // After this the task made first carries the newer change, so a build that followed the order
    // of changes would put it last and fail the comparison below.
    one.Settle();

    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    QCOMPARE(two.Tasks(), one.Tasks());
    QVERIFY(!two.Tasks().join(QLatin1Char(' ')).contains(QStringLiteral("新任务")));
    // Built with the server's ids.
    QCOMPARE(two.Query(QStringLiteral("SELECT id FROM TABLES ORDER BY id")),
             TAdmin(server.Address()).Rows(QStringLiteral("SELECT id FROM tables ORDER BY id")));
    // The file with this suffix belongs to a build in progress, and a finished build may not leave
    // it behind.
    QVERIFY(!QFile::exists(two.Db() + QStringLiteral(".building")));
    // Built already: not again.
    QVERIFY(!BuildListFromServer(two.Folder()));
}

// A first link sends this machine's tasks many to a statement: to a distant server each statement is a round trip.
// Every task's identity lands on its own row of the server's.
void TestSync::aFirstLinkSendsNewTasksManyAtATime()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Settle();  // the server's list and its triggers
    // The statements that add tasks, counted on the server.
    server.Run(QStringLiteral(
        "CREATE TABLE inserts (n int); "
        "CREATE FUNCTION count_inserts() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO inserts VALUES (1); "
        "RETURN NULL; END $$; "
        "CREATE TRIGGER count_inserts AFTER INSERT ON tables FOR EACH STATEMENT EXECUTE FUNCTION count_inserts()"));
    one.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                            "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                            "SELECT 'task ' || i, '202401010101', '1', '1', i % 2 FROM n"));
    const TSyncReport report = one.Settle();
    QVERIFY2(report.Refused.isEmpty(), qPrintable(report.Refused.join(QLatin1Char('\n'))));
    QCOMPARE(report.SentAdded, 1200);
    const int statements = server.Value(QStringLiteral("SELECT count(*) FROM inserts")).toInt();
    QVERIFY2(statements <= 10, qPrintable(QStringLiteral("1200 new tasks took %1 statements").arg(statements)));
    QCOMPARE(Sorted(server.Tasks()), Sorted(one.Tasks()));
    // name|identity, here and on the server.
    const QStringList here = one.Query(QStringLiteral(
        "SELECT t.TABLENAME || '|' || lower(s.uid) FROM TABLES t JOIN tiskel_sync_task s ON s.local_id = t.id"));
    QCOMPARE(here.size(), 1200);
    QCOMPARE(Sorted(TAdmin(server.Address())
                        .Rows(QStringLiteral("SELECT t.tablename || '|' || r.uid FROM tables t JOIN tiskel_rev r "
                                             "ON r.id = t.id AND NOT r.deleted"))),
             Sorted(here));
}

// Changes made offline to many tasks go up many at a time, each still a checked write of its own: a task changed
// elsewhere first is told as a conflict, one the server refuses (a name longer than its column) waits and is told
// once, and every other change lands.
void TestSync::changesToManyTasksGoUpManyAtATime()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                            "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                            "SELECT 'task ' || i, '202401010101', '1', '1', '1' FROM n"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    server.Run(QStringLiteral(
        "CREATE TABLE updates (n int); "
        "CREATE FUNCTION count_updates() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO updates VALUES (1); "
        "RETURN NULL; END $$; "
        "CREATE TRIGGER count_updates AFTER UPDATE ON tables FOR EACH STATEMENT EXECUTE FUNCTION count_updates()"));
    two.Rename(QStringLiteral("task 7"), QStringLiteral("task 7, by two"));
    two.Settle();
    server.Run(QStringLiteral("DELETE FROM updates"));
    // Offline on one: every task renamed or finished, one name too long for the server.
    one.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = TABLENAME || ', renamed' WHERE id % 2 = 0"));
    one.Exec(QStringLiteral("UPDATE TABLES SET TOTALPAGES = '0' WHERE id % 2 = 1"));
    one.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'task 7, by one'  WHERE TABLENAME = 'task 7'"));
    const QString tooLong(300, QLatin1Char('x'));
    one.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = ?1 WHERE TABLENAME = 'task 500, renamed'"), { tooLong });
    const TSyncReport report = one.Settle();
    const int statements = server.Value(QStringLiteral("SELECT count(*) FROM updates")).toInt();
    QVERIFY2(statements <= 20, qPrintable(QStringLiteral("1200 changes took %1 statements").arg(statements)));
    QCOMPARE(report.Refused.size(), 1);
    QVERIFY2(report.Refused.front().contains(QStringLiteral("xxxx")), qPrintable(report.Refused.front()));
    QCOMPARE(report.Conflicts.size(), 1);
    QCOMPARE(report.Conflicts.front().ClipboardText, QStringLiteral("task 7, by one"));
    two.Settle();
    const QStringList onServer = Sorted(server.Tasks());
    QCOMPARE(Sorted(two.Tasks()), onServer);
    QVERIFY(onServer.contains(QStringLiteral("task 7, by two|202401010101|1|1|0")));
    QVERIFY(onServer.contains(QStringLiteral("task 8, renamed|202401010101|1|1|1")));
    QVERIFY(onServer.contains(QStringLiteral("task 9|202401010101|1|1|0")));
    QVERIFY(onServer.contains(QStringLiteral("task 500|202401010101|1|1|1")));
    // Only the refused name differs.
    QStringList here = Sorted(one.Tasks());
    here.removeOne(tooLong + QStringLiteral("|202401010101|1|1|1"));
    QStringList there = onServer;
    there.removeOne(QStringLiteral("task 500|202401010101|1|1|1"));
    QCOMPARE(here, there);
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

void TestSync::everyListTheSyncWritesHasTheChangeLog_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a new machine's list built from the server's") << "built";
    QTest::newRow("the server's list in place of a first start's") << "first start";
    QTest::newRow("a list of its own linked for the first time") << "first link";
}

// A window follows the changes the sync (or any program) makes from the file's log of changed tasks, without reading
// the whole list, from the first change on.
void TestSync::everyListTheSyncWritesHasTheChangeLog()
{
    QFETCH(QString, how);
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("b"), QStringLiteral("202401010102"));
    TMachine two(server.Address(), how != QStringLiteral("built"));
    if (how == QStringLiteral("first link")) {
        two.Add(QStringLiteral("mine"), QStringLiteral("202401010103"));
        two.Settle();
    }
    one.Settle();
    if (how == QStringLiteral("built")) {
        QVERIFY(BuildListFromServer(two.Folder()));
    } else if (how == QStringLiteral("first start")) {
        two.Exec(Statements::FirstTaskInsert(TimeStamps::FirstTaskStamp(QDateTime::currentDateTime())));
        TSyncSession session(two.Db(), two.Server());
        session.OpenLocal();
        session.Connect(TClock::now() + TSyncSession::StepLimit);
        QVERIFY(session.TakeServerListForFirstStart(nullptr));
        session.Disconnect();
    }
    QCOMPARE(two.Query(Statements::ChangeLogPresent), QStringList { QString::number(Statements::ChangeLogParts) });
    QCOMPARE(one.Query(Statements::ChangeLogPresent), QStringList { QString::number(Statements::ChangeLogParts) });
    // The log names the next change another program makes.
    const QString last = two.Query(Statements::ChangeLogLast).value(0);
    two.Rename(QStringLiteral("a"), QStringLiteral("renamed"));
    const QStringList logged = two.Query(QStringLiteral("SELECT id FROM tiskel_changes WHERE seq > ?1"), { last });
    QCOMPARE(logged, two.Query(QStringLiteral("SELECT id FROM TABLES WHERE TABLENAME = 'renamed'")));
    QCOMPARE(two.Query(QStringLiteral("PRAGMA integrity_check")), QStringList { QStringLiteral("ok") });
}

void TestSync::aFirstStartsListGivesWayToTheServersOnlyWhileUntouched_data()
{
    QTest::addColumn<QString>("meanwhile");  // done to Link.dll while the server's list is being built
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QStringList>("result");  // the names everywhere after the next passes, sorted
    QTest::newRow("untouched") << "" << true << QStringList { "a", "b" };
    QTest::newRow("the first task renamed") << "rename" << false << QStringList { "a", "b", "mine" };
    QTest::newRow("a task added") << "add" << false << QStringList { "a", "added", "b" };
}

// The server's list is built beside a first start's Link.dll, and put in its place only if Link.dll still holds
// its untouched first task alone when the build is done: a change the user made meanwhile is merged instead.
void TestSync::aFirstStartsListGivesWayToTheServersOnlyWhileUntouched()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, replaced);
    QFETCH(QStringList, result);
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("b"), QStringLiteral("202401010102"), QStringLiteral("0"));
    one.Settle();

    // As the window's first start leaves it.
    TMachine fresh(server.Address());
    fresh.Exec(Statements::FirstTaskInsert(TimeStamps::FirstTaskStamp(QDateTime::currentDateTime())));
    TSyncSession session(fresh.Db(), fresh.Server());
    session.OpenLocal();
    session.Connect(TClock::now() + TSyncSession::StepLimit);
    QVERIFY(session.HoldsOnlyUntouchedFirstTask());
    const auto reset = qScopeGuard([] { TSyncSession::ChangesRead = nullptr; });
    TSyncSession::ChangesRead = [&] {
        if (meanwhile == QStringLiteral("rename")) {
            fresh.Rename(QStringLiteral("新任务"), QStringLiteral("mine"));
        } else if (meanwhile == QStringLiteral("add")) {
            fresh.Add(QStringLiteral("added"), QStringLiteral("202402020202"));
        }
    };
    QCOMPARE(session.TakeServerListForFirstStart(nullptr), replaced);
    TSyncSession::ChangesRead = nullptr;
    QVERIFY(!QFile::exists(fresh.Db() + QStringLiteral(".building")));
    QCOMPARE(session.LocalOpen(), !replaced);
    if (replaced) {
        QCOMPARE(fresh.Tasks(), one.Tasks());
        QCOMPARE(fresh.Query(QStringLiteral("SELECT id FROM TABLES ORDER BY id")),
                 TAdmin(server.Address()).Rows(QStringLiteral("SELECT id FROM tables ORDER BY id")));
    } else {
        QVERIFY(!session.HoldsOnlyUntouchedFirstTask());
    }
    session.CloseLocal();
    session.Disconnect();
    fresh.Settle();
    one.Settle();
    QStringList names;
    for (const QString &row : fresh.Tasks()) {
        names << row.section(QLatin1Char('|'), 0, 0);
    }
    QCOMPARE(Sorted(names), result);
    QCOMPARE(Sorted(fresh.Tasks()), Sorted(server.Tasks()));
    QCOMPARE(Sorted(one.Tasks()), Sorted(server.Tasks()));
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
    // This machine has a list of its own that was never linked. Its first pass can only recognise
    // shared tasks by their content.
    TMachine two(server.Address());
    two.Add(QStringLiteral("shared"), QStringLiteral("202401010101"));
    two.Add(QStringLiteral("twice"), QStringLiteral("202401010103"));
    two.Add(QStringLiteral("twice"), QStringLiteral("202401010103"));
    two.Add(QStringLiteral("shared"), QStringLiteral("202401010109"));  // another stamp: another task
    two.Add(QStringLiteral("only two"), QStringLiteral("202401010104"));
    two.Settle();
    one.Settle();
    // The lists hold four and five tasks. "shared" with the same stamp and the two equal "twice"
    // pair off one to one, which removes three from the nine and leaves six. Collapsing equal
    // tasks would give too few, and not matching them too many.
    const QStringList expected
        = Sorted({ "shared|202401010101|1|1|1", "twice|202401010103|1|1|1", "twice|202401010103|1|1|1",
                   "only one|202401010102|1|1|1", "shared|202401010109|1|1|1", "only two|202401010104|1|1|1" });
    QCOMPARE(Sorted(server.Tasks()), expected);
    QCOMPARE(Sorted(one.Tasks()), expected);
    QCOMPARE(Sorted(two.Tasks()), expected);
}

// A Link.dll never gives an id twice: a task the sync brings in does not take the id of a task deleted here, so that
// Ctrl+Z of the delete puts the task back under its own id.
void TestSync::aPulledTaskNeverTakesTheIdOfATaskDeletedHere()
{
    TServerDb server;
    // Another machine's task holds the server's id 3 (the two before it deleted since).
    TMachine two(server.Address());
    for (const QString &name : { QStringLiteral("gone 1"), QStringLiteral("gone 2"), QStringLiteral("theirs") }) {
        two.Add(name);
    }
    two.Settle();
    two.Delete(QStringLiteral("gone 1"));
    two.Delete(QStringLiteral("gone 2"));
    two.Settle();
    QCOMPARE(server.Value(QStringLiteral("SELECT id FROM tables")), QStringLiteral("3"));
    // This machine made its own tasks 1 to 3 before it ever synced, and deletes its newest one; the window keeps the
    // row for Ctrl+Z.
    TMachine one(server.Address());
    one.Add(QStringLiteral("mine 1"));
    one.Add(QStringLiteral("mine 2"));
    const qint64 newest = one.Add(QStringLiteral("mine 3"));
    QCOMPARE(newest, qint64(3));
    TSavedRows removed;
    {
        TAdoConnection connection(one.Db());
        removed = TaskJournal::Save(connection, QStringLiteral("id = %1").arg(newest));
    }
    QCOMPARE(removed.Count(), 1);
    one.Delete(QStringLiteral("mine 3"));
    one.Settle();
    QVERIFY(one.IdOf(QStringLiteral("theirs")) != 0);

    // Ctrl+Z.
    std::vector<qint64> refused;
    {
        TAdoConnection connection(one.Db());
        refused = TaskJournal::Restore(connection, removed);
    }
    QVERIFY2(refused.empty(),
             qPrintable(QStringLiteral("the undo found id %1 taken by “%2”")
                            .arg(newest)
                            .arg(one.Query(QStringLiteral("SELECT TABLENAME FROM TABLES WHERE id = ?1"),
                                           { QString::number(newest) })
                                     .value(0))));
    QCOMPARE(one.IdOf(QStringLiteral("mine 3")), newest);
    one.Settle();
    two.Settle();
    const QStringList names { "mine 1", "mine 2", "mine 3", "theirs" };
    for (TMachine *machine : { &one, &two }) {
        QStringList held;
        for (const QString &task : machine->Tasks()) {
            held << task.section(QLatin1Char('|'), 0, 0);
        }
        QCOMPARE(Sorted(held), names);
    }
    QCOMPARE(Sorted(server.Tasks()), Sorted(one.Tasks()));
}

void TestSync::aLostAnswerIsSentAgainWithoutADouble()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    {
        TSyncSession session(one.Db(), one.Server());
        session.Connect(TClock::now() + 5s);
        // The pass sends its change and then throws as if the connection had broken before the
        // answer. The machine cannot know whether the change was carried out, so it has to send it
        // again later.
        session.LoseNextAnswer = true;
        QVERIFY_THROWS_EXCEPTION(TSyncError, session.Pass());
    }
    QCOMPARE(server.Tasks().size(), 1);  // it was carried out
    // Sending the add again must find the task it already made, so the server still holds one.
    one.Settle();
    QCOMPARE(server.Tasks(), one.Tasks());

    one.Rename(QStringLiteral("a"), QStringLiteral("b"));
    {
        TSyncSession session(one.Db(), one.Server());
        session.Connect(TClock::now() + 5s);
        session.LoseNextAnswer = true;
        QVERIFY_THROWS_EXCEPTION(TSyncError, session.Pass());
    }
    // On the second try the server already has the new name. The machine must recognise its own
    // change there and not report it as someone else's.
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
    // The repeated delete finds no row, which has to count as done and neither as a conflict nor
    // as an error.
    QVERIFY(one.Settle().Conflicts.isEmpty());
    QCOMPARE(server.Tasks(), QStringList {});
    QCOMPARE(one.Tasks(), QStringList {});
}

// Two psql sessions add a task each; the one that drew the earlier revision commits later. A machine that pulls in
// between misses neither, and neither session waits for the other.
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
    late.Run(QStringLiteral("INSERT INTO tables (tablename, pclass, totalpages) VALUES ('late', '2', '1')"));
    late.Run(QStringLiteral("COMMIT"));
    QVERIFY(server.Value(QStringLiteral("SELECT count(*) FROM tiskel_rev")) == QStringLiteral("1"));
    one.Sync();
    QCOMPARE(one.Tasks(), QStringList { "late|2|<null>|<null>|1" });
    early.Run(QStringLiteral("COMMIT"));
    one.Sync();
    one.Settle();
    QCOMPARE(Sorted(one.Tasks()), Sorted({ "early|1|<null>|<null>|1", "late|2|<null>|<null>|1" }));
}

void TestSync::valuesTravelByteForByte()
{
    TServerDb server;
    TMachine one(server.Address());
    // The column's limit of 255 counts characters, not bytes. This name fills it exactly and takes
    // 765 bytes in UTF-8.
    const QString longName = QString(255, QChar(0x4E2D));
    one.Add(QString(QChar(0xFEFF)) + QStringLiteral("开头有 BOM"));
    one.Add(longName);
    one.Add(QStringLiteral("it's \\' \"quoted\"; DROP TABLE tables; --"));
    one.Add(QStringLiteral("\\x00 \\\\ 😀"));
    one.Exec(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES "
                            "('nulls', NULL, NULL, '', NULL)"));
    one.Settle();
    QCOMPARE(server.Tasks(), one.Tasks());
    // Asks the server for the first name's bytes. Comparing two decoded strings could miss a byte
    // order mark that was dropped on both sides.
    QCOMPARE(server.Value(QStringLiteral("SELECT encode(convert_to(tablename, 'UTF8'), 'hex') FROM tables "
                                         "ORDER BY id LIMIT 1")),
             QString::fromLatin1(QString(QString(QChar(0xFEFF)) + QStringLiteral("开头有 BOM")).toUtf8().toHex()));
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    // The lists are compared as hex and quoted values, so a NULL that turned into an empty text on
    // the way would show.
    QCOMPARE(two.HexTasks(), one.HexTasks());

    // And back: a change made on the second machine arrives as it was made.
    two.Rename(longName, QString(QChar(0xFEFF)) + longName.left(254));
    // The new name is one mark and 254 characters, again exactly at the limit of 255.
    two.Settle();
    one.Settle();
    QCOMPARE(one.HexTasks(), two.HexTasks());

    // A NUL the server cannot keep: the task stays here, waiting, and is said to.
    one.Exec(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, TOTALPAGES) VALUES (?1, '1', '1')"),
             { QByteArray("nul\0inside", 10) });
    // The length of 10 is given because the literal contains a NUL: three letters, the NUL and six
    // letters.
    const TSyncReport report = one.Settle();
    QCOMPARE(report.Refused.size() > 0, true);
    QVERIFY(report.Refused.front().contains(QLatin1String("NUL")));
    // The four added names and the row of nulls; the refused task is missing.
    QCOMPARE(server.Tasks().size(), 5);

    // A name longer than the server's column, sent along with others: only that one waits.
    one.Add(QString(300, QLatin1Char('x')));
    one.Add(QStringLiteral("fits"));
    const TSyncReport longer = one.Settle();
    // The task with the NUL is still waiting and may be reported here too, so the long name is
    // looked for anywhere in the list.
    QVERIFY(std::any_of(longer.Refused.begin(), longer.Refused.end(),
                        [](const QString &refused) { return refused.contains(QLatin1String("xxxxxxxx")); }));
    // Five from before and "fits", which must not be held back by the two refused tasks beside it.
    QCOMPARE(server.Tasks().size(), 6);
    QVERIFY(server.Tasks().last().startsWith(QLatin1String("fits|")));
}

// A new task the server refused and that the user then deleted, so that it never reached the server: nothing of it
// waits any more ("1 项修改等待同步" goes from the caption), and nothing is told.
void TestSync::aRefusedTaskDeletedHereWaitsNoMore_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("longer than the server's column") << QByteArray(300, 'x');
    QTest::newRow("with a NUL") << QByteArray("nul\0inside", 10);
}

void TestSync::aRefusedTaskDeletedHereWaitsNoMore()
{
    QFETCH(QByteArray, name);
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("kept"));
    one.Settle();
    const auto waiting = [&one] {
        TSyncSession session(one.Db(), one.Server());
        session.OpenLocal();
        return session.Waiting();
    };
    const qint64 id = one.Exec(
        QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, TOTALPAGES) VALUES (?1, '1', '1')"), { name });
    QVERIFY(!one.Settle().Refused.isEmpty());
    QCOMPARE(waiting(), 1);

    one.Exec(QStringLiteral("DELETE FROM TABLES WHERE id = ?1"), { QString::number(id) });
    const TSyncReport report = one.Settle();
    QVERIFY2(report.Refused.isEmpty(), qPrintable(report.Refused.join(QLatin1Char('\n'))));
    QVERIFY(report.Conflicts.isEmpty());
    QCOMPARE(waiting(), 0);
    QCOMPARE(one.Tasks(), QStringList { "kept|202401020304|1|1|1" });
    QCOMPARE(server.Tasks(), one.Tasks());
}

void TestSync::aResetOrRestoredServerLosesAndDoublesNothing_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("emptied");  // reset, and left empty
    QTest::newRow("reset, the old list put back by an old program") << true << false;
    QTest::newRow("reset to an empty list") << true << true;
    QTest::newRow("restored from an older backup") << false << false;
}

void TestSync::aResetOrRestoredServerLosesAndDoublesNothing()
{
    QFETCH(bool, reset);
    QFETCH(bool, emptied);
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
        if (!emptied) {
            server.Run(
                QStringLiteral("INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES "
                               "('kept', '202401010101', '1', '1', '1'), ('theirs', '202401010103', '1', '1', '1')"));
            // A list of another identity that holds tasks: merged only when asked for.
            QVERIFY_THROWS_EXCEPTION(TAnotherListError, one.Sync());
            QCOMPARE(server.Tasks().size(), 2);
            QCOMPARE(one.Tasks().size(), 2);
            TSyncSession merge(one.Db(), one.Server());
            merge.MergeAnotherList = true;
            merge.Connect(TClock::now() + 5s);
            QVERIFY(merge.Pass().FullResync);
        }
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
    QVERIFY(report.FullResync || (reset && !emptied));
    QStringList expected { "kept|202401010101|1|1|1", "later|202401010102|1|1|1" };
    if (reset && !emptied) {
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

// A copy and its original go on from the same ids: a task the copy adds before it first syncs, and one the original
// adds meanwhile under the same id, are two tasks, neither taking the other's place.
void TestSync::aTaskTheCopyAddsBeforeItsFirstSyncIsATaskOfItsOwn()
{
    TServerDb server;
    TMachine original(server.Address());
    original.Add(QStringLiteral("kept"), QStringLiteral("202401010101"));
    original.Settle();
    TMachine copy(server.Address(), false);
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), original.Db(), copy.Db() }), 0);
    copy.Add(QStringLiteral("the copy's"), QStringLiteral("202401010105"));
    original.Add(QStringLiteral("the original's"), QStringLiteral("202401010104"));
    QCOMPARE(copy.IdOf(QStringLiteral("the copy's")), original.IdOf(QStringLiteral("the original's")));
    QVERIFY(original.Settle().Conflicts.isEmpty());
    QVERIFY(copy.Settle().Conflicts.isEmpty());
    QVERIFY(original.Settle().Conflicts.isEmpty());
    const QStringList expected
        = Sorted({ "kept|202401010101|1|1|1", "the original's|202401010104|1|1|1", "the copy's|202401010105|1|1|1" });
    QCOMPARE(Sorted(server.Tasks()), expected);
    QCOMPARE(Sorted(copy.Tasks()), expected);
    QCOMPARE(Sorted(original.Tasks()), expected);
}

// A task not sent yet when the folder was copied, renamed in the copy before the copy first synced, while the
// original sent it as it was: the copy cannot tell whose change came first, so the name on the server stays and the
// copy is told, with its own name on the clipboard; nothing goes silently.
void TestSync::aCopysChangeToATaskNotSentYetIsNeverLostSilently()
{
    TServerDb server;
    TMachine original(server.Address());
    original.Add(QStringLiteral("kept"), QStringLiteral("202401010101"));
    original.Settle();
    original.Add(QStringLiteral("not sent yet"), QStringLiteral("202401010102"));
    TMachine copy(server.Address(), false);
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), original.Db(), copy.Db() }), 0);
    copy.Rename(QStringLiteral("not sent yet"), QStringLiteral("renamed in the copy"));
    QVERIFY(original.Settle().Conflicts.isEmpty());
    const TSyncReport report = copy.Settle();
    QCOMPARE(report.Conflicts.size(), 1);
    QCOMPARE(report.Conflicts[0].ClipboardText, QStringLiteral("renamed in the copy"));
    QVERIFY(original.Settle().Conflicts.isEmpty());
    const QStringList expected = Sorted({ "kept|202401010101|1|1|1", "not sent yet|202401010102|1|1|1" });
    QCOMPARE(Sorted(server.Tasks()), expected);
    QCOMPARE(Sorted(copy.Tasks()), expected);
    QCOMPARE(Sorted(original.Tasks()), expected);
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
    // The extra column draws from a sequence of its own on each insert, so a session's last drawn
    // number need not be the task's id.
    QTest::newRow("an added serial column") << QStringList { plain, "ALTER TABLE tables ADD COLUMN extra serial" };
    // The trigger adds a row to another table during the same insert and draws a number above 5000
    // there. Asking for the session's last number would give that one in place of the task's id.
    QTest::newRow("an audit trigger with its own sequence") << QStringList {
        plain, "CREATE TABLE audit (n bigserial PRIMARY KEY, what text)",
        "CREATE FUNCTION audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO audit (what) VALUES "
        "(TG_OP); RETURN NULL; END $$",
        "CREATE TRIGGER audit AFTER INSERT OR UPDATE ON tables FOR EACH ROW EXECUTE FUNCTION audit()",
        "SELECT setval('audit_n_seq', 5000)"
    };
    // With ids generated always, PostgreSQL rejects a plain insert that supplies its own id.
    QTest::newRow("GENERATED ALWAYS ids") << QStringList { QString(plain).replace("BY DEFAULT", "ALWAYS") };
    // This row was made before the sync's triggers existed, so no trigger recorded it. It has to
    // reach the machines all the same.
    QTest::newRow("an old list without triggers")
        << QStringList { plain,
                         "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES "
                         "('old', '202301010101', '1', '1', '1')" };
    // With this setting off, a backslash in a plain quoted literal is an escape character. ALTER
    // DATABASE needs the database's name as an identifier, hence the block that builds the
    // statement, and the setting applies to sessions begun afterwards.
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
    // Only one row's tag contains "old": the one whose table already holds a task, which then has
    // to appear on all sides.
    const bool old = QString(QTest::currentDataTag()).contains(QLatin1String("old"));
    TMachine one(server.Address());
    one.Add(QStringLiteral("first"), QStringLiteral("202401010101"));
    // Begins with a backslash and a quote. If a value were pasted into the statement with only its
    // quotes doubled, the backslash setting in the last row could end the literal early and run
    // the rest as SQL.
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

// Changes made on the server while the sync's row trigger was missing (an administrator dropped it, or a restore
// left it out) reach every machine once the next sync has put the trigger back.
void TestSync::changesMadeWhileTheTriggersWereMissingReachEveryMachine_data()
{
    QTest::addColumn<QString>("dropped");
    QTest::newRow("the row trigger dropped") << "DROP TRIGGER tiskel_rev_row ON tables";
    QTest::newRow("the row trigger disabled") << "ALTER TABLE tables DISABLE TRIGGER tiskel_rev_row";
    QTest::newRow("every trigger disabled") << "ALTER TABLE tables DISABLE TRIGGER ALL";
    QTest::newRow("restored without the sync's triggers")
        << "DROP TRIGGER tiskel_rev_row ON tables; DROP TRIGGER tiskel_rev_truncate ON tables; "
           "DROP TRIGGER tiskel_tables_changed ON tables";
}

void TestSync::changesMadeWhileTheTriggersWereMissingReachEveryMachine()
{
    QFETCH(QString, dropped);
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("renamed there"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("finished there"), QStringLiteral("202401010102"));
    one.Add(QStringLiteral("deleted there"), QStringLiteral("202401010103"));
    one.Add(QStringLiteral("kept"), QStringLiteral("202401010104"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));

    server.Run(dropped);
    server.Run(
        QStringLiteral("UPDATE tables SET tablename = 'renamed on the server' WHERE tablename = 'renamed there'; "
                       "UPDATE tables SET totalpages = '0' WHERE tablename = 'finished there'; "
                       "DELETE FROM tables WHERE tablename = 'deleted there'; "
                       "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) "
                       "VALUES ('added on the server', '202401010105', '1', '1', '1')"));
    QVERIFY(one.Settle().Conflicts.isEmpty());
    QVERIFY(two.Settle().Conflicts.isEmpty());
    const QStringList expected
        = Sorted({ "renamed on the server|202401010101|1|1|1", "finished there|202401010102|1|1|0",
                   "kept|202401010104|1|1|1", "added on the server|202401010105|1|1|1" });
    QCOMPARE(Sorted(server.Tasks()), expected);
    QCOMPARE(Sorted(one.Tasks()), expected);
    QCOMPARE(Sorted(two.Tasks()), expected);
    // The trigger is back: psql's next change goes the usual way.
    server.Run(QStringLiteral("UPDATE tables SET tablename = 'kept, renamed' WHERE tablename = 'kept'"));
    two.Settle();
    QVERIFY(two.Tasks().contains(QStringLiteral("kept, renamed|202401010104|1|1|1")));
}

// A Link.server whose session fires no trigger (a superuser's session_replication_role = replica): its writes would
// reach the task table and no other machine. Refused, saying why, and nothing is sent.
void TestSync::aSessionInReplicaModeIsRefused()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    one.SetServer(server.Address() + QStringLiteral(" options='-c session_replication_role=replica'"));
    one.Rename(QStringLiteral("a"), QStringLiteral("a renamed"));
    QString out;
    QString err;
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), SyncOnceStatus::Failed);
    QVERIFY2(err.contains(QStringLiteral("session_replication_role")), qPrintable(err));
    QCOMPARE(server.Tasks(), QStringList { "a|202401020304|1|1|1" });
    one.SetServer(server.Address());
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), SyncOnceStatus::Same);
    QCOMPARE(server.Tasks(), one.Tasks());
}

// The rights the README gives a second account: the task table and its sequence, and reading the sync's tables.
void TestSync::aRoleWithTheReadmesRightsSyncs()
{
    TServerDb server;
    TMachine owner(server.Address());
    owner.Add(QStringLiteral("owner's"));
    owner.Settle();
    const QString role = QStringLiteral("anna_%1").arg(QCoreApplication::applicationPid());
    // Roles belong to the whole server and not to the database, so one left by an interrupted run
    // would survive. The drop may fail without ending the test.
    TAdmin(TestServer()).Rows(QStringLiteral("DROP ROLE IF EXISTS ") + role, true);
    TAdmin(TestServer()).Run(QStringLiteral("CREATE ROLE ") + role + QStringLiteral(" LOGIN"));
    server.Run(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON tables TO %1; "
                              "GRANT USAGE ON SEQUENCE tables_id_seq TO %1; "
                              "GRANT SELECT ON tiskel_hub, tiskel_rev TO %1")
                   .arg(role));
    {
        // Where libpq finds a keyword twice, the later one counts, so the appended user= replaces
        // one given earlier in the address.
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
    // A role cannot be dropped while it still holds rights, and these have to be removed from
    // inside the database that granted them.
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
    // Each call uses a new machine with a list and one task of its own. An empty result means that
    // the sync went through, which the checks on the message then report as a failure.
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
    // The missing right concerns tables, so the message must speak of rights and must not claim
    // that a database could not be created.
    QVERIFY2(message.contains(QStringLiteral("权限")) && !message.contains(QStringLiteral("不能创建数据库")),
             qPrintable(message));
    // A list made by its owner, and no right to it.
    TMachine owner(server.Address());
    owner.Settle();
    // The tables exist now, but the role was granted nothing on them, so this attempt fails at a
    // different step from the first.
    message = tryAs();
    QVERIFY2(message.contains(QStringLiteral("权限")), qPrintable(message));
    server.Run(QStringLiteral("DROP OWNED BY ") + role);
    TAdmin(TestServer()).Run(QStringLiteral("DROP ROLE ") + role);
}

namespace {

// A login role of the tests' own, dropped again with everything it was given.
class TRole
{
public:
    TRole(TServerDb &server, const QString &prefix)
        : m_server(server)
        , m_name(QStringLiteral("%1_%2").arg(prefix).arg(QCoreApplication::applicationPid()))
    {
        TAdmin(TestServer()).Rows(QStringLiteral("DROP ROLE IF EXISTS ") + m_name, true);
        TAdmin(TestServer()).Run(QStringLiteral("CREATE ROLE ") + m_name + QStringLiteral(" LOGIN"));
    }
    ~TRole()
    {
        m_server.Run(QStringLiteral("DROP OWNED BY ") + m_name);
        TAdmin(TestServer()).Run(QStringLiteral("DROP ROLE ") + m_name);
    }
    // The rights the README gives an account that edits the list.
    void GrantEditing()
    {
        m_server.Run(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON tables TO %1; "
                                    "GRANT USAGE ON SEQUENCE tables_id_seq TO %1; "
                                    "GRANT SELECT ON tiskel_hub, tiskel_rev, tiskel_rev_seq TO %1")
                         .arg(m_name));
    }
    QString Address() const { return m_server.Address() + QStringLiteral(" user=") + m_name; }

private:
    TServerDb &m_server;
    QString m_name;
};

}  // namespace

// Whatever a session of an account that may only connect, or only edit the list, holds, every machine's writes go
// on: the revisions' order is a lock only the list owner's triggers take.
void TestSync::noOtherAccountCanHoldTheRevisionOrder()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    TRole outsider(server, QStringLiteral("olga"));
    TRole editor(server, QStringLiteral("emil"));
    editor.GrantEditing();
    TAdmin olga(outsider.Address());
    QCOMPARE(olga.Value(QStringLiteral("SELECT pg_advisory_lock(127970100717933)")), QStringLiteral(""));
    olga.Run(QStringLiteral("BEGIN"));
    QVERIFY(olga.Rows(QStringLiteral("LOCK TABLE tiskel_rev_order IN ACCESS EXCLUSIVE MODE"), true)
                .value(0)
                .startsWith(QStringLiteral("ERROR")));
    olga.Run(QStringLiteral("ROLLBACK; BEGIN"));
    // A statement prepared takes its table's lock before the rights are looked at, and keeps it.
    olga.Rows(QStringLiteral("PREPARE held AS INSERT INTO tiskel_rev_order DEFAULT VALUES"), true);
    TAdmin emil(editor.Address());
    emil.Run(QStringLiteral("BEGIN"));
    QVERIFY(emil.Rows(QStringLiteral("LOCK TABLE tiskel_rev_order IN SHARE MODE"), true)
                .value(0)
                .startsWith(QStringLiteral("ERROR")));
    emil.Run(QStringLiteral("ROLLBACK; BEGIN; LOCK TABLE tiskel_rev IN ACCESS SHARE MODE"));
    emil.Rows(QStringLiteral("PREPARE held AS SELECT * FROM tiskel_rev_order FOR UPDATE"), true);

    one.Add(QStringLiteral("b"), QStringLiteral("202401020305"));
    one.Rename(QStringLiteral("a"), QStringLiteral("a renamed"));
    QElapsedTimer took;
    took.start();
    const TSyncReport report = one.Sync();
    // A lock the others hold would stop it for the lock wait (2 s, then "busy") or the step limit (5 s).
    QVERIFY2(took.elapsed() < 4500, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(report.Sent(), 2);
    QCOMPARE(Sorted(server.Tasks()), Sorted(one.Tasks()));
}

// An editor's change left open in psql (BEGIN; UPDATE ... with no COMMIT) holds that task's row and nothing else:
// every machine's changes to other tasks go up and come down at once, and the held change arrives once committed.
void TestSync::anOpenTransactionHoldsOnlyItsOwnTask()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Add(QStringLiteral("b"), QStringLiteral("202401020305"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    TRole editor(server, QStringLiteral("erin"));
    editor.GrantEditing();
    TAdmin erin(editor.Address());
    erin.Run(QStringLiteral("BEGIN"));
    erin.Run(QStringLiteral("UPDATE tables SET tablename = 'a, by erin' WHERE tablename = 'a'"));
    one.Rename(QStringLiteral("b"), QStringLiteral("b, by one"));
    QElapsedTimer took;
    took.start();
    const TSyncReport report = one.Sync();
    QVERIFY2(took.elapsed() < 1500, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(report.Sent(), 1);
    two.Add(QStringLiteral("c"), QStringLiteral("202401020306"));
    QCOMPARE(two.Sync().Sent(), 1);
    one.Sync();
    const QStringList whileOpen
        = Sorted({ "a|202401020304|1|1|1", "b, by one|202401020305|1|1|1", "c|202401020306|1|1|1" });
    QCOMPARE(Sorted(one.Tasks()), whileOpen);
    QCOMPARE(Sorted(two.Tasks()), whileOpen);
    // Nor does it cost anything meanwhile: a quiet pass reads no revision again.
    QCOMPARE(one.Sync().RowsPulled, 0);
    erin.Run(QStringLiteral("COMMIT"));
    one.Settle();
    two.Settle();
    const QStringList expected
        = Sorted({ "a, by erin|202401020304|1|1|1", "b, by one|202401020305|1|1|1", "c|202401020306|1|1|1" });
    QCOMPARE(Sorted(server.Tasks()), expected);
    QCOMPARE(Sorted(one.Tasks()), expected);
    QCOMPARE(Sorted(two.Tasks()), expected);
}

// An account given the README's rights edits tasks, and cannot write the sync's tables, nor make its writes draw
// no revision (a table of its own session in front of the sync's): every machine sees every change it makes.
void TestSync::anEditorChangesTasksAndNothingElse()
{
    TServerDb server;
    TMachine owner(server.Address());
    owner.Add(QStringLiteral("a"));
    owner.Settle();
    TRole editor(server, QStringLiteral("edda"));
    editor.GrantEditing();
    TAdmin edda(editor.Address());
    const QStringList refused = {
        "INSERT INTO tiskel_rev (uid, id, rev) VALUES (gen_random_uuid(), NULL, 9223372036854775807)",
        "UPDATE tiskel_rev SET rev = 9223372036854775807",
        "DELETE FROM tiskel_rev",
        "DELETE FROM tiskel_hub",
        "SELECT setval('tiskel_rev_seq', 1)",
        "SELECT nextval('tiskel_rev_seq')",
        "TRUNCATE tiskel_rev",
    };
    for (const QString &sql : refused) {
        const QString answer = edda.Rows(sql, true).value(0);
        QVERIFY2(answer.startsWith(QStringLiteral("ERROR")), qPrintable(sql));
    }
    edda.Run(QStringLiteral("CREATE TEMP TABLE tiskel_rev (uid uuid, id bigint, rev bigint, deleted boolean DEFAULT "
                            "false, deleted_by text, revived boolean DEFAULT false)"));
    edda.Run(QStringLiteral("INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) "
                            "VALUES ('edda''s', '202401020309', '1', '1', '1')"));
    edda.Run(QStringLiteral("UPDATE tables SET tablename = 'a, by edda' WHERE tablename = 'a'"));
    owner.Settle();
    QCOMPARE(Sorted(owner.Tasks()), Sorted({ "a, by edda|202401020304|1|1|1", "edda's|202401020309|1|1|1" }));
    TMachine second(editor.Address(), false);
    QVERIFY(BuildListFromServer(second.Folder()));
    QCOMPARE(Sorted(second.Tasks()), Sorted(owner.Tasks()));
}

namespace {

// The server's triggers as a version before this one made them: the row trigger drew the revision of every new
// task too, row by row, taking the identities the sync listed in the order of the rows.
void MakeRowByRowRevisions(TServerDb &server)
{
    server.Run(QStringLiteral(
        "SET search_path = public; DROP TRIGGER tiskel_rev_added ON tables; DROP FUNCTION tiskel_rev_added(); "
        "CREATE OR REPLACE FUNCTION tiskel_rev_row() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
        "SET search_path = public, pg_temp AS $f$\n"
        "DECLARE task uuid;\n"
        "BEGIN\n"
        "  LOCK TABLE tiskel_rev_order IN SHARE UPDATE EXCLUSIVE MODE;\n"
        "  IF TG_OP = 'INSERT' THEN\n"
        "    task := NULLIF(current_setting('tiskel.uid', true), '')::uuid;\n"
        "    PERFORM set_config('tiskel.uid', '', true);\n"
        "    IF task IS NULL AND coalesce(current_setting('tiskel.uids', true), '') <> '' THEN\n"
        "      task := split_part(current_setting('tiskel.uids', true), ',', 1)::uuid;\n"
        "      PERFORM set_config('tiskel.uids', substr(current_setting('tiskel.uids', true), 38), true);\n"
        "    END IF;\n"
        "    IF task IS NOT NULL THEN\n"
        "      UPDATE tiskel_rev SET id = NEW.id, rev = nextval('tiskel_rev_seq'), deleted = false, revived = true\n"
        "        WHERE uid = task AND deleted;\n"
        "      IF FOUND THEN RETURN NULL; END IF;\n"
        "    END IF;\n"
        "    INSERT INTO tiskel_rev (uid, id, rev)\n"
        "      VALUES (coalesce(task, gen_random_uuid()), NEW.id, nextval('tiskel_rev_seq'));\n"
        "  ELSIF TG_OP = 'UPDATE' THEN\n"
        "    UPDATE tiskel_rev SET id = NEW.id, rev = nextval('tiskel_rev_seq') WHERE id = OLD.id AND NOT deleted;\n"
        "    IF NOT FOUND THEN\n"
        "      INSERT INTO tiskel_rev (uid, id, rev) VALUES (gen_random_uuid(), NEW.id, nextval('tiskel_rev_seq'));\n"
        "    END IF;\n"
        "  ELSE\n"
        "    UPDATE tiskel_rev SET id = NULL, deleted = true, revived = false,\n"
        "      deleted_by = NULLIF(current_setting('tiskel.machine', true), ''), rev = nextval('tiskel_rev_seq')\n"
        "      WHERE id = OLD.id AND NOT deleted;\n"
        "  END IF;\n"
        "  RETURN NULL;\n"
        "END $f$; "
        "CREATE OR REPLACE TRIGGER tiskel_rev_row AFTER INSERT OR UPDATE OR DELETE ON tables "
        "FOR EACH ROW EXECUTE FUNCTION tiskel_rev_row()"));
}

}  // namespace

// A list whose revisions an earlier version ordered (with a lock any session may take) moves to revisions that keep
// their transaction, which no session can hold up, at the owner's first sync; an editor's machine keeps syncing
// before and after.
void TestSync::aListOfAnEarlierVersionMovesAtItsOwnersSync()
{
    TServerDb server;
    TMachine owner(server.Address());
    owner.Add(QStringLiteral("a"));
    owner.Settle();
    TRole editor(server, QStringLiteral("otto"));
    editor.GrantEditing();
    MakeRowByRowRevisions(server);
    const QString ordered = QStringLiteral("SELECT prosrc LIKE '%pg_current_xact_id%' AND prosrc NOT LIKE "
                                           "'%pg_advisory%' FROM pg_proc WHERE proname = 'tiskel_rev_row'");
    server.Run(QStringLiteral("SET search_path = public; DO $$ DECLARE f text; BEGIN "
                              "SELECT replace(replace(pg_get_functiondef('tiskel_rev_row'::regproc), "
                              "'LOCK TABLE tiskel_rev_order IN SHARE UPDATE EXCLUSIVE MODE', "
                              "'PERFORM pg_advisory_xact_lock(127970100717933)'), 'pg_temp', '\"$user\", public') "
                              "INTO f; EXECUTE f; END $$; DROP TABLE tiskel_rev_order"));
    QCOMPARE(server.Value(ordered), QStringLiteral("f"));
    TMachine otto(editor.Address(), false);
    QVERIFY(BuildListFromServer(otto.Folder()));
    otto.Add(QStringLiteral("otto's"), QStringLiteral("202401020306"));
    const TSyncReport before = otto.Settle();
    QVERIFY2(before.Refused.isEmpty(), qPrintable(before.Refused.join(QLatin1Char('\n'))));
    QCOMPARE(server.Value(ordered), QStringLiteral("f"));
    owner.Rename(QStringLiteral("a"), QStringLiteral("a renamed"));
    owner.Settle();
    QCOMPARE(server.Value(ordered), QStringLiteral("t"));
    otto.Delete(QStringLiteral("otto's"));
    otto.Settle();
    owner.Settle();
    QCOMPARE(owner.Tasks(), QStringList { "a renamed|202401020304|1|1|1" });
    QCOMPARE(Sorted(otto.Tasks()), Sorted(owner.Tasks()));
}

// A list whose new tasks drew their revisions row by row (an earlier version's triggers) moves to one draw for each
// inserting statement at its owner's first sync; an editor's machine sends many new tasks at once before and after,
// each with its own identity, and a statement of psql that adds several tasks gives each its own.
void TestSync::aListWhoseNewTasksDrewRevisionsRowByRowMovesAtItsOwnersSync()
{
    TServerDb server;
    TMachine owner(server.Address());
    owner.Add(QStringLiteral("a"));
    owner.Settle();
    TRole editor(server, QStringLiteral("otis"));
    editor.GrantEditing();
    MakeRowByRowRevisions(server);
    const QString perStatement = QStringLiteral(
        "SELECT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'tiskel_rev_added') AND NOT EXISTS (SELECT 1 FROM "
        "pg_trigger WHERE tgname = 'tiskel_rev_row' AND tgtype & 4 <> 0)");
    TMachine otis(editor.Address(), false);
    QVERIFY(BuildListFromServer(otis.Folder()));
    const auto addMany = [&](const QString &prefix) {
        otis.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                                 "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                 "SELECT '%1 ' || i, '202401010101', '1', '1', '1' FROM n")
                      .arg(prefix));
        const TSyncReport report = otis.Settle();
        QVERIFY2(report.Refused.isEmpty(), qPrintable(report.Refused.join(QLatin1Char('\n'))));
        QCOMPARE(report.SentAdded, 30);
    };
    addMany(QStringLiteral("before"));
    QCOMPARE(server.Value(perStatement), QStringLiteral("f"));
    owner.Settle();
    QCOMPARE(server.Value(perStatement), QStringLiteral("t"));
    addMany(QStringLiteral("after"));
    const auto revisionsBefore = server.Value(QStringLiteral("SELECT max(rev) FROM tiskel_rev")).toLongLong();
    server.Run(QStringLiteral("INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES "
                              "('psql 1', '202401010102', '1', '1', '1'), ('psql 2', '202401010102', '1', '1', '1'), "
                              "('psql 3', '202401010102', '1', '1', '1')"));
    // One revision each, after every earlier one, and an identity each.
    QCOMPARE(server.Value(QStringLiteral("SELECT count(DISTINCT r.uid) || ' ' || count(DISTINCT r.rev) || ' ' || "
                                         "bool_and(r.rev > %1) FROM tables t JOIN tiskel_rev r ON r.id = t.id "
                                         "AND NOT r.deleted WHERE t.tablename LIKE 'psql %'")
                              .arg(revisionsBefore)),
             QStringLiteral("3 3 true"));
    owner.Settle();
    otis.Settle();
    QCOMPARE(server.Tasks().size(), 64);
    QCOMPARE(Sorted(owner.Tasks()), Sorted(server.Tasks()));
    QCOMPARE(Sorted(otis.Tasks()), Sorted(server.Tasks()));
    // name|identity: the same on both machines and on the server.
    const QString linked = QStringLiteral(
        "SELECT t.TABLENAME || '|' || lower(s.uid) FROM TABLES t JOIN tiskel_sync_task s ON s.local_id = t.id");
    QCOMPARE(Sorted(otis.Query(linked)),
             Sorted(TAdmin(server.Address())
                        .Rows(QStringLiteral("SELECT t.tablename || '|' || r.uid FROM tables t JOIN tiskel_rev r "
                                             "ON r.id = t.id AND NOT r.deleted"))));
    QCOMPARE(Sorted(owner.Query(linked)), Sorted(otis.Query(linked)));
}

void TestSync::tamperedRevisionsAreRelinkedOrRefused_data()
{
    QTest::addColumn<QString>("tamper");  // run on the server by its administrator
    QTest::addColumn<bool>("heals");  // the owner's next sync puts it right; else every machine refuses
    QTest::newRow("a revision planted at the end of the revisions")
        << "INSERT INTO tiskel_rev (uid, id, rev) VALUES (gen_random_uuid(), NULL, 9223372036854775807)" << false;
    QTest::newRow("the revision sequence restarted") << "ALTER SEQUENCE tiskel_rev_seq RESTART" << false;
    QTest::newRow("the list's identity deleted") << "DELETE FROM tiskel_hub" << true;
    QTest::newRow("the revision table emptied") << "DELETE FROM tiskel_rev" << true;
    QTest::newRow("a task's revision deleted")
        << "DELETE FROM tiskel_rev WHERE id = (SELECT max(id) FROM tables)" << true;
}

// Each is noticed: nothing is doubled or lost, no cursor moves past revisions to come, and `--sync` fails while
// the lists differ. An editor's machine waits for the owner's.
void TestSync::tamperedRevisionsAreRelinkedOrRefused()
{
    QFETCH(QString, tamper);
    QFETCH(bool, heals);
    TServerDb server;
    TMachine owner(server.Address());
    owner.Add(QStringLiteral("a"));
    owner.Add(QStringLiteral("b"), QStringLiteral("202401020305"), QStringLiteral("0"));
    owner.Settle();
    TRole editor(server, QStringLiteral("tina"));
    editor.GrantEditing();
    TMachine tina(editor.Address(), false);
    QVERIFY(BuildListFromServer(tina.Folder()));
    const QStringList both = Sorted(owner.Tasks());
    const QString hub = server.Value(QStringLiteral("SELECT identity FROM tiskel_hub"));
    const auto cursor = [](TMachine &machine) {
        return machine.Query(QStringLiteral("SELECT value FROM tiskel_sync_state WHERE key = 'cursor'")).value(0);
    };
    const QString tinasCursor = cursor(tina);
    server.Run(tamper);
    QString out;
    QString err;
    if (heals) {
        // Not the owner: refused, nothing changed.
        QCOMPARE(SyncOnce(tina.Db(), tina.Server(), out, err), SyncOnceStatus::Failed);
        QVERIFY2(err.contains(QStringLiteral("所有者")), qPrintable(err));
        QCOMPARE(cursor(tina), tinasCursor);
        QCOMPARE(SyncOnce(owner.Db(), owner.Server(), out, err), SyncOnceStatus::Same);
        QCOMPARE(server.Value(QStringLiteral("SELECT identity FROM tiskel_hub")), hub);
        QCOMPARE(SyncOnce(tina.Db(), tina.Server(), out, err), SyncOnceStatus::Same);
    } else {
        for (TMachine *machine : { &owner, &tina }) {
            err.clear();
            const QString before = cursor(*machine);
            QVERIFY(SyncOnce(machine->Db(), machine->Server(), out, err) != SyncOnceStatus::Same);
            QVERIFY2(err.contains(QStringLiteral("tiskel_rev_seq")), qPrintable(err));
            QCOMPARE(cursor(*machine), before);
        }
    }
    QCOMPARE(Sorted(server.Tasks()), both);
    QCOMPARE(Sorted(owner.Tasks()), both);
    QCOMPARE(Sorted(tina.Tasks()), both);
    // Nothing done meanwhile is skipped once the revisions are sound again.
    if (!heals) {
        server.Run(
            QStringLiteral("DELETE FROM tiskel_rev WHERE rev = 9223372036854775807; SELECT setval('tiskel_rev_seq', "
                           "(SELECT max(rev) FROM tiskel_rev))"));
    }
    tina.Rename(QStringLiteral("a"), QStringLiteral("a, by tina"));
    tina.Settle();
    owner.Settle();
    QCOMPARE(Sorted(owner.Tasks()), Sorted(tina.Tasks()));
    QCOMPARE(Sorted(server.Tasks()), Sorted(tina.Tasks()));
    QCOMPARE(server.Tasks().size(), 2);
}

// A role that may read the list and not change it: each kind of change it makes is refused once, whatever the
// number of tasks, naming the right to ask the list's owner for.
void TestSync::aChangeRefusedForWantOfARightNamesTheRight()
{
    TServerDb server;
    TMachine owner(server.Address());
    for (const char *name : { "a", "b", "c", "d" }) {
        owner.Add(QString::fromLatin1(name));
    }
    owner.Settle();
    const QString role = QStringLiteral("carl_%1").arg(QCoreApplication::applicationPid());
    TAdmin(TestServer()).Rows(QStringLiteral("DROP ROLE IF EXISTS ") + role, true);
    TAdmin(TestServer()).Run(QStringLiteral("CREATE ROLE ") + role + QStringLiteral(" LOGIN"));
    server.Run(QStringLiteral("GRANT SELECT ON tables, tiskel_hub, tiskel_rev TO %1").arg(role));
    {
        TMachine carl(server.Address() + QStringLiteral(" user=") + role, false);
        QVERIFY(BuildListFromServer(carl.Folder()));
        carl.Rename(QStringLiteral("a"), QStringLiteral("a2"));
        carl.Rename(QStringLiteral("b"), QStringLiteral("b2"));
        carl.Delete(QStringLiteral("c"));
        carl.Delete(QStringLiteral("d"));
        carl.Add(QStringLiteral("e"));
        carl.Add(QStringLiteral("f"));
        const QStringList refused = carl.Settle().Refused;
        QCOMPARE(refused.size(), 3);
        for (const char *right : { "INSERT", "UPDATE", "DELETE" }) {
            const QString ask = QStringLiteral("请清单的所有者授予 %1（见 README）").arg(QLatin1String(right));
            QVERIFY2(refused.filter(ask).size() == 1, qPrintable(refused.join(QLatin1Char('\n'))));
        }
        QCOMPARE(server.Tasks().size(), 4);
    }
    server.Run(QStringLiteral("DROP OWNED BY ") + role);
    TAdmin(TestServer()).Run(QStringLiteral("DROP ROLE ") + role);
}

void TestSync::connectionFailuresAreToldInTheProgramsWords_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("libpq");  // the library's own text, after the program's words
    QTest::addColumn<bool>("offline");
    // The last column separates a server that cannot be reached from one that was reached or an
    // address that is refused outright. Only the unreachable one counts as offline.
    QTest::newRow("missing database") << WithDatabase(TestServer(), QStringLiteral("no_such_list"))
                                      << "服务器上没有这个数据库"
                                      << "does not exist" << false;
    QTest::newRow("no server there") << "host=/nonexistent user=postgres dbname=postgres"
                                     << "无法连接到服务器"
                                     << "No such file or directory" << true;
    // The address is the working one with a password added, so the refusal must come from the
    // password itself. The message points to the file where it belongs.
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
        // The program's words come first. If the library's text were missing, its index would be
        // -1 and this would fail too, so the line also proves that the text is there.
        QVERIFY2(error.Message.indexOf(words) < error.Message.indexOf(libpq), qPrintable(error.Message));
        QCOMPARE(error.Offline, offline);
    }
    // A failed connection may not change a single byte of the list.
    QCOMPARE(one.Bytes(), before);
}

void TestSync::anotherEncodingIsRefusedClearly()
{
    for (const QString &encoding : { QStringLiteral("LATIN1"), QStringLiteral("SQL_ASCII") }) {
        // PostgreSQL allows an encoding other than the template's only with template0, and the C
        // locale goes with each of the two encodings.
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
        // If nothing was thrown, the message is still empty and fails here. It has to name both
        // the encoding found and the one needed.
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
    // Returns the number of tasks moved.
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
    // The table must exist for this count to work, but "fine" may not be in it: one name that
    // cannot be stored keeps the whole move from happening.
    QCOMPARE(empty.Value(QStringLiteral("SELECT count(*) FROM tables")), QStringLiteral("0"));
}

// A conflict a pass found is kept in Link.dll with the merge that found it, until the user has been told: a window
// that ended first (a logout, a crash) tells it at its next start, and a `tiskel --sync` killed between its pull and
// its printing leaves it for the next one to print. Once told, it is told no more.
void TestSync::aConflictIsKeptUntilItIsTold()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    two.Rename(QStringLiteral("a"), QStringLiteral("theirs"));
    two.Settle();
    one.Rename(QStringLiteral("a"), QStringLiteral("mine"));
    const auto told = [&one](bool tell) -> QStringList {
        TWorker worker(one.Folder());
        QSignalSpy found(&worker, &TSyncWorker::ConflictFound);
        worker.Start();
        if (!QTest::qWaitFor([&worker] { return worker.PassesRun() > 0; }, 5000)) {
            return { QStringLiteral("no pass") };
        }
        QTest::qWait(500);
        if (tell) {
            for (const QVariantList &conflict : found) {
                worker.ConflictTold(conflict[2].toLongLong());
            }
        }
        QStringList names;
        for (const QVariantList &conflict : found) {
            names << conflict[1].toString();
        }
        worker.StopAndWait();
        return names;
    };
    QCOMPARE(told(false), QStringList { QStringLiteral("mine") });  // the window ended before the user came back
    QCOMPARE(one.Tasks(), two.Tasks());
    QCOMPARE(told(true), QStringList { QStringLiteral("mine") });  // told at the next start, and this time seen
    QCOMPARE(told(false), QStringList());

    // A pass that found a conflict and printed nothing, as a --sync killed after its pull.
    two.Rename(QStringLiteral("theirs"), QStringLiteral("theirs again"));
    one.Rename(QStringLiteral("theirs"), QStringLiteral("mine again"));
    two.Settle();
    QCOMPARE(one.Sync().Conflicts.size(), 1);
    QString out;
    QString err;
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 0);
    QVERIFY2(out.contains(QStringLiteral("“mine again”")), qPrintable(out));
    out.clear();
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 0);
    QVERIFY2(!out.contains(QStringLiteral("mine again")), qPrintable(out));
    QCOMPARE(told(false), QStringList());
}

// Two machines delete a task, a third renames it, not knowing: the rename wins and the task comes back, and each of
// the two deleters is told (the server names only the first), once.
void TestSync::everyMachineWhoseDeleteLostIsTold()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Add(QStringLiteral("b"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    TMachine three(server.Address(), false);
    QVERIFY(BuildListFromServer(three.Folder()));
    one.Delete(QStringLiteral("a"));
    QVERIFY(one.Settle().Conflicts.isEmpty());
    two.Delete(QStringLiteral("a"));
    QVERIFY(two.Settle().Conflicts.isEmpty());
    three.Rename(QStringLiteral("a"), QStringLiteral("a renamed"));
    QVERIFY(three.Settle().Conflicts.isEmpty());
    for (TMachine *deleter : { &one, &two }) {
        const TSyncReport report = deleter->Settle();
        QCOMPARE(report.Conflicts.size(), 1);
        QVERIFY2(report.Conflicts[0].Message.contains(QStringLiteral("本机的删除没有生效")),
                 qPrintable(report.Conflicts[0].Message));
        QCOMPARE(Sorted(deleter->Tasks()), Sorted(three.Tasks()));
        QVERIFY(deleter->Settle().Conflicts.isEmpty());
    }
    QCOMPARE(Sorted(server.Tasks()), Sorted(three.Tasks()));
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
    QVERIFY2(out.contains(QStringLiteral("发送到服务器：1 个任务\n  改名“a”→“theirs”\n")), qPrintable(out));
    out.clear();
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 0);
    // Both names printed; nothing is put on a clipboard, and nothing says so.
    QVERIFY2(out.contains(QStringLiteral("冲突：")) && out.contains(QStringLiteral("“mine”"))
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

// Whatever left the two lists apart behind the sync's back, --sync does not end with 0, and names the tasks.
void TestSync::syncOnceFailsWhileTheListsDiffer_data()
{
    QTest::addColumn<QString>("server");  // run on the server after a first sync
    QTest::addColumn<QString>("local");  // run on Link.dll after it
    QTest::addColumn<QStringList>("told");  // in what --sync says on standard error

    QTest::newRow("a row changed with the revision trigger disabled")
        << "ALTER TABLE tables DISABLE TRIGGER tiskel_rev_row; UPDATE tables SET tablename = 'changed' WHERE "
           "tablename = 'a'; ALTER TABLE tables ENABLE TRIGGER tiskel_rev_row"
        << ""
        << QStringList { "Link.dll 有 2 个任务，服务器上有 2 个任务",
                         "只在 Link.dll 中（1 个）：\n  “a”，创建时间 "
                         "“202401020304”，图标 “1”，语言 “1”，未完成",
                         "只在服务器上（1 个）：\n  “changed”" };
    // The revision table emptied on the server heals: see tamperedRevisionsAreRelinkedOrRefused. A side table dropped
    // from Link.dll, or agreed values edited there, heal instead: see lostOrEditedAgreedValuesHeal.
}

void TestSync::syncOnceFailsWhileTheListsDiffer()
{
    QFETCH(QString, server);
    QFETCH(QString, local);
    QFETCH(QStringList, told);

    TServerDb list;
    TMachine one(list.Address());
    one.Add(QStringLiteral("a"));
    one.Add(QStringLiteral("b"), QStringLiteral("202401020305"), QStringLiteral("0"));
    QString out;
    QString err;
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 0);
    QVERIFY2(out.endsWith(QStringLiteral("Link.dll 与服务器上的清单相同：2 个任务。\n")), qPrintable(out));
    if (!server.isEmpty()) {
        list.Run(server);
    }
    if (!local.isEmpty()) {
        one.Exec(local);
    }
    out.clear();
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), SyncOnceStatus::ListsDiffer);
    for (const QString &each : told) {
        QVERIFY2(err.contains(each), qPrintable(err));
    }
    QVERIFY2(!out.contains(QStringLiteral("清单相同")), qPrintable(out));
}

// Each task that went either way is named with its change, and a long list is cut short after its first ones.
void TestSync::syncOnceNamesEveryTaskBothWays()
{
    TServerDb server;
    TMachine one(server.Address());
    for (const char *name :
         { "rename me", "finish me", "reopen me", "delete me", "theirs: rename", "theirs: finish", "theirs: delete" }) {
        one.Add(QString::fromUtf8(name), QStringLiteral("202401020304"),
                QByteArray(name).contains("reopen") ? QStringLiteral("0") : QStringLiteral("1"));
    }
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    two.Add(QStringLiteral("theirs: new"));
    two.Rename(QStringLiteral("theirs: rename"), QStringLiteral("theirs: renamed"));
    two.Flip(QStringLiteral("theirs: finish"));
    two.Delete(QStringLiteral("theirs: delete"));
    two.Settle();

    one.Add(QStringLiteral("新的"));
    one.Rename(QStringLiteral("rename me"), QStringLiteral("renamed"));
    one.Flip(QStringLiteral("finish me"));
    one.Flip(QStringLiteral("reopen me"));
    one.Delete(QStringLiteral("delete me"));
    QString out;
    QString err;
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 0);
    QCOMPARE(err, QString());
    const QString sent = out.section(QStringLiteral("从服务器收到"), 0, 0);
    const QString received = out.section(QStringLiteral("从服务器收到"), 1);
    QCOMPARE(sent,
             QStringLiteral("发送到服务器：5 个任务\n  改名“rename me”→“renamed”\n  完成“finish me”\n  重新打开“reopen "
                            "me”\n  删除“delete me”\n  新增“新的”\n"));
    QCOMPARE(received,
             QStringLiteral("：4 个任务\n  改名“theirs: rename”→“theirs: renamed”\n  完成“theirs: finish”\n  "
                            "删除“theirs: delete”\n  新增“theirs: new”\nLink.dll 与服务器上的清单相同：7 个任务。\n"));

    // A first sync of many tasks names the first few dozen, and counts the rest.
    TServerDb big;
    TMachine many(big.Address());
    many.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                             "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                             "SELECT 'task ' || i, '202401020304', '1', '1', '1' FROM n"));
    out.clear();
    QCOMPARE(SyncOnce(many.Db(), many.Server(), out, err), 0);
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() < 40, qPrintable(out));
    QCOMPARE(lines.value(0), QStringLiteral("发送到服务器：1000 个任务"));
    QCOMPARE(lines.value(1), QStringLiteral("  新增“task 1”"));
    QVERIFY2(out.contains(QStringLiteral("\n  ……另有 %1 个任务\n").arg(1000 - TSyncReport::ListedTasks)),
             qPrintable(out));
    QVERIFY2(out.endsWith(QStringLiteral("清单相同：1000 个任务。\n")), qPrintable(out));
}

// A change the server refuses is told once, however many passes tried it; a control character in a name is shown
// as an escape and cuts nothing, and a long name is named by its start, as the list's rows name it.
void TestSync::syncOnceTellsEachRefusalOncePrintably()
{
    TServerDb server;
    TMachine one(server.Address());
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral("尾");
    one.Exec(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                            "VALUES (?1, '202401020304', '1', '1', '1')"),
             { QByteArray("nul\0here", 8) });
    one.Add(longName);
    one.Add(QStringLiteral("line\nbreak\\"));
    QString out;
    QString err;
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), SyncOnceStatus::Failed);
    QVERIFY2(out.contains(QStringLiteral("  新增“line\\u000abreak\\”\n")), qPrintable(out));
    QCOMPARE(err.count(QStringLiteral("nul\\u0000here")), 1);
    QCOMPARE(err.count(QStringLiteral("“") + TaskText::RowText(longName) + QStringLiteral("”")), 1);
    QCOMPARE(err.count(QStringLiteral("没有同步")), 3);  // each refusal, and how many changes wait
    QVERIFY2(err.endsWith(QStringLiteral("2 项修改没有同步。\n")), qPrintable(err));
    for (const QString &text : { out, err }) {
        for (const QChar c : text) {
            QVERIFY2(c == QLatin1Char('\n') || c.category() != QChar::Other_Control, qPrintable(text));
        }
    }
    // The list differs only by what was refused and told: not a list that differs.
    QCOMPARE(server.Tasks().size(), 1);
}

// A Link.server pointed at another list that holds tasks (a typo, someone else's list): neither list changes until
// the user asks for the two to be merged.
void TestSync::anotherListIsMergedOnlyWhenAskedFor()
{
    TServerDb ours;
    TServerDb theirs;
    TMachine one(ours.Address());
    one.Add(QStringLiteral("mine"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("both"), QStringLiteral("202401010102"));
    one.Settle();
    TMachine other(theirs.Address());
    other.Add(QStringLiteral("theirs"), QStringLiteral("202401010103"));
    other.Add(QStringLiteral("both"), QStringLiteral("202401010102"));
    other.Settle();
    one.Rename(QStringLiteral("mine"), QStringLiteral("mine, renamed"));  // a change still to go up
    one.SetServer(theirs.Address());
    const QByteArray before = one.Bytes();
    const QStringList theirsBefore = theirs.Tasks();
    const QStringList oursBefore = ours.Tasks();

    QString out;
    QString err;
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), SyncOnceStatus::AnotherList);
    QVERIFY2(err.contains(QStringLiteral("不是本机同步过的那一份")) && err.contains(QStringLiteral("2 个任务"))
                 && err.contains(QStringLiteral("tiskel --sync --merge")),
             qPrintable(err));
    QCOMPARE(one.Bytes(), before);
    QCOMPARE(theirs.Tasks(), theirsBefore);
    // The window's sync says so in the caption and on its button, and changes nothing either.
    {
        TWorker worker(one.Folder());
        QSignalSpy states(&worker, &TSyncWorker::StateChanged);
        QSignalSpy statuses(&worker, &TSyncWorker::StatusChanged);
        worker.Start();
        QTRY_VERIFY(!states.isEmpty() && states.last()[0].toString().contains(QStringLiteral("tiskel --sync --merge")));
        QTRY_VERIFY(!statuses.isEmpty() && statuses.last()[0].value<TSyncStatus>().kind == TSyncStatus::NeedsUser);
    }
    QCOMPARE(one.Bytes(), before);
    QCOMPARE(theirs.Tasks(), theirsBefore);
    QCOMPARE(ours.Tasks(), oursBefore);

    // Asked for: one list of both, the task both held once.
    out.clear();
    err.clear();
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err, true), 0);
    const QStringList merged
        = Sorted({ "mine, renamed|202401010101|1|1|1", "both|202401010102|1|1|1", "theirs|202401010103|1|1|1" });
    QCOMPARE(Sorted(theirs.Tasks()), merged);
    QCOMPARE(Sorted(one.Tasks()), merged);
    // From then on it is this Link.dll's list, synced as any other.
    QCOMPARE(SyncOnce(one.Db(), one.Server(), out, err), 0);
    other.Settle();
    QCOMPARE(Sorted(other.Tasks()), merged);
    QCOMPARE(ours.Tasks(), oursBefore);
}

// The server put back from a dump made before this machine's latest changes: they go up again, and nothing is
// doubled. A task deleted here that someone changed on the server after the restore stays, and that is told.
void TestSync::aServerRestoredFromADumpUndoesNothingDoneSince()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("renamed"), QStringLiteral("202401010101"));
    one.Add(QStringLiteral("finished"), QStringLiteral("202401010102"));
    one.Add(QStringLiteral("deleted"), QStringLiteral("202401010103"));
    one.Add(QStringLiteral("kept"), QStringLiteral("202401010104"));
    one.Add(QStringLiteral("deleted, then changed on the server"), QStringLiteral("202401010105"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    QTemporaryDir dumps;
    const QString dump = dumps.filePath(QStringLiteral("backup.dump"));
    QVERIFY(
        RunServerTool(QStringLiteral("pg_dump"),
                      { QStringLiteral("-Fc"), QStringLiteral("-f"), dump, QStringLiteral("-d"), server.Address() }));

    one.Rename(QStringLiteral("renamed"), QStringLiteral("renamed since"));
    one.Flip(QStringLiteral("finished"));
    one.Delete(QStringLiteral("deleted"));
    one.Delete(QStringLiteral("deleted, then changed on the server"));
    one.Add(QStringLiteral("added since"), QStringLiteral("202401010106"));
    one.Settle();
    two.Settle();
    const QStringList latest = one.Tasks();
    QCOMPARE(two.Tasks(), latest);

    QVERIFY(RunServerTool(
        QStringLiteral("pg_restore"),
        { QStringLiteral("--clean"), QStringLiteral("--if-exists"), QStringLiteral("-d"), server.Address(), dump }));
    QCOMPARE(server.Tasks().size(), 5);
    server.Run(QStringLiteral("UPDATE tables SET tablename = 'changed after the restore' "
                              "WHERE tablename = 'deleted, then changed on the server'"));

    const TSyncReport report = one.Settle();
    QVERIFY(report.FullResync);
    QCOMPARE(report.Conflicts.size(), 1);
    QVERIFY2(report.Conflicts.front().Message.contains(QStringLiteral("“deleted, then changed on the server”"))
                 && report.Conflicts.front().Message.contains(QStringLiteral("“changed after the restore”")),
             qPrintable(report.Conflicts.front().Message));
    const QStringList expected = latest + QStringList { "changed after the restore|202401010105|1|1|1" };
    QCOMPARE(Sorted(one.Tasks()), Sorted(expected));
    QCOMPARE(Sorted(server.Tasks()), Sorted(expected));
    // The other machine, in step before the restore, ends with the same list, and is told nothing of it.
    QVERIFY(two.Settle().Conflicts.isEmpty());
    QCOMPARE(Sorted(two.Tasks()), Sorted(expected));
    QVERIFY(!one.Settle().FullResync);
    QCOMPARE(Sorted(server.Tasks()), Sorted(expected));
}

void TestSync::theBackoffDoublesToItsCap()
{
    TBackoff backoff;
    QList<qint64> waits;
    for (int i = 0; i < 7; ++i) {
        waits << backoff.Failed().count();
    }
    // The wait doubles from half a second to eight seconds and stays there: the fourth failure
    // gives 4000 and the fifth to seventh 8000.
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
    // The spies are connected before the workers start, so the first signals are not missed.
    QSignalSpy told(&second, &TSyncWorker::ConflictFound);
    QSignalSpy states(&first, &TSyncWorker::StateChanged);
    QSignalSpy secondStates(&second, &TSyncWorker::StateChanged);
    first.Start();
    second.Start();
    // On a timeout, both workers' captions are printed first, because the comparison that follows
    // shows only the lists and not why they differ.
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
    // The second worker has stopped, so this rename stays in its file, unsent, while the other
    // machine's rename goes up.
    two.Rename(QStringLiteral("a"), QStringLiteral("second's"));
    one.Rename(QStringLiteral("a"), QStringLiteral("first's"));
    // Waits until the first name is on the server. Only then is it certain which rename loses when
    // the new worker starts.
    QTRY_COMPARE_WITH_TIMEOUT(server.Tasks().value(0).section(QLatin1Char('|'), 0, 0), QStringLiteral("first's"), 5000);
    TWorker again(two.Folder());
    QSignalSpy toldAgain(&again, &TSyncWorker::ConflictFound);
    again.Start();
    QTRY_COMPARE_WITH_TIMEOUT(toldAgain.size(), 1, 5000);
    // The signal's second argument is the text for the clipboard. The new worker knew of the
    // rename only from the file, since the worker before it had already ended.
    QCOMPARE(toldAgain[0][1].toString(), QStringLiteral("second's"));
    QTRY_COMPARE_WITH_TIMEOUT(two.Tasks(), one.Tasks(), 5000);
    QVERIFY(told.isEmpty());
    // Online with nothing waiting: a plain caption.
    QVERIFY(!states.isEmpty());
    // The caption's text is empty in the normal state; the offline test below looks for one that
    // is not.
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
    // Nothing here to send: no pass of the flood reads the whole list for changes.
    std::atomic<int> scans = 0;
    TSyncSession::ChangesRead = [&scans] { ++scans; };
    const auto unhook = qScopeGuard([&worker] {
        worker.StopAndWait();
        TSyncSession::ChangesRead = nullptr;
    });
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
    QVERIFY(worker.PassesRun() > passes);
    QCOMPARE(scans.load(), 0);
    // A change here still goes up at once.
    one.Rename(QStringLiteral("task 3"), QStringLiteral("renamed"));
    worker.Nudge();
    QTRY_COMPARE_WITH_TIMEOUT(server.Tasks(), one.Tasks(), 5000);
    QVERIFY(scans > 0);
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
    // Ends the server process behind the worker's connection, which looks to the worker like a
    // connection lost without warning.
    server.Run(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(first));
    // A different process id shows that the worker has connected anew, and not that the old
    // session is still listed.
    QTRY_VERIFY_WITH_TIMEOUT(!server.Value(backend).isEmpty() && server.Value(backend) != first, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(worker.PassesRun() > passes, 5000);  // the pass after connecting
    QTest::qWait(300);
    server.Run(QStringLiteral("INSERT INTO tables (tablename, pclass, totalpages) VALUES ('told', '1', '1')"));
    // Only a notification brings it this soon (the pull without one comes every 30 s).
    QTRY_COMPARE_WITH_TIMEOUT(one.Tasks().size(), 1, 3000);
    worker.StopAndWait();
}

// Another program (sqlite3, a second window) writes Link.dll while the worker's pass runs, just after the pass has
// read this machine's changes: that write goes up right after the pass, not with the pull the worker makes every
// half minute anyway.
void TestSync::aWriteMadeDuringAPassGoesUpAtOnce()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    TWorker worker(one.Folder());
    worker.Start();
    QTRY_VERIFY(worker.PassesRun() > 0);
    QTest::qWait(500);
    std::atomic<bool> written = false;
    TSyncSession::ChangesRead = [&] {
        if (!written.exchange(true)) {
            one.Rename(QStringLiteral("a"), QStringLiteral("a renamed"));
        }
    };
    const auto unhook = qScopeGuard([&worker] {
        worker.StopAndWait();
        TSyncSession::ChangesRead = nullptr;
    });
    worker.Nudge();  // a pass with nothing of its own to send
    QTRY_VERIFY_WITH_TIMEOUT(written, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(server.Tasks(), one.Tasks(), 5000);
    QCOMPARE(server.Tasks().value(0).section(QLatin1Char('|'), 0, 0), QStringLiteral("a renamed"));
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
    // Declared before the database and the worker, so it is destroyed last. The code that drops
    // the database may still need the server.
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
    // The caption must say offline with one change waiting. It can take some seconds, because a
    // frozen server refuses nothing and is noticed only when a time limit runs out.
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last()[0].toString().startsWith(QStringLiteral("离线：1 项")),
                             15000);
    // The worker has to be gone before SyncOnce runs. Otherwise that call would fail at once
    // because the list is taken, and the time limit would not be tested.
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
        // The edit made during the freeze is still waiting in the file. Once the server runs
        // again, one plain call has to deliver it.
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

// A window started while its server takes connections and never answers (frozen) says within one step on the
// network that it is offline, and how many changes wait.
void TestSync::aWorkerStartedOnAFrozenServerSaysItIsOffline()
{
    TOwnCluster cluster;
    TServerDb server(cluster.Address());
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    one.Add(QStringLiteral("made offline"));
    const auto thaw = qScopeGuard([&cluster] { cluster.Continue(); });
    cluster.Freeze();
    TWorker worker(one.Folder());
    QSignalSpy states(&worker, &TSyncWorker::StateChanged);
    worker.Start();
    const auto told
        = [&states] { return states.isEmpty() ? QStringLiteral("nothing told") : states.last()[0].toString(); };
    // The step's limit, and a margin for a loaded machine.
    QTRY_VERIFY2_WITH_TIMEOUT(told().startsWith(QStringLiteral("离线：1 项")), qPrintable(told()),
                              int(TSyncSession::StepLimit.count()) + 5000);
    worker.StopAndWait();
}

// After a long outage the waits between the worker's attempts have grown to 8 s; once it is back, a brief restart
// of the server leaves it offline for a moment only, as if the long outage had never been.
void TestSync::aBriefRestartAfterALongOutageIsBriefOffline()
{
    TOwnCluster cluster;
    TServerDb server(cluster.Address());
    TMachine one(server.Address());
    one.Settle();
    TWorker worker(one.Folder());
    worker.Start();
    QTRY_VERIFY(worker.PassesRun() > 0);
    // A task added on the server, in Link.dll within `within` ms.
    const auto arrives = [&](const QString &name, int within) {
        server.Run(
            QStringLiteral("INSERT INTO tables (tablename, pclass, totalpages) VALUES ('%1', '1', '1')").arg(name));
        return QTest::qWaitFor([&] { return one.IdOf(name) != 0; }, within);
    };
    // Long enough for the waits to reach their cap: 0.5, 1, 2, 4, then 8 s.
    cluster.Stop();
    QTest::qWait(6000);
    cluster.Start();
    QVERIFY(arrives(QStringLiteral("after the outage"), 15000));

    cluster.Stop();
    cluster.Start();
    QElapsedTimer back;
    back.start();
    if (!arrives(QStringLiteral("after the restart"), 4000)) {
        const bool late = QTest::qWaitFor([&] { return one.IdOf(QStringLiteral("after the restart")) != 0; }, 10000);
        QFAIL(qPrintable(QStringLiteral("still offline 4 s after the server was back; %1")
                             .arg(late ? QStringLiteral("back after %1 ms").arg(back.elapsed())
                                       : QStringLiteral("not back after %1 ms").arg(back.elapsed()))));
    }
    worker.StopAndWait();
}

namespace {

// One machine's part in a randomised run: what it did since its last pass (its own later edit of the same task
// replaces the earlier one), and what it was told.
struct TRandomMachineLog
{
    std::map<qint64, QString> adding;  // local id: the name of a new task, still to go up
    std::map<qint64, QString> renaming;  // local id: the new name, still to go up
    QSet<QString> inheritedRenames;  // those a copy found waiting in the folder it copied
    QStringList toldNames;  // the own names put on the clipboard
    QStringList toldMessages;
    bool killedBeforeTelling = false;  // its last run ended between a merge and its box
};

// A name a machine gave a task, gone up with a pass.
struct TRandomRename
{
    size_t machine;
    qint64 localId;
    QString name;
    bool replacedByItsOwn = false;  // the machine changed or deleted that task again since
    // A rename a copy of a folder found waiting in it: the copy cannot tell whether its original sent it, and may be
    // told of it as lost though the original's stands.
    bool inherited = false;
};

// The server's record of every name each task had, in commit order, and the stretches of it a restore undid.
struct TAuditTrail
{
    struct TRow
    {
        qint64 seq;
        QString uid;
        QString name;  // empty: deleted
    };
    QList<TRow> rows;
    QList<QPair<qint64, qint64>> undone;  // (dumped after, restored at]: what a restore put back to its dump

    bool Undone(qint64 seq) const
    {
        for (const auto &[dumped, restored] : undone) {
            if (seq > dumped && seq <= restored) {
                return true;
            }
        }
        return false;
    }
    bool EverUndone(const QString &name) const
    {
        for (const TRow &row : rows) {
            if (row.name == name && Undone(row.seq)) {
                return true;
            }
        }
        return false;
    }
    // The name reached the server and stands: the last time it was written was not undone by a restore, or the
    // task was changed again after it before the restore (by a machine that knew it, as every checked write does).
    bool Stands(const QString &name) const
    {
        const TRow *last = nullptr;
        for (const TRow &row : rows) {
            if (row.name == name && !Undone(row.seq)) {
                return true;  // what came after it there came from a machine that had it
            }
            if (row.name == name && (!last || row.seq > last->seq)) {
                last = &row;
            }
        }
        if (!last) {
            return false;
        }
        for (const auto &[dumped, restored] : undone) {
            if (last->seq > dumped && last->seq <= restored) {
                for (const TRow &row : rows) {
                    if (row.uid == last->uid && row.seq > last->seq && row.seq <= restored) {
                        return true;
                    }
                }
                return false;
            }
        }
        return true;
    }
    QString UidOf(const QString &name) const
    {
        for (const TRow &row : rows) {
            if (row.name == name) {
                return row.uid;
            }
        }
        return {};
    }
    QStringList NamesOf(const QString &uid) const
    {
        QStringList names;
        for (const TRow &row : rows) {
            if (row.uid == uid && !row.name.isEmpty() && !names.contains(row.name)) {
                names << row.name;
            }
        }
        return names;
    }
};

}  // namespace

void TestSync::randomEditsAndPartitionsConverge_data()
{
    QTest::addColumn<bool>("everydayFaults");
    QTest::newRow("edits and partitions") << false;
    QTest::newRow("with copies of a folder, restores of the server, kills before the box") << true;
}

// Machines edit at random, each now and then cut off from the server; once all are back and synced, all hold the
// same list, nothing lost and nothing doubled, and every change that lost was told to the machine that made it, and
// only such changes: a rename whose name never reached the server is told with that name on the clipboard, a delete
// whose task lives on is told with a name the task had. The server logs every name each task ever had (an audit
// trigger of the test's own), so that a change that reached it and was later changed again in turn is no loss.
//
// With the faults of every day besides: a machine's folder copied (cp -a) while it has changes not sent yet, the
// copy a machine of its own from then on that inherits the original's past; the server put back from a dump made
// some rounds before (pg_restore --clean), which undoes what reached it since: a change undone that way is no loss
// once it is sent again, and one that cannot be is told; and a machine's program killed right after a pass, before
// it told the user what the pass found: that is told at the machine's next start.
//
// The run follows one seed; TISKEL_RANDOM_SEED=<number> runs it with another.
void TestSync::randomEditsAndPartitionsConverge()
{
    QFETCH(bool, everydayFaults);
    TServerDb server;
    std::vector<std::unique_ptr<TMachine>> machines;
    machines.push_back(std::make_unique<TMachine>(server.Address()));
    machines[0]->Settle();
    server.Run(QStringLiteral(
        "CREATE TABLE audit (seq bigint GENERATED ALWAYS AS IDENTITY, uid uuid, name text); "
        "CREATE FUNCTION zz_audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO audit (uid, name) SELECT r.uid, NEW.tablename FROM tiskel_rev r WHERE r.id = NEW.id; "
        "RETURN NULL; END $$; "
        "CREATE TRIGGER zz_audit AFTER UPDATE ON tables FOR EACH ROW EXECUTE FUNCTION zz_audit(); "
        // New tasks, once the sync's own trigger has given them their identities.
        "CREATE FUNCTION zz_audit_added() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO audit (uid, name) SELECT r.uid, n.tablename FROM added n JOIN tiskel_rev r ON r.id = n.id "
        "ORDER BY n.id; RETURN NULL; END $$; "
        "CREATE TRIGGER zz_audit_added AFTER INSERT ON tables REFERENCING NEW TABLE AS added FOR EACH STATEMENT "
        "EXECUTE FUNCTION zz_audit_added(); "
        // A delete, before the sync's own trigger takes the task's server id off its identity.
        "CREATE FUNCTION zz_audit_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO audit (uid, name) SELECT r.uid, NULL FROM tiskel_rev r WHERE r.id = OLD.id; "
        "RETURN OLD; END $$; "
        "CREATE TRIGGER zz_audit_delete BEFORE DELETE ON tables FOR EACH ROW EXECUTE FUNCTION zz_audit_delete()"));
    for (int i = 0; i < 5; ++i) {
        machines[0]->Add(QStringLiteral("seed %1").arg(i), QStringLiteral("20240101010%1").arg(i));
    }
    machines[0]->Settle();
    for (int i = 1; i < 3; ++i) {
        machines.push_back(std::make_unique<TMachine>(server.Address(), false));
        QVERIFY(BuildListFromServer(machines.back()->Folder()));
    }

    std::vector<TRandomMachineLog> logs(3);
    QList<TRandomRename> renamed;
    QList<QPair<size_t, QByteArray>> deleted;  // the identity of a task a machine deleted
    QList<QPair<size_t, QString>> added;  // the machine, the name
    // Names a machine renamed or deleted a task from: whoever made that name, a machine knew it and changed it again.
    QSet<QString> changedFrom;
    TAuditTrail audit;
    const auto maxSeq
        = [&server] { return server.Value(QStringLiteral("SELECT coalesce(max(seq), 0) FROM audit")).toLongLong(); };
    int copies = 0;
    int restores = 0;
    int kills = 0;
    int toldAtAStart = 0;

    const quint32 seed = qEnvironmentVariableIsSet("TISKEL_RANDOM_SEED")
        ? quint32(qEnvironmentVariableIntValue("TISKEL_RANDOM_SEED"))
        : 20261216;
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    // TISKEL_RANDOM_TRACE=1 prints each step of the run, to follow a failure back to its cause.
    const bool traced = qEnvironmentVariableIsSet("TISKEL_RANDOM_TRACE");
    const auto trace = [traced](const QString &step) {
        if (traced) {
            qInfo("%s", qPrintable(step));
        }
    };

    // What went up with a pass (a pass of the test's, or of a worker).
    const auto wentUp = [&](size_t m) {
        for (const auto &[id, name] : logs[m].renaming) {
            renamed.append({ m, id, name });
            renamed.back().inherited = logs[m].inheritedRenames.contains(name);
        }
        logs[m].renaming.clear();
        for (const auto &[id, name] : logs[m].adding) {
            added.append({ m, name });
        }
        logs[m].adding.clear();
    };
    const auto tell = [&](size_t m, const QList<TSyncConflict> &conflicts) {
        QList<qint64> kept;
        for (const TSyncConflict &conflict : conflicts) {
            logs[m].toldMessages << conflict.Message;
            if (!conflict.ClipboardText.isEmpty()) {
                logs[m].toldNames << conflict.ClipboardText;
            }
            kept << conflict.Kept;
        }
        TSyncSession(machines[m]->Db(), machines[m]->Server()).ConflictsTold(kept);
    };
    const auto sync = [&](size_t m, bool settle) {
        if (logs[m].killedBeforeTelling) {
            // The next start tells what the killed one found, as a window's worker does before its first pass.
            logs[m].killedBeforeTelling = false;
            const QList<TSyncConflict> kept = TSyncSession(machines[m]->Db(), machines[m]->Server()).KeptConflicts();
            toldAtAStart += int(kept.size());
            trace(QStringLiteral("  machine %1 starts again, told %2 kept").arg(m).arg(kept.size()));
            tell(m, kept);
        }
        const TSyncReport report = settle ? machines[m]->Settle() : machines[m]->Sync();
        QStringList told;
        for (const TSyncConflict &conflict : report.Conflicts) {
            told << conflict.Message;
        }
        trace(QStringLiteral("  machine %1 syncs%2%3")
                  .arg(m)
                  .arg(report.FullResync ? QStringLiteral(" (compared in full)") : QString(),
                       told.isEmpty() ? QString() : QStringLiteral(", told: ") + told.join(QStringLiteral(" / "))));
        tell(m, report.Conflicts);
        wentUp(m);
    };
    // The machine's program runs a pass and is killed before the user sees its boxes.
    const auto killAfterAPass = [&](size_t m) {
        {
            TWorker worker(machines[m]->Folder());
            worker.Start();
            QVERIFY(QTest::qWaitFor([&worker] { return worker.PassesRun() > 0; }, 10000));
        }
        wentUp(m);
        trace(QStringLiteral("  machine %1 runs a pass and is killed").arg(m));
        logs[m].killedBeforeTelling = true;
        ++kills;
    };
    const auto ownChangeAgain = [&](size_t m, qint64 id) {
        for (TRandomRename &rename : renamed) {
            if (rename.machine == m && rename.localId == id) {
                rename.replacedByItsOwn = true;
            }
        }
    };

    QTemporaryDir dumps;
    const QString dump = dumps.filePath(QStringLiteral("backup.dump"));
    int dumpedAtRound = -1;
    qint64 dumpedAt = 0;

    for (int round = 0; round < 150; ++round) {
        if (everydayFaults) {
            if (dumpedAtRound < 0 && random.bounded(25) == 0) {
                dumpedAt = maxSeq();
                QVERIFY(RunServerTool(QStringLiteral("pg_dump"),
                                      { QStringLiteral("-Fc"), QStringLiteral("-T"), QStringLiteral("audit"),
                                        QStringLiteral("-f"), dump, QStringLiteral("-d"), server.Address() }));
                dumpedAtRound = round;
                trace(QStringLiteral("round %1: the server dumped at audit %2").arg(round).arg(dumpedAt));
            } else if (dumpedAtRound >= 0 && round - dumpedAtRound >= 10 && random.bounded(8) == 0) {
                audit.undone.append({ dumpedAt, maxSeq() });
                QVERIFY(RunServerTool(QStringLiteral("pg_restore"),
                                      { QStringLiteral("--clean"), QStringLiteral("--if-exists"), QStringLiteral("-d"),
                                        server.Address(), dump }));
                dumpedAtRound = -1;
                ++restores;
                trace(QStringLiteral("round %1: the server restored at audit %2").arg(round).arg(maxSeq()));
            }
            if (copies < 2 && random.bounded(40) == 0) {
                const size_t from = random.bounded(quint32(machines.size()));
                machines.push_back(std::make_unique<TMachine>(server.Address(), false));
                QCOMPARE(QProcess::execute(QStringLiteral("cp"),
                                           { QStringLiteral("-a"), machines[from]->Db(), machines.back()->Db() }),
                         0);
                // The copy has the original's past: its changes not sent yet, and what it was told.
                const size_t to = machines.size() - 1;
                logs.push_back(logs[from]);
                for (const auto &[id, name] : logs[from].renaming) {
                    logs.back().inheritedRenames.insert(name);
                }
                for (qsizetype i = 0, n = renamed.size(); i < n; ++i) {
                    if (renamed[i].machine == from) {
                        renamed.append(renamed[i]);
                        renamed.back().machine = to;
                        renamed.back().inherited = true;
                    }
                }
                for (qsizetype i = 0, n = deleted.size(); i < n; ++i) {
                    if (deleted[i].first == from) {
                        deleted.append({ to, deleted[i].second });
                    }
                }
                ++copies;
                trace(QStringLiteral("round %1: machine %2 copied as machine %3").arg(round).arg(from).arg(to));
            }
        }
        const size_t m = random.bounded(quint32(machines.size()));
        TMachine &machine = *machines[m];
        TRandomMachineLog &log = logs[m];
        const QStringList names = machine.Query(QStringLiteral("SELECT TABLENAME FROM TABLES"));
        const QString name = names.isEmpty() ? QString() : names[random.bounded(int(names.size()))];
        const qint64 id = name.isEmpty() ? 0 : machine.IdOf(name);
        switch (random.bounded(4)) {
        case 0: {
            const QString name = QStringLiteral("added %1").arg(round);
            trace(QStringLiteral("round %1: machine %2 adds “%3”").arg(round).arg(m).arg(name));
            log.adding[machine.Add(name, QStringLiteral("2024020202%1").arg(round % 60, 2, 10, QLatin1Char('0')))]
                = name;
        } break;
        case 1:
            if (id != 0) {
                ownChangeAgain(m, id);
                changedFrom.insert(name);
                log.renaming[id] = QStringLiteral("renamed %1").arg(round);
                if (log.adding.count(id)) {
                    log.adding[id] = log.renaming[id];
                }
                trace(QStringLiteral("round %1: machine %2 renames “%3” to “%4”")
                          .arg(round)
                          .arg(m)
                          .arg(name, log.renaming[id]));
                machine.Rename(name, log.renaming[id]);
            }
            break;
        case 2:
            if (id != 0) {
                trace(QStringLiteral("round %1: machine %2 flips “%3”").arg(round).arg(m).arg(name));
                machine.Flip(name);
            }
            break;
        case 3:
            if (id != 0 && random.bounded(2) == 0) {
                const QString uid = machine
                                        .Query(QStringLiteral("SELECT uid FROM tiskel_sync_task WHERE local_id = ?1"),
                                               { QString::number(id) })
                                        .value(0);
                ownChangeAgain(m, id);
                changedFrom.insert(name);
                log.renaming.erase(id);
                log.adding.erase(id);
                trace(QStringLiteral("round %1: machine %2 deletes “%3” (%4)").arg(round).arg(m).arg(name, uid));
                machine.Delete(name);
                if (!uid.isEmpty()) {
                    deleted.append({ m, uid.toUtf8() });
                }
            }
            break;
        }
        // A machine online in this round syncs; the others stay cut off.
        if (random.bounded(3) == 0) {
            if (everydayFaults && random.bounded(3) == 0) {
                killAfterAPass(m);
            } else {
                sync(m, false);
            }
        }
    }
    for (int settle = 0; settle < 3; ++settle) {
        for (size_t m = 0; m < machines.size(); ++m) {
            sync(m, true);
        }
    }
    // Each machine orders by its own ids.
    const QStringList tasks = Sorted(server.Tasks());
    for (size_t m = 0; m < machines.size(); ++m) {
        const QStringList here = Sorted(machines[m]->Tasks());
        for (const QString &task : here) {
            if (!tasks.contains(task)) {
                trace(QStringLiteral("machine %1 alone holds %2").arg(m).arg(task));
            }
        }
        for (const QString &task : tasks) {
            if (!here.contains(task)) {
                trace(QStringLiteral("machine %1 lacks %2").arg(m).arg(task));
            }
        }
        QCOMPARE(here, tasks);
        // Nothing waits to be told.
        QCOMPARE(machines[m]->Query(QStringLiteral("SELECT count(*) FROM tiskel_sync_conflict")),
                 QStringList { QStringLiteral("0") });
    }
    // Every name was given once: a name twice is a task doubled.
    for (qsizetype i = 1; i < tasks.size(); ++i) {
        QVERIFY2(tasks[i].section(QLatin1Char('|'), 0, 0) != tasks[i - 1].section(QLatin1Char('|'), 0, 0),
                 qPrintable(tasks[i]));
    }

    TAdmin admin(server.Address());
    QCOMPARE(admin.Value(QStringLiteral("SELECT count(*) FROM tiskel_rev WHERE NOT deleted")),
             QString::number(tasks.size()));
    for (const QString &row :
         admin.Rows(QStringLiteral("SELECT seq || '|' || uid || '|' || coalesce(name, '') FROM audit ORDER BY seq"))) {
        audit.rows.append({ row.section(QLatin1Char('|'), 0, 0).toLongLong(), row.section(QLatin1Char('|'), 1, 1),
                            row.section(QLatin1Char('|'), 2) });
    }
    const auto alive = [&admin](const QString &uid) {
        return admin.Value(QStringLiteral("SELECT count(*) FROM tiskel_rev WHERE uid = '%1' AND NOT deleted").arg(uid))
            != QStringLiteral("0");
    };
    std::set<std::pair<size_t, QByteArray>> deletes(deleted.begin(), deleted.end());
    std::set<QByteArray> deletedAnywhere;
    for (const auto &[m, uid] : deletes) {
        deletedAnywhere.insert(uid);
    }
    // A task added reached the server, and is there still unless someone deleted it.
    for (const auto &[m, name] : added) {
        const QString uid = audit.UidOf(name);
        if (uid.isEmpty() && logs[m].toldNames.contains(name)) {
            continue;  // a copy of the machine's file sent the task first, and it was changed there meanwhile
        }
        QVERIFY2(!uid.isEmpty(), qPrintable(name + QStringLiteral(" never reached the server")));
        QVERIFY2(alive(uid) || deletedAnywhere.count(uid.toUtf8()), qPrintable(name + QStringLiteral(" was lost")));
    }
    // The server's record of one task, for a failure's trace.
    const auto traceAudit = [&](const QString &uid) {
        for (const TAuditTrail::TRow &row : audit.rows) {
            if (row.uid == uid) {
                trace(QStringLiteral("  audit %1: %2%3")
                          .arg(row.seq)
                          .arg(row.name.isEmpty() ? QStringLiteral("(deleted)") : row.name,
                               audit.Undone(row.seq) ? QStringLiteral(" (undone)") : QString()));
            }
        }
    };
    // A name a copy found waiting in its folder may reach the server from the copy after the original was told of
    // it as lost, or the other way round.
    QSet<QString> inheritedNames;
    for (const TRandomRename &rename : renamed) {
        if (rename.inherited) {
            inheritedNames.insert(rename.name);
        }
    }
    int renamesLost = 0;
    for (const TRandomRename &rename : renamed) {
        const bool told = logs[rename.machine].toldNames.contains(rename.name);
        const bool stands = audit.Stands(rename.name);
        // After a restore threw away what the machines had agreed on, a rename that a machine (its own, or one that
        // had it) changed again may go either way, and one sent again after the restore may be told as lost to a
        // change made after it.
        const bool undone = audit.EverUndone(rename.name);
        if (undone && (rename.replacedByItsOwn || changedFrom.contains(rename.name))) {
            continue;
        }
        const bool copied = inheritedNames.contains(rename.name);
        if (told ? stands && !undone && !copied : !stands) {
            traceAudit(audit.UidOf(rename.name));
        }
        // Lost and told, or on the server: never both, never neither.
        QVERIFY2(
            told ? !stands || undone || copied : stands,
            qPrintable(QStringLiteral("machine %1's rename to “%2”: %3")
                           .arg(rename.machine)
                           .arg(rename.name,
                                told ? QStringLiteral("told, and on the server") : QStringLiteral("lost silently"))));
        renamesLost += told ? 1 : 0;
    }
    // A delete whose task lives on was told; a delete told as undone was one of the machine's (a task it deleted
    // had that name), though it may have deleted the task again since.
    int deletesLost = 0;
    std::vector<QStringList> deleteMessages(machines.size());
    for (const auto &[m, uid] : deletes) {
        const QStringList names = audit.NamesOf(QString::fromUtf8(uid));
        QStringList messages;
        for (const QString &name : names) {
            messages << DeleteLostMessage(name.toUtf8());
            for (const QString &now : names) {
                messages << DeleteNotRepeatedMessage(now.toUtf8(), name.toUtf8());
            }
        }
        deleteMessages[m] << messages;
        if (alive(QString::fromUtf8(uid))) {
            ++deletesLost;
            bool told = false;
            for (const QString &message : messages) {
                told = told || logs[m].toldMessages.contains(message);
            }
            if (!told) {
                traceAudit(QString::fromUtf8(uid));
            }
            QVERIFY2(
                told,
                qPrintable(QStringLiteral("machine %1's delete of “%2” undone silently").arg(m).arg(names.value(0))));
        }
    }
    for (size_t m = 0; m < machines.size(); ++m) {
        for (const QString &message : logs[m].toldMessages) {
            QVERIFY2(!message.contains(QStringLiteral("本机的删除没有")) || deleteMessages[m].contains(message),
                     qPrintable(message));
        }
    }
    qInfo("renames: %lld (%d lost and told); deletes: %lld (%d undone and told); copies %d, restores %d, kills %d "
          "(%d conflicts told at the next start)",
          qint64(renamed.size()), renamesLost, qint64(deleted.size()), deletesLost, copies, restores, kills,
          toldAtAStart);
    // The run's own seed is known to try each of them; another may not.
    if (qEnvironmentVariableIsSet("TISKEL_RANDOM_SEED")) {
        return;
    }
    QVERIFY(renamesLost > 0 && deletesLost > 0);
    if (everydayFaults) {
        QVERIFY(copies > 0 && restores > 0 && toldAtAStart > 0);
    }
}

// Another program puts a task with the highest id there is on the server: each machine takes it in at the end of its
// own ids, so that tasks are still added on every machine, before and after that task is gone.
void TestSync::aServerIdAtTheEndOfTheIdsLeavesRoomForNewTasks()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Add(QStringLiteral("a"));
    one.Settle();
    server.Run(QStringLiteral("INSERT INTO tables (id, tablename, pclass, imageindex, langindex, totalpages) "
                              "VALUES (9223372036854775807, 'highest', '202401010101', '1', '1', '1')"));
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    for (TMachine *machine : { &one, &two }) {
        QCOMPARE(Sorted(machine->Tasks()), Sorted(server.Tasks()));
        QVERIFY(machine->IdOf(QStringLiteral("highest")) < 9223372036854775807);
        QVERIFY(machine->Query(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'TABLES'"))
                    .value(0)
                    .toLongLong()
                < 9223372036854775807);
    }
    one.Add(QStringLiteral("added on one"));
    one.Settle();
    two.Add(QStringLiteral("added on two"));
    two.Settle();
    server.Run(QStringLiteral("DELETE FROM tables WHERE tablename = 'highest'"));
    one.Settle();
    two.Settle();
    one.Add(QStringLiteral("added once it is gone"));
    one.Settle();
    two.Settle();
    const QStringList expected
        = Sorted({ "a|202401020304|1|1|1", "added on one|202401020304|1|1|1", "added on two|202401020304|1|1|1",
                   "added once it is gone|202401020304|1|1|1" });
    QCOMPARE(Sorted(server.Tasks()), expected);
    QCOMPARE(Sorted(one.Tasks()), expected);
    QCOMPARE(Sorted(two.Tasks()), expected);
}

// A trigger of the server's owner leaves out one row of the many new tasks that go up in one statement: every other
// task keeps its own identity, so no task takes another's place and none comes back twice.
void TestSync::aBatchRowTheServerSkipsMovesNoIdentity()
{
    TServerDb server;
    TMachine one(server.Address());
    one.Settle();  // the side tables and triggers
    server.Run(QStringLiteral("CREATE FUNCTION skip_one() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
                              "IF NEW.tablename = 'skipped' THEN RETURN NULL; END IF; RETURN NEW; END $f$"));
    server.Run(QStringLiteral("CREATE TRIGGER skip_one BEFORE INSERT ON tables FOR EACH ROW EXECUTE FUNCTION "
                              "skip_one()"));
    for (const char *name : { "first", "skipped", "third", "fourth" }) {
        one.Add(QString::fromLatin1(name));
    }
    one.Settle();
    // What the server took, each task once; the one it left out waits here.
    const QStringList taken = { "first|202401020304|1|1|1", "third|202401020304|1|1|1", "fourth|202401020304|1|1|1" };
    QCOMPARE(server.Tasks(), taken);
    QCOMPARE(one.Tasks(),
             (QStringList { "first|202401020304|1|1|1", "skipped|202401020304|1|1|1", "third|202401020304|1|1|1",
                            "fourth|202401020304|1|1|1" }));
    // Each of the server's tasks is linked to the task here that holds the same values.
    QCOMPARE(Sorted(one.Query(QStringLiteral("SELECT t.TABLENAME || '|' || s.uid FROM TABLES t JOIN "
                                             "tiskel_sync_task s ON s.local_id = t.id WHERE s.pending = 0"))),
             Sorted(TAdmin(server.Address())
                        .Rows(QStringLiteral("SELECT t.tablename || '|' || r.uid FROM tables t JOIN tiskel_rev r "
                                             "ON r.id = t.id"))));
    // Another machine sees the same three, and once the trigger is gone the left-out task goes up too, once.
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    QCOMPARE(two.Tasks(), taken);
    server.Run(QStringLiteral("DROP TRIGGER skip_one ON tables"));
    one.Settle();
    two.Settle();
    QCOMPARE(Sorted(server.Tasks()), Sorted(one.Tasks()));
    QCOMPARE(Sorted(two.Tasks()), Sorted(one.Tasks()));
    QCOMPARE(server.Tasks().size(), 4);
}

// Another program gives a task a name longer than the server holds: the refusal names it as the list's row does, so
// that the caption that tells it stays readable.
void TestSync::aTaskTheServerRefusesIsNamedShortly_data()
{
    QTest::addColumn<bool>("renamed");  // a task the server has, renamed; else a new task
    QTest::newRow("a new task") << false;
    QTest::newRow("a rename") << true;
}

void TestSync::aTaskTheServerRefusesIsNamedShortly()
{
    QFETCH(bool, renamed);
    TServerDb server;
    TMachine one(server.Address());
    const QString longName = QString(300, QLatin1Char('n'));
    one.Add(QStringLiteral("fine"));
    one.Add(renamed ? QStringLiteral("short") : longName);
    TSyncReport report = one.Sync();
    if (renamed) {
        QVERIFY(report.Refused.isEmpty());
        one.Rename(QStringLiteral("short"), longName);
        report = one.Sync();
    }
    QCOMPARE(report.Refused.size(), 1);
    const QString &refusal = report.Refused[0];
    QVERIFY2(refusal.startsWith(QStringLiteral("任务“") + TaskText::RowText(longName) + QStringLiteral("”")),
             qPrintable(refusal));
    QVERIFY2(!refusal.contains(longName), qPrintable(refusal));
    QCOMPARE(server.Tasks().first(), QStringLiteral("fine|202401020304|1|1|1"));
}

// No window is made here, so a core application is enough; the workers' signals and the waiting
// loops need its event loop.
QTEST_GUILESS_MAIN(TestSync)
#include "tst_Sync.moc"
