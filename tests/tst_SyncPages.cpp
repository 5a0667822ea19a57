// A big list through a slow link, or one that goes down midway: the pull comes in pages, each kept once merged, and
// the window's commands are never refused while it merges.

#include "SyncSupport.h"

#include <QThread>

#include <atomic>

namespace {

constexpr int BigList = 30000;

// A link to a server of the test's own through tests/throttle_proxy.py: the server's answers at `bytesPerSecond`, and
// the link cut once `cutAfter` bytes went through (0: never).
class TSlowLink
{
public:
    TSlowLink(int serverPort, int bytesPerSecond, qint64 cutAfter = 0)
    {
        m_proxy.start(QStringLiteral("/usr/bin/python3"),
                      { QStringLiteral(TISKEL_THROTTLE_PROXY), QString::number(serverPort),
                        QString::number(bytesPerSecond), QString::number(cutAfter) });
        if (!m_proxy.waitForReadyRead(10000)) {
            qFatal("throttle_proxy.py did not start: %s", m_proxy.readAllStandardError().constData());
        }
        m_port = m_proxy.readLine().trimmed().toInt();
    }
    ~TSlowLink()
    {
        m_proxy.kill();
        m_proxy.waitForFinished(5000);
    }
    QString Address() const
    {
        return QStringLiteral("host=127.0.0.1 port=%1 user=postgres dbname=postgres").arg(m_port);
    }

private:
    QProcess m_proxy;
    int m_port = 0;
};

// The server's list of `count` tasks, each of its own name and stamp, made by psql.
void FillServer(const QString &address, int count)
{
    TMachine first(address);
    first.Add(QStringLiteral("seed"));
    first.Sync();
    TAdmin(address).Run(QStringLiteral("INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) "
                                       "SELECT 'task ' || g, '2024' || lpad(g::text, 10, '0'), '1', '1', '1' "
                                       "FROM generate_series(1, %1) g")
                            .arg(count - 1));
}

QString Count(TMachine &machine, const QString &sql)
{
    return machine.Query(sql).value(0);
}

}  // namespace

class TestSyncPages : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (TestServer().isEmpty()) {
            QSKIP("no test server (TISKEL_TEST_SERVER)");
        }
    }
    void aNewMachineJoinsABigListThroughASlowLink();
    void aPullCutOffMidwayKeepsItsPages_data();
    void aPullCutOffMidwayKeepsItsPages();
    void theWindowIsNeverRefusedWhileABigListMerges();
};

// Through a link far too slow for the whole list to come within one step's limit, it comes page by page.
void TestSyncPages::aNewMachineJoinsABigListThroughASlowLink()
{
    TOwnCluster cluster({}, true);
    FillServer(cluster.Address(), BigList);
    const TSlowLink link(cluster.Port(), 400 * 1000);
    TMachine fresh(link.Address(), false);
    QString why;
    QVERIFY2(BuildListFromServer(fresh.Folder(), &why), qPrintable(why));
    QCOMPARE(Count(fresh, QStringLiteral("SELECT count(*) FROM TABLES")), QString::number(BigList));
    QCOMPARE(Count(fresh, QStringLiteral("SELECT count(DISTINCT pCLASS) FROM TABLES")), QString::number(BigList));
}

// The link goes down midway through a pull: the pages merged stay, and the next pass goes on from there to the whole
// list, nothing doubled, lost or sent again.
void TestSyncPages::aPullCutOffMidwayKeepsItsPages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a first link, Link.dll empty") << QStringLiteral("empty");
    QTest::newRow("a first link of a list holding the same tasks") << QStringLiteral("same");
    QTest::newRow("a relink, the agreed values lost") << QStringLiteral("relink");
}

void TestSyncPages::aPullCutOffMidwayKeepsItsPages()
{
    QFETCH(QString, kind);
    constexpr int Tasks = 6000;
    TOwnCluster cluster({}, true);
    FillServer(cluster.Address(), Tasks);
    TMachine machine(cluster.Address());
    if (kind == QLatin1String("same")) {
        machine.Exec(QStringLiteral("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < %1) "
                                    "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                    "SELECT 'task ' || n, '2024' || substr('0000000000' || n, -10), '1', '1', '1' "
                                    "FROM g")
                         .arg(Tasks - 1));
        machine.Add(QStringLiteral("seed"));
    } else if (kind == QLatin1String("relink")) {
        machine.Sync();
        machine.Exec(QStringLiteral("DELETE FROM tiskel_sync_task"));
    }
    const QString serverCount = TAdmin(cluster.Address()).Value(QStringLiteral("SELECT count(*) FROM tables"));
    {
        const TSlowLink cut(cluster.Port(), 10 * 1000 * 1000, 400 * 1000);
        machine.SetServer(cut.Address());
        bool failed = false;
        try {
            machine.Sync();
        } catch (const TSyncError &) {
            failed = true;
        }
        QVERIFY(failed);
    }
    const int kept = Count(machine, QStringLiteral("SELECT count(*) FROM tiskel_sync_task WHERE pending = 0")).toInt();
    QVERIFY2(kept > 0 && kept < Tasks, qPrintable(QString::number(kept)));
    machine.SetServer(cluster.Address());
    const TSyncReport report = machine.Sync();
    QVERIFY(report.RowsPulled < Tasks);  // went on from the pages kept
    QCOMPARE(report.Sent(), 0);
    QCOMPARE(Count(machine, QStringLiteral("SELECT count(*) FROM TABLES")), QString::number(Tasks));
    QCOMPARE(Count(machine, QStringLiteral("SELECT count(DISTINCT pCLASS) FROM TABLES")), QString::number(Tasks));
    QCOMPARE(Count(machine, QStringLiteral("SELECT count(*) FROM tiskel_sync_task WHERE pending = 0")),
             QString::number(Tasks));
    QCOMPARE(TAdmin(cluster.Address()).Value(QStringLiteral("SELECT count(*) FROM tables")), serverCount);
    QCOMPARE(machine.Sync().Sent(), 0);
}

// A window's writes (another connection, with the wait of a command) go on throughout a first link of a big list.
void TestSyncPages::theWindowIsNeverRefusedWhileABigListMerges()
{
    TServerDb server;
    FillServer(server.Address(), BigList);
    TMachine machine(server.Address());
    machine.Add(QStringLiteral("mine"));
    std::atomic<bool> done { false };
    std::atomic<int> refused { 0 };
    std::atomic<int> written { 0 };
    QThread *window = QThread::create([&] {
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(machine.Db()).constData(), &db);
        // A command's own wait for another program's lock, as the window's connection has it. (How long the
        // sync holds the lock at most is the bench's to measure; here no command may fail for it.)
        sqlite3_busy_timeout(db, 5000);
        while (!done) {
            const int rc = sqlite3_exec(db,
                                        "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                        "VALUES ('typed', '20240102030405', '1', '1', '1')",
                                        nullptr, nullptr, nullptr);
            (rc == SQLITE_OK ? written : refused)++;
            QThread::msleep(5);
        }
        sqlite3_close(db);
    });
    window->start();
    machine.Sync();
    done = true;
    window->wait();
    delete window;
    QVERIFY(written > 0);
    QCOMPARE(refused.load(), 0);
    QCOMPARE(Count(machine, QStringLiteral("SELECT count(*) FROM TABLES WHERE TABLENAME <> 'typed'")),
             QString::number(BigList + 1));
}

QTEST_GUILESS_MAIN(TestSyncPages)
#include "tst_SyncPages.moc"
