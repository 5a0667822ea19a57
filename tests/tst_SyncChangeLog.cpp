// This machine's changes found from Link.dll's log of changed tasks: a change another program makes is sent without
// the list being read whole, and whenever the log cannot tell every change (entries pruned unseen, the log or its
// triggers dropped), the whole list is compared once.

#include "SyncSupport.h"

namespace {

constexpr int ManyTasks = 2000;

void AddMany(TMachine &machine)
{
    machine.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                "SELECT 'task ' || i, '202401020304', '1', '1', '1' FROM n")
                     .arg(ManyTasks));
}

// The name of the server's `task`-th task, in its order.
QString ServerName(TServerDb &server, int task)
{
    return server.Tasks().value(task - 1).section(QLatin1Char('|'), 0, 0);
}

}  // namespace

class TestSyncChangeLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void aChangeElsewhereIsFoundWithoutReadingTheList();
    void agreedValuesEditedByHandHealWithoutReadingTheList();
    void everyChangeIsFoundWhenTheLogCannotTell_data();
    void everyChangeIsFoundWhenTheLogCannotTell();
};

void TestSyncChangeLog::init()
{
    if (TestServer().isEmpty()) {
        QSKIP("no test server (TISKEL_TEST_SERVER)");
    }
}

void TestSyncChangeLog::aChangeElsewhereIsFoundWithoutReadingTheList()
{
    TServerDb server;
    TMachine one(server.Address());
    AddMany(one);
    TSyncSession session(one.Db(), one.Server());
    session.Connect(TClock::now() + 5s);
    QCOMPARE(session.Pass().SentAdded, ManyTasks);
    session.Pass();  // the server's revisions of what went up
    QCOMPARE(session.Waiting(), 0);

    const int wholeReads = TSyncSession::WholeReads;
    one.Rename(QStringLiteral("task 1500"), QStringLiteral("renamed by sqlite3"));
    QCOMPARE(session.Waiting(), 1);
    const TSyncReport report = session.Pass();
    QCOMPARE(report.SentChanged, 1);
    QCOMPARE(ServerName(server, 1500), QStringLiteral("renamed by sqlite3"));
    // A task added and one deleted elsewhere go up the same way.
    one.Add(QStringLiteral("added by sqlite3"));
    one.Delete(QStringLiteral("task 7"));
    QCOMPARE(session.Waiting(), 2);
    const TSyncReport more = session.Pass();
    QCOMPARE(more.SentAdded, 1);
    QCOMPARE(more.SentDeleted, 1);
    QCOMPARE(session.Waiting(), 0);
    QCOMPARE(TSyncSession::WholeReads.load(), wholeReads);
    QCOMPARE(server.Tasks(), one.Tasks());
}

// Another program edits the agreed values of a task: the next pass takes the task as the server holds it.
void TestSyncChangeLog::agreedValuesEditedByHandHealWithoutReadingTheList()
{
    TServerDb server;
    TMachine one(server.Address());
    AddMany(one);
    TSyncSession session(one.Db(), one.Server());
    session.Connect(TClock::now() + 5s);
    session.Pass();
    session.Pass();
    const QStringList expected = server.Tasks();

    const int wholeReads = TSyncSession::WholeReads;
    const QString agreedName = QStringLiteral("SELECT name FROM tiskel_sync_task WHERE local_id = %1").arg(30);
    one.Exec(QStringLiteral("UPDATE tiskel_sync_task SET name = 'edited' WHERE local_id = %1").arg(30));
    session.Pass();
    QCOMPARE(one.Query(agreedName).value(0), QStringLiteral("task 30"));
    QCOMPARE(session.Waiting(), 0);
    QCOMPARE(TSyncSession::WholeReads.load(), wholeReads);
    QCOMPARE(server.Tasks(), expected);
    QCOMPARE(one.Tasks(), expected);
}

void TestSyncChangeLog::everyChangeIsFoundWhenTheLogCannotTell_data()
{
    // Run on Link.dll by another program around a rename of "task 10".
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    // Changes to other tasks until the log's numbers reach the sync's mark again.
    QTest::addColumn<bool>("catchUp");
    // More changes than the log keeps, none of them to "task 10": the rename's entry is pruned unseen.
    QTest::newRow("log pruned past the mark")
        << QStringList {}
        << QStringList { QStringLiteral("UPDATE TABLES SET LANGINDEX = LANGINDEX WHERE TABLENAME <> 'renamed'") }
        << false;
    // The rename made while there was no log; the log made anew, its numbers passing the mark again.
    QStringList madeAgain = Statements::ChangeLogCreate;
    QStringList dropped;
    for (const char *part :
         { "TRIGGER tiskel_changes_insert", "TRIGGER tiskel_changes_update", "TRIGGER tiskel_changes_delete",
           "TRIGGER tiskel_changes_prune", "TABLE tiskel_changes" }) {
        dropped << QStringLiteral("DROP ") + QLatin1String(part);
    }
    QTest::newRow("log dropped and made again") << dropped << madeAgain << true;
    QTest::newRow("triggers dropped") << QStringList { QStringLiteral("DROP TRIGGER tiskel_changes_update"),
                                                       QStringLiteral("DROP TRIGGER tiskel_changes_insert") }
                                      << QStringList {} << false;
}

void TestSyncChangeLog::everyChangeIsFoundWhenTheLogCannotTell()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(bool, catchUp);
    TServerDb server;
    TMachine one(server.Address());
    AddMany(one);
    TSyncSession session(one.Db(), one.Server());
    session.Connect(TClock::now() + 5s);
    session.Pass();
    session.Pass();

    for (const QString &sql : before) {
        one.Exec(sql);
    }
    one.Rename(QStringLiteral("task 10"), QStringLiteral("renamed"));
    for (const QString &sql : after) {
        one.Exec(sql);
    }
    const auto logged = [&one](const QString &sql) { return one.Query(sql).value(0).toLongLong(); };
    while (catchUp
           && logged(QStringLiteral("SELECT max(seq) FROM tiskel_changes"))
               < logged(QStringLiteral("SELECT value FROM tiskel_sync_state WHERE key = 'changes_seen'"))) {
        one.Exec(QStringLiteral("UPDATE TABLES SET LANGINDEX = LANGINDEX WHERE id > %1").arg(ManyTasks - 100));
    }
    const int wholeReads = TSyncSession::WholeReads;
    QCOMPARE(session.Waiting(), 1);
    QCOMPARE(session.Pass().SentChanged, 1);
    QCOMPARE(ServerName(server, 10), QStringLiteral("renamed"));
    QVERIFY(TSyncSession::WholeReads > wholeReads);
    // The log is whole again, and tells the next change.
    QCOMPARE(one.Query(Statements::ChangeLogPresent).value(0).toInt(), Statements::ChangeLogParts);
    const int afterOnce = TSyncSession::WholeReads;
    one.Rename(QStringLiteral("task 20"), QStringLiteral("renamed again"));
    QCOMPARE(session.Waiting(), 1);
    QCOMPARE(session.Pass().SentChanged, 1);
    QCOMPARE(ServerName(server, 20), QStringLiteral("renamed again"));
    QCOMPARE(TSyncSession::WholeReads.load(), afterOnce);
    QCOMPARE(server.Tasks(), one.Tasks());
}

QTEST_GUILESS_MAIN(TestSyncChangeLog)
#include "tst_SyncChangeLog.moc"
