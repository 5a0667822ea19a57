// Start-up and the task list: the first run, the table check, the orders and what a reload leaves behind.

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/TaskText.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QTest>

class TestStartup : public TFixture
{
    Q_OBJECT

private slots:
    void firstStartCreatesTheFileWithTheFirstTask();
    void aFileWithoutTheTableGetsAnEmptyTable();
    void aTableInAnotherLetterCaseCountsAsPresent();
    void theThreeOrders_data();
    void theThreeOrders();
    void aReloadSetsRowTextsCaptionAndCurrentRow_data();
    void aReloadSetsRowTextsCaptionAndCurrentRow();
    void aReloadLeavesNoRowSelected();
    void thePlaceholderFollowsTheLastRow_data();
    void thePlaceholderFollowsTheLastRow();
    void aGarbageFileIsShownAsAnErrorAndLeftUnchanged();
    void aFileThatCannotBeCreatedIsAFatalError();
    void aStatusThatIsNoNumberIsReadWithTheRowsAfterIt();
    void theWindowHasItsPlaceAndSize();
};

void TestStartup::firstStartCreatesTheFileWithTheFirstTask()
{
    QStringList executed;
    {
        TProgram program;
        QCOMPARE(program->ui->LstClasses->Count(), 1);
        QCOMPARE(program->Caption(), QStringLiteral("新任务"));
        QCOMPARE((*ClassesInfoList)[0].TABLENAME, QStringLiteral("新任务"));
        QCOMPARE((*ClassesInfoList)[0].TotaLPages, 1);
        QCOMPARE((*ClassesInfoList)[0].ID, 1);
        QVERIFY(m_boxes->Texts.isEmpty());
    }
    TPeer peer;
    const auto tasks = peer.Tasks();
    QCOMPARE(tasks.size(), size_t(1));
    QCOMPARE(tasks[0].TABLENAME.toString(), QStringLiteral("新任务"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{14}$")).match(tasks[0].pCLASS.toString()).hasMatch());
    QCOMPARE(tasks[0].IMAGEINDEX.toString(), QStringLiteral("1"));
    QCOMPARE(tasks[0].LANGINDEX.toString(), QStringLiteral("1"));
    QCOMPARE(tasks[0].TOTALPAGES.toString(), QStringLiteral("1"));
    QCOMPARE(tasks[0].id, qint64(1));
    // Nothing but the one file stays behind.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("Link.dll") });
}

void TestStartup::aFileWithoutTheTableGetsAnEmptyTable()
{
    {
        TPeer peer;
        peer.Exec(QStringLiteral("CREATE TABLE other (x)"));
    }
    TProgram program;
    QCOMPARE(program->ui->LstClasses->Count(), 0);
    QCOMPARE(program->Caption(), QStringLiteral("Halvory To-Do-List"));
    TPeer peer;
    QCOMPARE(peer.Tasks().size(), size_t(0));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestStartup::aTableInAnotherLetterCaseCountsAsPresent()
{
    {
        TPeer peer;
        peer.Exec(QStringLiteral("CREATE TABLE tables (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id "
                                 "INTEGER PRIMARY KEY AUTOINCREMENT)"));
        peer.Add(QStringLiteral("kept"));
    }
    TProgram program;
    QCOMPARE(program->ui->LstClasses->Count(), 1);
    QCOMPARE(program->Caption(), QStringLiteral("kept"));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestStartup::theThreeOrders_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("by date") << int(lkByDate) << QStringList { "a1", "b0", "c1", "d0" };
    QTest::newRow("open first") << int(lkByFinished) << QStringList { "a1", "c1", "b0", "d0" };
    QTest::newRow("finished first") << int(lkByUnDo) << QStringList { "b0", "d0", "a1", "c1" };
}

void TestStartup::theThreeOrders()
{
    QFETCH(int, kind);
    QFETCH(QStringList, names);
    {
        TPeer peer;
        peer.CreateTable();
        for (const QString name : { "a1", "b0", "c1", "d0" }) {
            peer.Add(name, name.right(1));
        }
    }
    TProgram program;
    QCOMPARE(CurrentListKind, lkByDate);
    program->ListAllToDo(static_cast<ListKind>(kind));
    QCOMPARE(int(CurrentListKind), kind);
    QStringList shown;
    for (int i = 0; i < ClassesInfoList->Count(); ++i) {
        shown << (*ClassesInfoList)[i].TABLENAME;
        QCOMPARE(program->ui->LstClasses->model()->index(i, 0).data().toString(), shown.last());
    }
    QCOMPARE(shown, names);
    program->ListAllToDo(lkByDate);
}

void TestStartup::aReloadSetsRowTextsCaptionAndCurrentRow_data()
{
    QTest::addColumn<QString>("lastName");
    QTest::addColumn<QString>("caption");
    const QString a35(35, u'a');
    QTest::newRow("35 characters are the caption") << a35 << a35;
    QTest::newRow("36 characters are cut with dots") << a35 + "b" << a35 + "...";
}

void TestStartup::aReloadSetsRowTextsCaptionAndCurrentRow()
{
    QFETCH(QString, lastName);
    QFETCH(QString, caption);
    {
        TPeer peer;
        peer.CreateTable();
        peer.Add(QStringLiteral("first"));
        peer.Add(lastName);
    }
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    QCOMPARE(list->ItemIndex(), 1);
    QCOMPARE(program->Caption(), caption);
    QCOMPARE(ClassesInfoList->Items(1), caption);
    QCOMPARE((*ClassesInfoList)[1].TABLENAME, lastName);
}

void TestStartup::aReloadLeavesNoRowSelected()
{
    SeedNumberedTasks(5);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    list->selectAll();
    QCOMPARE(list->SelCount(), 5);
    program->ListAllToDo(lkByFinished);
    QCOMPARE(list->SelCount(), 0);
    QCOMPARE(list->ItemIndex(), 4);
    program->ListAllToDo(lkByDate);
}

void TestStartup::thePlaceholderFollowsTheLastRow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<bool>("visible");
    QTest::newRow("no rows: it covers the list") << 0 << QRect(0, 0, 360, 434) << true;
    QTest::newRow("one row") << 1 << QRect(1, 28, 358, 406) << true;
    QTest::newRow("fourteen rows") << 14 << QRect(1, 392, 358, 42) << true;
    QTest::newRow("fifteen rows: hidden") << 15 << QRect() << false;
}

void TestStartup::thePlaceholderFollowsTheLastRow()
{
    QFETCH(int, rows);
    QFETCH(QRect, bounds);
    QFETCH(bool, visible);
    SeedNumberedTasks(rows);
    TProgram program;
    QVERIFY(QTest::qWaitForWindowExposed(&program.Form()));
    QTest::qWait(20);  // the rows are painted, and painting lays the placeholder out again
    QLabel *panel = program->ui->Panel1;
    QCOMPARE(panel->isVisible(), visible);
    if (visible) {
        QCOMPARE(panel->geometry(), bounds);
    }
}

void TestStartup::aGarbageFileIsShownAsAnErrorAndLeftUnchanged()
{
    QByteArray garbage(8192, '\0');
    for (int i = 0; i < garbage.size(); ++i) {
        garbage[i] = char((i * 131 + 7) % 251);
    }
    {
        QFile file(QStringLiteral("Link.dll"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    {
        TProgram program;
        QCOMPARE(program->ui->LstClasses->Count(), 0);
        QCOMPARE(program->Caption(), QStringLiteral("Halvory ToDoList"));
        QCOMPARE(m_boxes->Texts.size(), 1);
        QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("not a database")), qPrintable(m_boxes->Texts[0]));
        // A command that would write fails the same way, and writes nothing.
        Guarded([&] { program->MNewToDoClick(); });
        QCOMPARE(m_boxes->Texts.size(), 2);
        QVERIFY(m_boxes->Texts[1].contains(QStringLiteral("not a database")));
    }
    QFile file(QStringLiteral("Link.dll"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("Link.dll") });
}

void TestStartup::aFileThatCannotBeCreatedIsAFatalError()
{
    QVERIFY(BlockTheListFile());
    TProgram program;
    QVERIFY(m_boxes->Texts.size() >= 1);
    QCOMPARE(m_boxes->Texts[0], QStringLiteral("不能创建数据库，请重新运行"));
    QCOMPARE(m_boxes->Captions[0], QStringLiteral("严重错误"));
    QCOMPARE(program->ui->LstClasses->Count(), 0);
}

void TestStartup::aStatusThatIsNoNumberIsReadWithTheRowsAfterIt()
{
    SeedTasks({ "good", "bad", "after" }, { "1", "x", "1" });
    TProgram program;
    QCOMPARE(ClassesInfoList->Count(), 3);
    QCOMPARE(program->ui->LstClasses->Count(), 3);
    QCOMPARE((*ClassesInfoList)[1].TotaLPages, 0);
    QCOMPARE(program->Caption(), QStringLiteral("after"));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestStartup::theWindowHasItsPlaceAndSize()
{
    TProgram program;
    QCOMPARE(program->size(), QSize(360, 460));
    QCOMPARE(program->pos(), QPoint(96, 107));
    QCOMPARE(program->ui->LstClasses->ItemHeight(), 28);
    QVERIFY(!program->ui->btnDel->isEnabled());
    QVERIFY(program->ui->Edit1->isHidden());
}

QTEST_MAIN(TestStartup)
#include "tst_Startup.moc"
