// One list, one order: a task deleted and brought back (Ctrl+Z, or a change elsewhere that beat the delete) keeps its
// place on every machine, the server's list and a machine built from it included.

#include "SyncSupport.h"
#include "store/AdoQuery.h"
#include "store/TaskJournal.h"

namespace {

QStringList InOrder(TMachine &machine)
{
    return machine.Query(QStringLiteral("SELECT TABLENAME FROM TABLES ORDER BY id"));
}

QStringList InOrder(TServerDb &server)
{
    return TAdmin(server.Address()).Rows(QStringLiteral("SELECT tablename FROM tables ORDER BY id"));
}

}  // namespace

class TestSyncOrder : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (TestServer().isEmpty()) {
            QSKIP("no test server (TISKEL_TEST_SERVER)");
        }
    }
    void aTaskBroughtBackKeepsItsPlaceEverywhere_data();
    void aTaskBroughtBackKeepsItsPlaceEverywhere();
};

void TestSyncOrder::aTaskBroughtBackKeepsItsPlaceEverywhere_data()
{
    QTest::addColumn<bool>("byUndo");  // else by another machine's change, made before it heard of the delete
    QTest::newRow("Ctrl+Z after the delete went up") << true;
    QTest::newRow("a rename elsewhere beat the delete") << false;
}

void TestSyncOrder::aTaskBroughtBackKeepsItsPlaceEverywhere()
{
    QFETCH(bool, byUndo);
    TServerDb server;
    TMachine one(server.Address());
    for (const char *name : { "a", "b", "c", "d", "e" }) {
        one.Add(QString::fromLatin1(name));
    }
    one.Settle();
    TMachine two(server.Address(), false);
    QVERIFY(BuildListFromServer(two.Folder()));
    TSavedRows removed;
    {
        TAdoConnection connection(one.Db());
        removed = TaskJournal::Save(connection, QStringLiteral("id = %1").arg(one.IdOf(QStringLiteral("c"))));
    }
    QCOMPARE(removed.Count(), 1);
    if (!byUndo) {
        two.Rename(QStringLiteral("c"), QStringLiteral("c, renamed"));
    }
    one.Delete(QStringLiteral("c"));
    one.Settle();
    QStringList expected { "a", "b", "c", "d", "e" };
    if (byUndo) {
        two.Settle();
        QCOMPARE(InOrder(two), (QStringList { "a", "b", "d", "e" }));
        TAdoConnection connection(one.Db());
        QVERIFY(TaskJournal::Restore(connection, removed).empty());
    } else {
        expected[2] = QStringLiteral("c, renamed");
        two.Settle();  // the rename finds the task deleted: it stays, and goes back up
    }
    for (int round = 0; round < 2; ++round) {
        one.Settle();
        two.Settle();
    }
    QCOMPARE(InOrder(one), expected);
    QCOMPARE(InOrder(two), expected);
    QCOMPARE(InOrder(server), expected);
    TMachine three(server.Address(), false);
    QVERIFY(BuildListFromServer(three.Folder()));
    QCOMPARE(InOrder(three), expected);
    // The same task, not a new one: a single identity on the server, linked on each machine.
    QCOMPARE(server.Value(QStringLiteral("SELECT count(*) FROM tiskel_rev")), QStringLiteral("5"));
}

QTEST_GUILESS_MAIN(TestSyncOrder)
#include "tst_SyncOrder.moc"
