// The window shows what the file holds while another program works on the same file: its changes come in by
// themselves, a write to a task that is gone is told and never shown as done, ids keep all 64 bits, no failure
// leaves the file locked, a name typed is never thrown away, and Ctrl+Z brings back what a command took away.

#include "mainwindow/Application.h"
#include "mainwindow/Dialogs.h"
#include "mainwindow/TaskText.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {

const QString ListHead = QStringLiteral("select * from tables");

// Every column of every task, with the type the file stores it in, in id order.
QList<QVariantList> RawRows()
{
    TPeer peer;
    QSqlQuery query(peer.Db());
    if (!query.exec(QStringLiteral("SELECT TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id, "
                                   "typeof(TABLENAME), typeof(IMAGEINDEX) FROM TABLES ORDER BY id"))) {
        qFatal("select: %s", qPrintable(query.lastError().text()));
    }
    QList<QVariantList> rows;
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < 8; ++i) {
            row << query.value(i);
        }
        rows << row;
    }
    return rows;
}

QStringList ShownNames()
{
    QStringList names;
    for (int i = 0; i < ClassesInfoList->Count(); ++i) {
        names << (*ClassesInfoList)[i].TABLENAME;
    }
    return names;
}

int RowOf(const QString &name)
{
    return static_cast<int>(ShownNames().indexOf(name));
}

void Press(TForm1 &form, int row, int x, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mouseClick(form.ui->LstClasses->viewport(), Qt::LeftButton, modifiers, RowPoint(form, row, x));
}

// Opens the editor on a row as a double click on its name does.
void DoubleClickRow(TForm1 &form, int row)
{
    Press(form, row, 100);
    Guarded([&] { form.LstClassesDblClick(RowPoint(form, row, 100)); });
}

void PressKey(TForm1 &form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &form, key, modifiers);
}

// A fresh task table with these open tasks.
void Seed(const QStringList &names)
{
    TPeer peer;
    peer.CreateTable();
    for (const QString &name : names) {
        peer.Add(name);
    }
}

// A store that refuses every rename.
const QString RefuseRenames
    = QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF TABLENAME ON TABLES BEGIN SELECT RAISE(ABORT, 'disk "
                     "full'); END");

}  // namespace

class TestLiveList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void anotherProgramsChangeComesInWhileIdle();
    void nothingIsReadWhenNothingChanged();
    void aCommandOnATaskAnotherProgramDeletedIsTold_data();
    void aCommandOnATaskAnotherProgramDeletedIsTold();
    void clearingFinishedSeesTheFileAsItIsNow();
    void idsKeepAll64Bits();
    void aFailedLoadLeavesTheFileUnlocked();
    void closingKeepsANameThatCouldNotBeStored();
    void aKeyReleasedWithoutItsPressDoesNothing();
    void aFailedRenameDuringDeleteIsToldOnce();
    void undoBringsBackWhatCommandsTookAway();
    void undoLeavesATaskAnotherProgramChanged();

private:
    std::unique_ptr<TWorkDir> m_dir;
    std::unique_ptr<TBoxes> m_boxes;
};

void TestLiveList::init()
{
    m_dir = std::make_unique<TWorkDir>();
    m_boxes = std::make_unique<TBoxes>();
    QGuiApplication::clipboard()->clear();
}

void TestLiveList::cleanup()
{
    m_boxes.reset();
    m_dir.reset();
}

void TestLiveList::anotherProgramsChangeComesInWhileIdle()
{
    {
        TPeer peer;
        peer.CreateTable();
        peer.AddMany(40);
    }
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    // The view scrolled, the editor open on task 10 with a name typed, tasks 5 and 7 selected and 7 current.
    list->verticalScrollBar()->setValue(3);
    const int scroll = list->verticalScrollBar()->value();
    DoubleClickRow(program.Form(), RowOf("task 10"));
    TEdit *edit = program->ui->Edit1;
    QTest::keyClicks(edit, QStringLiteral("typed"));
    QItemSelection chosen;
    chosen.select(ClassesInfoList->index(RowOf("task 5")), ClassesInfoList->index(RowOf("task 5")));
    chosen.select(ClassesInfoList->index(RowOf("task 7")), ClassesInfoList->index(RowOf("task 7")));
    list->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    list->SetItemIndex(RowOf("task 7"));
    QCOMPARE(list->verticalScrollBar()->value(), scroll);
    const QRect editorOverRow = edit->geometry().translated(0, -list->ItemRect(RowOf("task 10")).Top);
    {
        TPeer peer;
        peer.Exec(QStringLiteral("DELETE FROM TABLES WHERE TABLENAME IN ('task 1', 'task 2')"));
        peer.Add(QStringLiteral("from elsewhere"));
    }

    QTRY_VERIFY_WITH_TIMEOUT(ShownNames().contains(QStringLiteral("from elsewhere")), 2000);
    QCOMPARE(ShownNames().size(), 39);
    QVERIFY(!ShownNames().contains(QStringLiteral("task 1")));
    QCOMPARE(list->SelectedRows(), (std::vector<int> { RowOf("task 5"), RowOf("task 7") }));
    QCOMPARE(list->ItemIndex(), RowOf("task 7"));
    QCOMPARE(list->verticalScrollBar()->value(), scroll);
    QVERIFY(edit->isVisible());
    QVERIFY(edit->hasFocus());
    QCOMPARE(edit->text(), QStringLiteral("typed"));
    QCOMPARE(edit->geometry().translated(0, -list->ItemRect(RowOf("task 10")).Top), editorOverRow);
    QVERIFY(m_boxes->Texts.isEmpty());

    // The name goes to the task it was typed for, not to the row that task stood on.
    QTest::keyClick(edit, Qt::Key_Return);
    TPeer peer;
    QCOMPARE(peer.Names().value(7), QStringLiteral("typed"));
}

void TestLiveList::nothingIsReadWhenNothingChanged()
{
    {
        TPeer peer;
        peer.CreateTable();
        peer.AddMany(3);
    }
    TProgram program;
    TStatements statements;
    QTest::qWait(1200);
    QCOMPARE(statements.Texts, QStringList());
    // A change of this program's own is no reason to read the list again either.
    Press(program.Form(), 0, 8);
    QTest::qWait(1200);
    QCOMPARE(statements.Starting(ListHead), QStringList());
}

void TestLiveList::aCommandOnATaskAnotherProgramDeletedIsTold_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("finishing it") << "toggle";
    QTest::newRow("its delete icon") << "delete icon";
    QTest::newRow("the Delete key on it") << "Delete key";
    QTest::newRow("renaming it") << "rename";
}

void TestLiveList::aCommandOnATaskAnotherProgramDeletedIsTold()
{
    QFETCH(QString, command);
    Seed({ "a", "b", "c" });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    if (command == "rename") {
        DoubleClickRow(program.Form(), 1);
        QTest::keyClicks(edit, QStringLiteral("typed for b"));
    } else if (command == "Delete key") {
        Press(program.Form(), 1, 100);
    }
    const auto before = RawRows();
    {
        TPeer peer;
        peer.Exec(QStringLiteral("DELETE FROM TABLES WHERE TABLENAME = 'b'"));
    }

    if (command == "toggle") {
        Press(program.Form(), 1, 8);
    } else if (command == "delete icon") {
        Press(program.Form(), 1, 350);
    } else if (command == "Delete key") {
        PressKey(program.Form(), Qt::Key_Delete);
    } else {
        QTest::keyClick(edit, Qt::Key_Return);
    }

    QString message = TaskText::TaskGoneMessage;
    if (command == "rename") {
        message += QLatin1Char('\n') + TaskText::NameOnClipboardLine;
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("typed for b"));
        QVERIFY(edit->isHidden());
    }
    QCOMPARE(m_boxes->Texts, QStringList { message });
    // Nothing else was touched, and the window shows the file.
    QCOMPARE(RawRows(), (QList<QVariantList> { before[0], before[2] }));
    QCOMPARE(ShownNames(), (QStringList { "a", "c" }));
    QCOMPARE((*ClassesInfoList)[0].TotaLPages, 1);
    QCOMPARE((*ClassesInfoList)[1].TotaLPages, 1);
}

void TestLiveList::clearingFinishedSeesTheFileAsItIsNow()
{
    {
        TPeer peer;
        peer.CreateTable();
        peer.Add(QStringLiteral("finished"), QStringLiteral("0"));
        peer.Add(QStringLiteral("open"));
    }
    TProgram program;
    {
        // Another copy of the program opens the finished task again.
        TPeer peer;
        peer.Exec(QStringLiteral("UPDATE TABLES SET TOTALPAGES = '1' WHERE TABLENAME = 'finished'"));
    }
    QStringList shownWhenAsked;
    Dialogs::SetInterceptor([&](const Dialogs::TRequest &) {
        for (int i = 0; i < ClassesInfoList->Count(); ++i) {
            shownWhenAsked << (*ClassesInfoList)[i].TABLENAME + QString::number((*ClassesInfoList)[i].TotaLPages);
        }
        return Dialogs::IdOk;
    });
    QTest::mouseClick(program->ui->btnClear, Qt::LeftButton);
    QCOMPARE(shownWhenAsked, (QStringList { "finished1", "open1" }));
    TPeer peer;
    QCOMPARE(peer.Names(), (QStringList { "finished", "open" }));
}

void TestLiveList::idsKeepAll64Bits()
{
    constexpr qint64 big = 4294967298;  // 2^32 + 2: cut to 32 bits, it would be task 2
    {
        TPeer peer;
        peer.CreateTable();
        peer.Add(QStringLiteral("one"));
        peer.Add(QStringLiteral("two"));
        peer.Exec(QStringLiteral("INSERT INTO TABLES VALUES ('big', '202405010907', '1', '1', '1', %1)").arg(big));
    }
    TProgram program;
    QCOMPARE((*ClassesInfoList)[2].ID, big);

    Press(program.Form(), 2, 8);  // finishes it
    DoubleClickRow(program.Form(), 2);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("big renamed"));
    QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
    QGuiApplication::clipboard()->setText(QStringLiteral("after big"));
    PressKey(program.Form(), Qt::Key_N, Qt::ControlModifier);
    PressKey(program.Form(), Qt::Key_Return);
    {
        TPeer peer;
        const std::vector<TStoredTask> tasks = peer.Tasks();
        QCOMPARE(tasks.size(), size_t(4));
        QCOMPARE(tasks[1].TABLENAME.toString(), QStringLiteral("two"));
        QCOMPARE(tasks[2].TABLENAME.toString(), QStringLiteral("big renamed"));
        QCOMPARE(tasks[2].TOTALPAGES.toString(), QStringLiteral("0"));
    }
    QCOMPARE((*ClassesInfoList)[3].ID, big + 1);

    Press(program.Form(), 2, 350);  // its delete icon
    TPeer peer;
    QCOMPARE(peer.Names(), (QStringList { "one", "two", "after big" }));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestLiveList::aFailedLoadLeavesTheFileUnlocked()
{
    {
        TPeer peer;
        peer.CreateTable();
        peer.Add(QStringLiteral("fine"));
        peer.Add(QStringLiteral("bad status"), QStringLiteral("x"));
        peer.Add(QStringLiteral("after"));
    }
    TProgram program(false);  // as when started with an argument
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("'x'")), qPrintable(m_boxes->Texts[0]));
    QCOMPARE(ShownNames(), QStringList { "fine" });

    // Another program writes at once, without waiting for a lock.
    QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("impatient"));
    writer.setDatabaseName(QStringLiteral("Link.dll"));
    writer.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    QVERIFY(writer.open());
    {
        QSqlQuery query(writer);
        QVERIFY2(query.exec(QStringLiteral("UPDATE TABLES SET TOTALPAGES = '0' WHERE TOTALPAGES = 'x'")),
                 qPrintable(query.lastError().text()));
    }
    writer.close();
    writer = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("impatient"));
}

void TestLiveList::closingKeepsANameThatCouldNotBeStored()
{
    Seed({ "a" });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(edit, QStringLiteral("not yet stored"));
    {
        TPeer peer;
        peer.Exec(RefuseRenames);
    }

    // The first close tells why and keeps the window, the editor and its text.
    QVERIFY(!program->close());
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("disk full")), qPrintable(m_boxes->Texts[0]));
    QVERIFY(program->isVisible());
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->text(), QStringLiteral("not yet stored"));

    // The second asks, No being the default answer.
    m_boxes->Answer = Dialogs::IdNo;
    QVERIFY(!program->close());
    QCOMPARE(m_boxes->Texts.size(), 2);
    QCOMPARE(m_boxes->Texts[1], QStringLiteral("新名称尚未保存，仍要关闭吗？"));
    QVERIFY(program->isVisible());
    QCOMPARE(edit->text(), QStringLiteral("not yet stored"));

    m_boxes->Answer = Dialogs::IdYes;
    QVERIFY(program->close());
    QVERIFY(!program->isVisible());
    TPeer peer;
    QCOMPARE(peer.Names(), QStringList { "a" });
}

void TestLiveList::aKeyReleasedWithoutItsPressDoesNothing()
{
    Seed({ "a" });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(edit, QStringLiteral("typed"));
    // The Enter that closed a message box: its release alone reaches the editor.
    QTest::keyRelease(edit, Qt::Key_Return);
    QVERIFY(edit->isVisible());
    TPeer peer;
    QCOMPARE(peer.Names(), QStringList { "a" });
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(peer.Names(), QStringList { "typed" });
}

void TestLiveList::aFailedRenameDuringDeleteIsToldOnce()
{
    Seed({ "a", "b" });
    TProgram program;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("typed"));
    {
        TPeer peer;
        peer.Exec(RefuseRenames);
    }
    QTest::mouseClick(program->ui->btnDel, Qt::LeftButton);
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("disk full")), qPrintable(m_boxes->Texts[0]));
    // The task under edit goes, as asked.
    TPeer peer;
    QCOMPARE(peer.Names(), QStringList { "b" });
    QCOMPARE(ShownNames(), QStringList { "b" });
}

void TestLiveList::undoBringsBackWhatCommandsTookAway()
{
    {
        TPeer peer;
        peer.CreateTable();
        for (int i = 1; i <= 6; ++i) {
            peer.Add(QStringLiteral("task %1").arg(i), i % 2 == 0 ? QStringLiteral("0") : QStringLiteral("1"));
        }
        // A value of another stored type, and a stamp of its own: both come back as they were.
        peer.Exec(QStringLiteral("UPDATE TABLES SET IMAGEINDEX = 7, pCLASS = '20240102030405' WHERE id = 3"));
    }
    const auto original = RawRows();
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    Press(program.Form(), RowOf("task 3"), 350);  // its delete icon
    const auto afterDelete = RawRows();
    QTest::mouseClick(program->ui->btnClear, Qt::LeftButton);  // tasks 2, 4 and 6
    DoubleClickRow(program.Form(), RowOf("task 1"));
    QVERIFY(program->ui->Edit1->isVisible());
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("renamed"));
    QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
    const auto afterRename = RawRows();
    Press(program.Form(), 0, 100);
    PressKey(program.Form(), Qt::Key_A, Qt::ControlModifier);
    PressKey(program.Form(), Qt::Key_Delete);
    QCOMPARE(RawRows(), QList<QVariantList>());

    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(RawRows(), afterRename);
    QCOMPARE(program->Caption(), QStringLiteral("已恢复 2 个任务"));
    QCOMPARE(list->SelCount(), 2);

    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(program->Caption(), QStringLiteral("task 1"));
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(program->Caption(), QStringLiteral("已恢复 3 个任务"));
    QCOMPARE(list->SelectedRows(), (std::vector<int> { RowOf("task 2"), RowOf("task 4"), RowOf("task 6") }));
    QCOMPARE(RawRows(), afterDelete);
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(RawRows(), original);
    QCOMPARE(ShownNames(), (QStringList { "task 1", "task 2", "task 3", "task 4", "task 5", "task 6" }));

    // Nothing further back: Ctrl+Z does nothing. Inside the open editor, Ctrl+Z is the editor's.
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(RawRows(), original);
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("x"));
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(program->ui->Edit1->text(), QStringLiteral("task 1"));
    QVERIFY(m_boxes->Texts.size() == 1);  // the clear's question
}

void TestLiveList::undoLeavesATaskAnotherProgramChanged()
{
    Seed({ "a" });
    TProgram program;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("mine"));
    QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
    {
        TPeer peer;
        peer.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'theirs'"));
    }
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("mine")), qPrintable(m_boxes->Texts[0]));
    TPeer peer;
    QCOMPARE(peer.Names(), QStringList { "theirs" });
    QCOMPARE(ShownNames(), QStringList { "theirs" });
}

QTEST_MAIN(TestLiveList)
#include "tst_LiveList.moc"
