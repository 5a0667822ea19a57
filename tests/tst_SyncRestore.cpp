// The server put back from an older dump, and a folder copied while it had changes not sent yet: each machine sends
// again what it changed or wrote itself, never a value it only received, and a machine that cannot tell whose
// change came first keeps the server's value and tells its user.

#include "SyncSupport.h"

namespace {

// A dump of the server's list, to put back later as a family restores its NAS.
class TBackup
{
public:
    explicit TBackup(const TServerDb &server)
        : m_server(server.Address())
    {
        if (!RunServerTool(QStringLiteral("pg_dump"),
                           { QStringLiteral("-Fc"), QStringLiteral("-f"), File(), QStringLiteral("-d"), m_server })) {
            qFatal("pg_dump failed");
        }
    }
    void PutBack() const
    {
        if (!RunServerTool(
                QStringLiteral("pg_restore"),
                { QStringLiteral("--clean"), QStringLiteral("--if-exists"), QStringLiteral("-d"), m_server, File() })) {
            qFatal("pg_restore failed");
        }
    }

private:
    QString File() const { return m_dir.filePath(QStringLiteral("backup.dump")); }
    QString m_server;
    QTemporaryDir m_dir;
};

void CopyFolder(const TMachine &from, const TMachine &to)
{
    if (QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), from.Db(), to.Db() }) != 0) {
        qFatal("cp failed");
    }
}

bool Told(const TSyncReport &report, const QString &text)
{
    for (const TSyncConflict &conflict : report.Conflicts) {
        if (conflict.Message.contains(text) || conflict.ClipboardText == text) {
            return true;
        }
    }
    return false;
}

QStringList Messages(const TSyncReport &report)
{
    QStringList messages;
    for (const TSyncConflict &conflict : report.Conflicts) {
        messages << conflict.Message;
    }
    return messages;
}

}  // namespace

class TestSyncRestore : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (TestServer().isEmpty()) {
            QSKIP("no test server (TISKEL_TEST_SERVER)");
        }
    }
    void aMachineThatOnlyReceivedAValueDoesNotSendItAgainOverAnothersChange();
    void aChangeNotSentYetOverAValueTheRestoreTookBackIsToldNotForced();
    void aTaskDeletedHereThatAnotherMachineSendsAgainIsDeletedAgain();
    void aCopyOfAFolderSendsAgainWhatTheRestoredServerLost();
    void aTaskNotSentYetThatACopySentFirst_data();
    void aTaskNotSentYetThatACopySentFirst();
};

// Two machines in step; one renames a task after the dump, the server is put back, and the other, away since before
// the dump, syncs after the renamer sent its name again: the rename stands, and the machine away takes it.
void TestSyncRestore::aMachineThatOnlyReceivedAValueDoesNotSendItAgainOverAnothersChange()
{
    TServerDb server;
    TMachine renamer(server.Address());
    renamer.Add(QStringLiteral("task"), QStringLiteral("202401010101"));
    renamer.Settle();
    TMachine away(server.Address(), false);
    QVERIFY(BuildListFromServer(away.Folder()));
    away.Settle();
    const TBackup backup(server);
    renamer.Rename(QStringLiteral("task"), QStringLiteral("renamed after the dump"));
    renamer.Settle();
    // The server put back; the machine away, which never saw the rename, has changed nothing.
    backup.PutBack();
    const TSyncReport renamers = renamer.Settle();
    QVERIFY(renamers.FullResync);
    QVERIFY2(renamers.Conflicts.isEmpty(), qPrintable(Messages(renamers).join(u'\n')));
    const TSyncReport aways = away.Settle();
    QVERIFY2(aways.Conflicts.isEmpty(), qPrintable(Messages(aways).join(u'\n')));
    const QStringList expected { QStringLiteral("renamed after the dump|202401010101|1|1|1") };
    QCOMPARE(server.Tasks(), expected);
    QCOMPARE(away.Tasks(), expected);
    QCOMPARE(renamer.Tasks(), expected);
}

// A machine renames a task it last saw as "task" while another's rename of it, made before the dump, survives the
// restore: whose change came first is not known, so the server's stays and the machine is told, its name on the
// clipboard.
void TestSyncRestore::aChangeNotSentYetOverAValueTheRestoreTookBackIsToldNotForced()
{
    TServerDb server;
    TMachine first(server.Address());
    first.Add(QStringLiteral("task"), QStringLiteral("202401010101"));
    first.Settle();
    TMachine late(server.Address(), false);
    QVERIFY(BuildListFromServer(late.Folder()));
    late.Settle();
    first.Rename(QStringLiteral("task"), QStringLiteral("first's name"));
    first.Settle();
    const TBackup backup(server);
    late.Rename(QStringLiteral("task"), QStringLiteral("late's name"));
    backup.PutBack();
    const TSyncReport report = late.Settle();
    QVERIFY(report.FullResync);
    QVERIFY2(Told(report, QStringLiteral("late's name")), qPrintable(Messages(report).join(u'\n')));
    const QStringList expected { QStringLiteral("first's name|202401010101|1|1|1") };
    QCOMPARE(server.Tasks(), expected);
    QCOMPARE(late.Tasks(), expected);
    QVERIFY(first.Settle().Conflicts.isEmpty());
    QCOMPARE(first.Tasks(), expected);
}

// A task added and deleted after the dump: the restored server never had it, and a machine that had it (and did not
// change it) sends it again once the deleter already synced. The deleter deletes it again; nothing comes back.
void TestSyncRestore::aTaskDeletedHereThatAnotherMachineSendsAgainIsDeletedAgain()
{
    TServerDb server;
    TMachine deleter(server.Address());
    deleter.Add(QStringLiteral("kept"), QStringLiteral("202401010101"));
    deleter.Settle();
    TMachine other(server.Address(), false);
    QVERIFY(BuildListFromServer(other.Folder()));
    const TBackup backup(server);
    deleter.Add(QStringLiteral("added, then deleted"), QStringLiteral("202401010102"));
    deleter.Settle();
    other.Settle();
    deleter.Delete(QStringLiteral("added, then deleted"));
    deleter.Settle();
    backup.PutBack();
    QVERIFY(deleter.Settle().FullResync);
    other.Settle();  // sends it again: the server lost it
    deleter.Settle();
    other.Settle();
    const QStringList expected { QStringLiteral("kept|202401010101|1|1|1") };
    QCOMPARE(server.Tasks(), expected);
    QCOMPARE(deleter.Tasks(), expected);
    QCOMPARE(other.Tasks(), expected);
}

// A folder copied after the server was put back, before its original synced again: the copy is a machine of its own
// and compares its list with the server's in full; a task both files agreed on that the server lost goes up again.
void TestSyncRestore::aCopyOfAFolderSendsAgainWhatTheRestoredServerLost()
{
    TServerDb server;
    TMachine original(server.Address());
    original.Add(QStringLiteral("kept"), QStringLiteral("202401010101"));
    original.Settle();
    const TBackup backup(server);
    original.Add(QStringLiteral("added after the dump"), QStringLiteral("202401010102"));
    original.Settle();
    backup.PutBack();
    TMachine copy(server.Address(), false);
    CopyFolder(original, copy);
    QVERIFY(copy.Settle().FullResync);
    const QStringList expected = Sorted(
        { QStringLiteral("kept|202401010101|1|1|1"), QStringLiteral("added after the dump|202401010102|1|1|1") });
    QCOMPARE(Sorted(server.Tasks()), expected);
    QCOMPARE(Sorted(copy.Tasks()), expected);
    original.Settle();
    QCOMPARE(Sorted(original.Tasks()), expected);
    QCOMPARE(Sorted(server.Tasks()), expected);
}

// A task added, not sent, when the folder was copied; the copy sends it and changes it (renames or deletes it); the
// original, which cannot tell whether it changed the task before or after the copy was made, renames it and syncs.
// Nothing goes silently: a rename that loses is told with its name on the clipboard, a delete that loses is told to
// the copy.
void TestSyncRestore::aTaskNotSentYetThatACopySentFirst_data()
{
    QTest::addColumn<bool>("copyDeletes");
    QTest::newRow("the copy renamed it") << false;
    QTest::newRow("the copy deleted it") << true;
}

void TestSyncRestore::aTaskNotSentYetThatACopySentFirst()
{
    QFETCH(bool, copyDeletes);
    TServerDb server;
    TMachine original(server.Address());
    original.Add(QStringLiteral("kept"), QStringLiteral("202401010101"));
    original.Settle();
    original.Add(QStringLiteral("not sent yet"), QStringLiteral("202401010102"));
    TMachine copy(server.Address(), false);
    CopyFolder(original, copy);
    QVERIFY(copy.Settle().Conflicts.isEmpty());
    if (copyDeletes) {
        copy.Delete(QStringLiteral("not sent yet"));
    } else {
        copy.Rename(QStringLiteral("not sent yet"), QStringLiteral("the copy's name"));
    }
    QVERIFY(copy.Settle().Conflicts.isEmpty());
    original.Rename(QStringLiteral("not sent yet"), QStringLiteral("the original's name"));
    const TSyncReport report = original.Settle();
    QStringList expected { QStringLiteral("kept|202401010101|1|1|1") };
    if (copyDeletes) {
        // The rename may be the later change: the task stays with it, and the copy hears its delete did not hold.
        QVERIFY2(report.Conflicts.isEmpty(), qPrintable(Messages(report).join(u'\n')));
        expected << QStringLiteral("the original's name|202401010102|1|1|1");
        const TSyncReport copys = copy.Settle();
        QVERIFY2(Told(copys, QStringLiteral("“the original's name”")), qPrintable(Messages(copys).join(u'\n')));
    } else {
        QVERIFY2(Told(report, QStringLiteral("the original's name")), qPrintable(Messages(report).join(u'\n')));
        expected << QStringLiteral("the copy's name|202401010102|1|1|1");
        QVERIFY(copy.Settle().Conflicts.isEmpty());
    }
    expected = Sorted(expected);
    QCOMPARE(Sorted(server.Tasks()), expected);
    QCOMPARE(Sorted(original.Tasks()), expected);
    QCOMPARE(Sorted(copy.Tasks()), expected);
}

QTEST_GUILESS_MAIN(TestSyncRestore)
#include "tst_SyncRestore.moc"
