// The program killed in the middle of adding tasks, and two programs adding to one file at once: the file stays
// whole and keeps every task whose command had completed.

#include "platform/Application.h"
#include "store/Statements.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#ifndef TISKEL_DRIVER
#error "TISKEL_DRIVER names the driver program"
#endif

namespace {

constexpr int WaitMs = 60000;

// One running program, started by the driver in the working folder.
class TDriver
{
public:
    explicit TDriver(const QString &prefix)
    {
        m_process.setProgram(QStringLiteral(TISKEL_DRIVER));
        m_process.setArguments({ QDir::currentPath(), prefix });
        m_process.start();
    }
    ~TDriver()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(WaitMs);
        }
    }

    void Send(const QString &line) { m_process.write((line + QLatin1Char('\n')).toUtf8()); }

    // The next line of output, or a null string when none came in time.
    QString Line()
    {
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(WaitMs)) {
                if (!m_process.canReadLine()) {
                    return QString();
                }
            }
        }
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        Seen << line;
        return line;
    }

    // Reads up to the line "ready <rows>" and gives the rows, or -1.
    int Ready()
    {
        for (QString line = Line(); !line.isNull(); line = Line()) {
            if (line.startsWith(QStringLiteral("ready "))) {
                return line.mid(6).toInt();
            }
        }
        return -1;
    }

    // Reads up to the line "done <n>" and gives n, or -1 when another report or none came.
    qint64 Done()
    {
        const QString line = Line();
        return line.startsWith(QStringLiteral("done ")) ? line.mid(5).toLongLong() : -1;
    }

    void Kill()
    {
        m_process.kill();  // SIGKILL
        m_process.waitForFinished(WaitMs);
        // What the program wrote before it died was true when written.
        for (const QByteArray &line : m_process.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty()) {
                Seen << QString::fromUtf8(line).trimmed();
            }
        }
    }

    // Ends the program the usual way; true when it ended by itself without a failure.
    bool Quit()
    {
        Send(QStringLiteral("quit"));
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(WaitMs)) {
            return false;
        }
        for (const QByteArray &line : m_process.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty()) {
                Seen << QString::fromUtf8(line).trimmed();
            }
        }
        Errors = QString::fromUtf8(m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // The highest n reported done.
    qint64 LastDone() const
    {
        qint64 last = 0;
        for (const QString &line : Seen) {
            if (line.startsWith(QStringLiteral("done "))) {
                last = std::max(last, line.mid(5).toLongLong());
            }
        }
        return last;
    }

    QStringList Boxes() const { return Seen.filter(QRegularExpression(QStringLiteral("^(box:|failed )"))); }

    QStringList Seen;
    QString Errors;

private:
    QProcess m_process;
};

QStringList Numbered(const QString &prefix, qint64 first, qint64 last)
{
    QStringList names;
    for (qint64 n = first; n <= last; ++n) {
        names << prefix + QLatin1Char(' ') + QString::number(n);
    }
    return names;
}

quint32 Seed()
{
    // TISKEL_CRASH_SEED repeats a run that failed.
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("TISKEL_CRASH_SEED").toUInt(&ok);
    return ok ? seed : QRandomGenerator::system()->generate();
}

}  // namespace

class TestCrash : public TFixture
{
    Q_OBJECT

private slots:
    void aProgramKilledWhileAddingLosesNoCompletedTask();
    void twoProgramsAddingToOneFileKeepEveryTask();
    void aTableThatAnotherProgramCreatedMeanwhileIsNoFailure();
    void aProgramLinkedToAGoneServerEndsCleanly();
};

void TestCrash::aProgramKilledWhileAddingLosesNoCompletedTask()
{
    const quint32 seed = Seed();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    // At least this many kills, and more until enough of them landed inside a write (under a sanitizer or a busy
    // machine fewer do), up to a bound.
    constexpr int Kills = 20;
    constexpr int MostKills = 120;
    constexpr int MinKillsInsideAWrite = 4;

    // The first start creates the file with its first task. Every later start finds what the killed one left,
    // a journal included, and reports how many rows it shows: the tasks "task 1" to "task <rows - 1>".
    qint64 acknowledged = 0;
    int journals = 0;  // kills that left a journal behind: the program died inside a write
    int cutShortButStored = 0;  // kills after a statement but before its command reported
    const auto checkStart = [&](TDriver &driver) {
        const int rows = driver.Ready();
        QVERIFY2(rows >= 1, qPrintable(driver.Seen.join(u'\n')));
        // The command that was cut short may have stored its task or not, but never half of it.
        const qint64 stored = rows - 1;
        QVERIFY2(stored == acknowledged || stored == acknowledged + 1,
                 qPrintable(QStringLiteral("%1 tasks shown, %2 acknowledged").arg(stored).arg(acknowledged)));
        cutShortButStored += stored == acknowledged + 1 ? 1 : 0;
        acknowledged = stored;
    };
    int kills = 0;
    while (kills < Kills || (journals < MinKillsInsideAWrite && kills < MostKills)) {
        ++kills;
        TDriver driver(QStringLiteral("task"));
        checkStart(driver);
        if (QTest::currentTestFailed()) {
            return;
        }
        driver.Send(QStringLiteral("add %1 1000000").arg(acknowledged + 1));
        const int completions = 1 + int(random.bounded(25));
        for (int i = 0; i < completions; ++i) {
            QVERIFY2(driver.Done() > 0, qPrintable(driver.Seen.join(u'\n')));
        }
        // A command takes some 20 ms here, most of it in its statement; the kill falls anywhere in the next one.
        QThread::usleep(random.bounded(25000));
        driver.Kill();
        journals += QFileInfo(QStringLiteral("Link.dll-journal")).size() > 0 ? 1 : 0;
        QVERIFY2(driver.Boxes().isEmpty(), qPrintable(driver.Boxes().join(u'\n')));
        QVERIFY(driver.LastDone() >= acknowledged + completions);
        acknowledged = driver.LastDone();
    }
    {
        TDriver driver(QStringLiteral("task"));
        checkStart(driver);
        QVERIFY2(driver.Quit(), qPrintable(driver.Errors));
        QVERIFY(driver.Boxes().isEmpty());
    }
    QCOMPARE(IntegrityCheck(), QStringLiteral("ok"));
    TPeer peer;
    QCOMPARE(peer.Names(),
             QStringList { QStringLiteral("新任务") } + Numbered(QStringLiteral("task"), 1, acknowledged));
    qInfo("%d kills survived (%d inside a write, %d after a statement but before its report), %lld tasks stored, "
          "none lost",
          kills, journals, cutShortButStored, acknowledged);
    // Most kills land inside a write (three in four here, far fewer under AddressSanitizer); a few must, or the test
    // shows nothing about them.
    QVERIFY2(journals >= MinKillsInsideAWrite, qPrintable(QStringLiteral("%1 kills inside a write").arg(journals)));
}

void TestCrash::twoProgramsAddingToOneFileKeepEveryTask()
{
    {
        TPeer peer;
        peer.CreateTable();
    }
    const quint32 seed = Seed();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    constexpr int Each = 200;

    TDriver a(QStringLiteral("a"));
    TDriver b(QStringLiteral("b"));
    QCOMPARE(a.Ready(), 0);
    QCOMPARE(b.Ready(), 0);
    // Bursts of random length that run at the same time; the next burst starts when both have ended theirs.
    int added = 0;
    while (added < Each) {
        const int burst = std::min(Each - added, 1 + int(random.bounded(20)));
        a.Send(QStringLiteral("add %1 %2").arg(added + 1).arg(burst));
        b.Send(QStringLiteral("add %1 %2").arg(added + 1).arg(burst));
        for (int i = 1; i <= burst; ++i) {
            QCOMPARE(a.Done(), qint64(added + i));
            QCOMPARE(b.Done(), qint64(added + i));
        }
        added += burst;
    }
    QVERIFY2(a.Quit(), qPrintable(a.Errors));
    QVERIFY2(b.Quit(), qPrintable(b.Errors));
    QVERIFY2(a.Boxes().isEmpty(), qPrintable(a.Boxes().join(u'\n')));
    QVERIFY2(b.Boxes().isEmpty(), qPrintable(b.Boxes().join(u'\n')));

    QCOMPARE(IntegrityCheck(), QStringLiteral("ok"));
    TPeer peer;
    const QStringList names = peer.Names();
    QCOMPARE(names.size(), 2 * Each);
    // Each program's tasks in the order it added them, the two interleaved.
    QCOMPARE(names.filter(QRegularExpression(QStringLiteral("^a "))), Numbered(QStringLiteral("a"), 1, Each));
    QCOMPARE(names.filter(QRegularExpression(QStringLiteral("^b "))), Numbered(QStringLiteral("b"), 1, Each));
    QVERIFY(names.indexOf(QStringLiteral("b 1")) < names.indexOf(QStringLiteral("a %1").arg(Each)));
    QVERIFY(names.indexOf(QStringLiteral("a 1")) < names.indexOf(QStringLiteral("b %1").arg(Each)));
}

void TestCrash::aTableThatAnotherProgramCreatedMeanwhileIsNoFailure()
{
    // Two programs started together on a file without the task table both look for it, find none and create it.
    {
        TPeer peer;
        peer.CreateTable();
    }
    TProgram program;
    {
        TPeer peer;
        peer.Exec(QStringLiteral("DROP TABLE TABLES"));
    }
    // The other program's create lands between this one's look and its own create.
    DataModule5->ADOQuery1.SetTrace([](const QString &statement) {
        if (statement == Statements::CreateTable) {
            TPeer peer;
            peer.CreateTable();
        }
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("mine"));
    Guarded([&] { program->MNewToDoClick(); });
    DataModule5->ADOQuery1.SetTrace(nullptr);

    QVERIFY2(m_boxes->Texts.isEmpty(), qPrintable(m_boxes->Texts.join(u'\n')));
    QCOMPARE(program->ui->LstClasses->Count(), 1);
    TPeer peer;
    QCOMPARE(peer.Names(), QStringList { QStringLiteral("mine") });
}

// A window whose sync is still trying a server that is gone as the program ends: the program ends normally, every
// time, however soon after its start (the sync's thread must not outlive what it uses).
void TestCrash::aProgramLinkedToAGoneServerEndsCleanly()
{
    QFile server(QStringLiteral("Link.server"));
    QVERIFY(server.open(QIODevice::WriteOnly));
    server.write("postgresql://postgres@127.0.0.1:1/postgres?connect_timeout=10\n");
    server.close();
    for (int run = 1; run <= 40; ++run) {
        // The command and the end given at once: the program ends while its sync is at its first steps.
        TDriver driver(QStringLiteral("run"));
        driver.Send(QStringLiteral("add %1 1").arg(run));
        QVERIFY2(driver.Quit(), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(driver.Errors)));
        QVERIFY(driver.Seen.contains(QStringLiteral("done %1").arg(run)));
    }
    TPeer peer;
    QCOMPARE(peer.Names().size(), 41);  // the first task, and one a run
}

QTEST_MAIN(TestCrash)
#include "tst_Crash.moc"
