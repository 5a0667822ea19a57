// A long list at start: its last page shown at once with the whole count of rows, the rest read while the window is
// idle, in short reads; every command right after start acts on the whole list, changes another program makes
// between the reads end as the file holds them, and a lock held meanwhile loses no row and never leaves part of the
// list taken for all of it.

#include "platform/Application.h"
#include "platform/TaskText.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSqlDriver>
#include <QTest>

#include <functional>
#include <sqlite3.h>

namespace {

// More rows than a list read whole at once, so that several reads bring in the rest.
constexpr int Tasks = 30000;
const QString RestHead = QStringLiteral("select * from tables WHERE id >= ");

void AddChangeLog()
{
    TPeer peer;
    for (const QString &statement : Statements::ChangeLogCreate) {
        peer.Exec(statement);
    }
}

// While it lives, the window's idle reads wait, as they do while a handler runs: the rows not read yet stay so.
struct TIdleReadsWait
{
    TIdleReadsWait() { ++RunningHandlers; }
    ~TIdleReadsWait() { --RunningHandlers; }
};

QString Numbered(int i)
{
    return QStringLiteral("task %1").arg(i);
}

}  // namespace

class TestLazyStart : public TFixture
{
    Q_OBJECT

private slots:
    void theLastPageComesFirstWithTheWholeCount_data();
    void theLastPageComesFirstWithTheWholeCount();
    void commandsRightAfterStartActOnTheWholeList_data();
    void commandsRightAfterStartActOnTheWholeList();
    void changesBetweenTheReadsEndAsTheFileHoldsThem_data();
    void changesBetweenTheReadsEndAsTheFileHoldsThem();
    void aLockDuringTheReadsLosesNoRow();
    void aChangeRightAfterTheLastPageIsShown_data();
    void aChangeRightAfterTheLastPageIsShown();
};

void TestLazyStart::theLastPageComesFirstWithTheWholeCount_data()
{
    QTest::addColumn<int>("tasks");
    QTest::addColumn<int>("deleted");  // tasks deleted from the middle before the start
    QTest::addColumn<bool>("spread");  // the ids after the first hundred moved far up: the ids between tell nothing
    QTest::addColumn<bool>("partly");
    QTest::newRow("a short list is read whole") << 2048 << 0 << false << false;
    QTest::newRow("a long one from its last page") << Tasks << 0 << false << true;
    QTest::newRow("a long one with ids missing") << Tasks << 5000 << false << true;
    QTest::newRow("a long one with ids far apart") << 3000 << 0 << true << true;
}

void TestLazyStart::theLastPageComesFirstWithTheWholeCount()
{
    QFETCH(int, tasks);
    QFETCH(int, deleted);
    QFETCH(bool, spread);
    QFETCH(bool, partly);
    SeedNumberedTasks(tasks);
    TPeer().Exec(QStringLiteral("DELETE FROM TABLES WHERE id > 100 AND id <= %1").arg(100 + deleted));
    if (spread) {
        TPeer().Exec(QStringLiteral("UPDATE TABLES SET id = id + 3000000 WHERE id > 100"));
    }
    TProgram program(false);
    TStatements statements;
    TListBox *list = program->ui->LstClasses;
    // The ids between tell how many rows there are at most, until they are counted.
    QCOMPARE(list->Count(), tasks);
    QCOMPARE(ClassesInfoList->Count(), tasks);
    QCOMPARE(ClassesInfoList->NotRead() > 0, partly);
    QCOMPARE(list->ItemIndex(), tasks - 1);
    QCOMPARE(program->Caption(), Numbered(tasks));
    if (partly) {
        QVERIFY(!ClassesInfoList->IsRead(0));
        QVERIFY(ClassesInfoList->IsRead(tasks - 1));
        QCOMPARE(ClassesInfoList->Name(tasks - 1), Numbered(tasks));
        // Painted, a row not read yet is blank, and reads nothing.
        list->scrollToTop();
        list->grab();
        QVERIFY(ClassesInfoList->NotRead() > 0);
        QVERIFY(!list->model()->data(list->model()->index(0, 0), Qt::DisplayRole).isValid());
        list->scrollToBottom();
    }
    QTRY_COMPARE_WITH_TIMEOUT(ClassesInfoList->NotRead(), 0, 10000);
    // Short reads, several for a long list, none of them the whole list.
    QVERIFY(statements.Starting(RestHead).size() >= (!partly ? 0 : tasks >= Tasks ? 2 : 1));
    QCOMPARE(statements.Starting(Statements::ListByDate).size(), 0);
    QCOMPARE(ShownNames(), TPeer().Names());
    QCOMPARE(list->Count(), tasks - deleted);
    // The last task stays current, and in view.
    QCOMPARE(list->ItemIndex(), tasks - deleted - 1);
    QCOMPARE(program->Caption(), Numbered(tasks));
    const TRect last = list->ItemRect(tasks - deleted - 1);
    QVERIFY(last.Top >= 0 && last.Bottom <= list->viewport()->height());
    QCOMPARE(m_boxes->Texts, QStringList());
}

void TestLazyStart::commandsRightAfterStartActOnTheWholeList_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Ctrl+A, Delete") << "delete all";
    QTest::newRow("Ctrl+A, Ctrl+C") << "copy selected";
    QTest::newRow("the copy-all button") << "copy all";
    QTest::newRow("an order") << "order";
    QTest::newRow("F2, a rename") << "rename";
    QTest::newRow("Ctrl+A, Space") << "toggle all";
}

void TestLazyStart::commandsRightAfterStartActOnTheWholeList()
{
    QFETCH(QString, command);
    SeedNumberedTasks(Tasks);
    QStringList names = TPeer().Names();
    TIdleReadsWait idleReadsWait;
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    QVERIFY(ClassesInfoList->NotRead() > 0);
    list->setFocus(Qt::OtherFocusReason);
    QGuiApplication::clipboard()->clear();

    if (command == QStringLiteral("delete all")) {
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->SelCount(), Tasks);
        QTest::keyClick(list, Qt::Key_Delete);
        names.clear();
    } else if (command == QStringLiteral("copy selected")) {
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), names.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    } else if (command == QStringLiteral("copy all")) {
        QTest::mouseClick(program->ui->btn1, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), names.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    } else if (command == QStringLiteral("order")) {
        program->ui->ToolButton1->click();  // finished tasks first: none are, so creation order
    } else if (command == QStringLiteral("rename")) {
        QTest::keyClick(list, Qt::Key_F2);
        QVERIFY(program->ui->Edit1->isVisible());
        program->ui->Edit1->selectAll();
        QTest::keyClicks(program->ui->Edit1, QStringLiteral("renamed"));
        QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
        names.last() = QStringLiteral("renamed");
    } else if (command == QStringLiteral("toggle all")) {
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_Space);
        for (const TStoredTask &task : TPeer().Tasks()) {
            QCOMPARE(task.TOTALPAGES.toString(), QStringLiteral("0"));
        }
    }
    QCOMPARE(ClassesInfoList->NotRead(), 0);
    QCOMPARE(TPeer().Names(), names);
    QCOMPARE(ShownNames(), names);
    QCOMPARE(list->Count(), int(names.size()));
}

void TestLazyStart::changesBetweenTheReadsEndAsTheFileHoldsThem_data()
{
    QTest::addColumn<bool>("changeLog");
    QTest::newRow("the changed tasks put in place") << true;
    QTest::newRow("no log of changes: read whole again") << false;
}

void TestLazyStart::changesBetweenTheReadsEndAsTheFileHoldsThem()
{
    QFETCH(bool, changeLog);
    SeedNumberedTasks(Tasks);
    if (changeLog) {
        AddChangeLog();
    }
    TProgram program(false);
    QVERIFY(ClassesInfoList->NotRead() > 0);
    // Before the second read: tasks gone from among the rows read and those still to read, renamed in both, a task
    // put back under an id that was free, and a new one at the end.
    TPeer peer;
    int reads = 0;
    DataModule5->ADOQuery1.SetTrace([&](const QString &text) {
        if (text.startsWith(RestHead) && ++reads == 2) {
            peer.Exec(QStringLiteral("DELETE FROM TABLES WHERE id IN (10, 25000)"));
            peer.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed early' WHERE id = 100"));
            peer.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed late' WHERE id = 20000"));
            peer.Exec(QStringLiteral("DELETE FROM TABLES WHERE id = 12"));
            peer.Exec(QStringLiteral("INSERT INTO TABLES VALUES ('put back', '202405010907', '1', '1', '1', 12)"));
            peer.Add(QStringLiteral("added"));
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(ClassesInfoList->NotRead(), 0, 10000);
    QVERIFY(reads >= 2);
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), peer.Names(), 5000);
    DataModule5->ADOQuery1.SetTrace(nullptr);
    QCOMPARE(m_boxes->Texts, QStringList());
}

void TestLazyStart::aLockDuringTheReadsLosesNoRow()
{
    SeedNumberedTasks(Tasks);
    TProgram program(false);
    DataModule5->con2.SetLockWait(200);  // a command waits a moment for the lock, not seconds
    QVERIFY(ClassesInfoList->NotRead() > 0);
    TPeer holder;
    int reads = 0;
    DataModule5->ADOQuery1.SetTrace([&](const QString &text) {
        if (text.startsWith(RestHead) && ++reads == 2) {
            holder.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        }
    });
    QTRY_VERIFY2_WITH_TIMEOUT(program->Caption().contains(QStringLiteral("database is locked")),
                              qPrintable(program->Caption()), 10000);
    const int notRead = ClassesInfoList->NotRead();
    QVERIFY(notRead > 0);
    QCOMPARE(ClassesInfoList->Count(), Tasks);
    // A command meanwhile waits for the rows, and when it cannot have them, does nothing and says so.
    QTest::keyClick(program->ui->LstClasses, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("locked")), qPrintable(m_boxes->Texts[0]));
    QCOMPARE(program->ui->LstClasses->SelCount(), 0);
    QTest::mouseClick(program->ui->LstClasses->viewport(), Qt::LeftButton, Qt::NoModifier,
                      RowPoint(program.Form(), Tasks - 1, 100));
    QCOMPARE(m_boxes->Texts.size(), 2);
    QCOMPARE(program->ui->LstClasses->SelCount(), 0);
    QCOMPARE(ClassesInfoList->NotRead(), notRead);

    holder.Exec(QStringLiteral("COMMIT"));
    QTRY_COMPARE_WITH_TIMEOUT(ClassesInfoList->NotRead(), 0, 10000);
    DataModule5->ADOQuery1.SetTrace(nullptr);
    QCOMPARE(ShownNames(), holder.Names());
    QTRY_COMPARE(program->Caption(), Numbered(Tasks));
    QCOMPARE(m_boxes->Texts.size(), 2);
}

void TestLazyStart::aChangeRightAfterTheLastPageIsShown_data()
{
    QTest::addColumn<bool>("changeLog");
    QTest::newRow("the changed task put in place") << true;
    QTest::newRow("no log of changes: read whole again") << false;
}

// Another machine's rename arrives (the sync writes it) just as the window has read its last page at start, before
// anything else: once the rest is read, the window shows the new name, without waiting for some later write.
void TestLazyStart::aChangeRightAfterTheLastPageIsShown()
{
    QFETCH(bool, changeLog);
    SeedNumberedTasks(Tasks);
    if (changeLog) {
        AddChangeLog();
    }
    auto dataModule = std::make_unique<TDataModule5>();
    DataModule5 = dataModule.get();
    const QVariant handle = DataModule5->con2.Database().driver()->handle();
    QVERIFY(handle.isValid() && QByteArray(handle.typeName()) == "sqlite3*");
    sqlite3 *db = *static_cast<sqlite3 *const *>(handle.constData());
    QVERIFY(db);
    TPeer peer;
    int renames = 0;
    // Called by the window's connection each time one of its statements has run to its end (its read is over).
    std::function<void(const char *)> ended = [&](const char *sql) {
        if (renames == 0
            && QByteArray(sql).startsWith(Statements::LastTasks(1).section(QStringLiteral("LIMIT"), 0, 0).toUtf8())) {
            ++renames;
            peer.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed elsewhere' WHERE id = %1").arg(Tasks));
        }
    };
    sqlite3_trace_v2(
        db, SQLITE_TRACE_PROFILE,
        [](unsigned, void *context, void *statement, void *) {
            (*static_cast<std::function<void(const char *)> *>(context))(
                sqlite3_sql(static_cast<sqlite3_stmt *>(statement)));
            return 0;
        },
        &ended);
    auto form = std::make_unique<TForm1>();
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    QCOMPARE(renames, 1);
    QVERIFY(ClassesInfoList->NotRead() > 0);
    QCOMPARE((*ClassesInfoList)[Tasks - 1].TABLENAME, Numbered(Tasks));  // the page as it was read

    QTRY_COMPARE_WITH_TIMEOUT(ClassesInfoList->NotRead(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), peer.Names(), 5000);
    QCOMPARE(ShownNames().last(), QStringLiteral("renamed elsewhere"));
    QCOMPARE(m_boxes->Texts, QStringList());
    form.reset();
    dataModule.reset();
    DataModule5 = nullptr;
}

QTEST_MAIN(TestLazyStart)
#include "tst_LazyStart.moc"
