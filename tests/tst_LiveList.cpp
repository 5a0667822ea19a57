// The window shows what the file holds while another program works on the same file: its changes come in by
// themselves, a write to a task that is gone is told and never shown as done, ids keep all 64 bits, no failure
// leaves the file locked, a name typed is never thrown away, and Ctrl+Z brings back what a command took away.

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/TaskText.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <set>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// Runs the window against the task file while TPeer changes that file over a connection of its
// own, then compares the file, the list in memory and what the user was told. The helpers either
// read the file directly (RawRows, FileRows), read the window's list (RowOf, ShownRows,
// SelectedIds) or send it mouse and key events. The file is seeded before TProgram opens it. A
// peer's change is noticed by a timer, which needs a running event loop, or by the next command;
// so a test either waits for the change or acts at once, to meet a list that is out of date.
const QString ListHead = QStringLiteral("select * from tables");

// Every column of every task, with the type the file stores it in, in id order.
QList<QVariantList> RawRows()
{
    TPeer peer;
    QSqlQuery query(peer.Db());
    // The typeof columns make two snapshots differ when a value comes back equal but stored as
    // another type, such as the text '7' for the number 7. ORDER BY id lets callers compare
    // snapshots by position.
    if (!query.exec(QStringLiteral("SELECT TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id, "
                                   "typeof(TABLENAME), typeof(IMAGEINDEX) FROM TABLES ORDER BY id"))) {
        // QVERIFY leaves a function with a plain return, which one that returns a value cannot
        // use; qFatal ends the run instead.
        qFatal("select: %s", qPrintable(query.lastError().text()));
    }
    QList<QVariantList> rows;
    while (query.next()) {
        QVariantList row;
        // The 8 is the number of columns selected above; a column added there has to be counted
        // here too.
        for (int i = 0; i < 8; ++i) {
            row << query.value(i);
        }
        rows << row;
    }
    return rows;
}

// Gives a row of the window's list, not of the file, or -1 when no task has that name. With equal
// names it gives the first. Ask again after a reload, as rows shift.
int RowOf(const QString &name)
{
    return static_cast<int>(ShownNames().indexOf(name));
}

// The x decides which part of the row is hit: in these tests 8 is the status icon, 100 the name
// and 350 the delete icon.
void Press(TForm1 &form, int row, int x, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mouseClick(form.ui->LstClasses->viewport(), Qt::LeftButton, modifiers, RowPoint(form, row, x));
}

// Opens the editor on a row as a double click on its name does.
void DoubleClickRow(TForm1 &form, int row)
{
    // The press makes the row current, as the first click of a real double click would; the
    // handler is then called directly with the same point.
    Press(form, row, 100);
    Guarded([&] { form.LstClassesDblClick(RowPoint(form, row, 100)); });
}

void PressKey(TForm1 &form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The key goes where the user's would: after Ctrl+N, Enter reaches the editor, and Ctrl+Z
    // reaches the editor while it has the focus. The form gets the key only when no widget has the
    // focus.
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &form, key, modifiers);
}

// 2^32 + 2: cut to 32 bits, it would be task 2.
constexpr qint64 Big = 4294967298;

// Tasks "one" and "two", then "big" with the id Big.
void SeedPast2To32()
{
    // These two get the ids 1 and 2, so an id cut to 32 bits (4294967298 - 4294967296 = 2) would
    // hit "two" and not simply miss. The damage would then show in the file.
    SeedTasks({ "one", "two" });
    TPeer().Exec(QStringLiteral("INSERT INTO TABLES VALUES ('big', '202405010907', '1', '1', '1', %1)").arg(Big));
}

// Waits until the window has looked for changes `count` times more.
void WaitForIdleChecks(TForm1 &form, int count)
{
    // The timer is found by its object name, which has to stay "liveTimer" in the window.
    auto *timer = form.findChild<QTimer *>(QStringLiteral("liveTimer"));
    QVERIFY(timer);
    int seen = 0;
    const QMetaObject::Connection counting = QObject::connect(timer, &QTimer::timeout, [&seen] { ++seen; });
    // The macro runs the event loop while it waits, which the timer needs. Tests use this to show
    // that something does not happen: a fixed number of checks has passed, however long their
    // interval is.
    QTRY_VERIFY_WITH_TIMEOUT(seen >= count, 10000);
    QObject::disconnect(counting);
}

// The current row's task name, or "" when no row is current.
QString CurrentName(TForm1 &form)
{
    // The index is -1 when no row is current, so it is tested before the list is indexed with it.
    const int row = form.ui->LstClasses->ItemIndex();
    return row >= 0 ? (*ClassesInfoList)[row].TABLENAME : QString();
}

// The editor lies over the row of this task, and that row is in view.
bool EditorOverRowOf(TForm1 &form, const QString &name)
{
    TListBox *list = form.ui->LstClasses;
    const int row = RowOf(name);
    // A missing task or a hidden editor gives false, so a caller needs no check of its own before
    // asking.
    if (row < 0 || !form.ui->Edit1->isVisible()) {
        return false;
    }
    const TRect rect = list->ItemRect(row);
    // ItemRect counts from the viewport's top and the editor's geometry from the form's, so the
    // row's top is mapped to the form first.
    const QPoint top = list->viewport()->mapTo(&form, QPoint(0, rect.Top));
    const QRect edit = form.ui->Edit1->geometry();
    // The row has to lie wholly inside the viewport, and the editor strictly inside the row:
    // touching the row's edge already counts as a miss.
    return rect.Top >= 0 && rect.Bottom <= list->viewport()->height() && edit.top() > top.y()
        && edit.bottom() < top.y() + rect.Height();
}

// Spelled out in full, while the rename test joins the same message from the TaskText constants. A
// changed wording therefore fails the test that uses this one.
const QString TaskGoneNameOnClipboard
    = QStringLiteral("该任务已不存在，可能已被另一个窗口删除。\n新名称已复制到剪贴板。");

// The names and statuses of the tasks as the list query of `kind` reads them from the file.
QStringList FileRows(ListKind kind)
{
    TPeer peer;
    QSqlQuery query(peer.Db());
    // This is the program's own query for the order, so the file's rows come in the order the
    // window ought to show. Comparing with ShownRows then finds a task in the wrong place as well
    // as a wrong value.
    if (!query.exec(ListQuery(kind))) {
        qFatal("select: %s", qPrintable(query.lastError().text()));
    }
    QStringList rows;
    while (query.next()) {
        // Gives entries such as "task 1/0". The status passes through toInt, so a stored '01'
        // reads as 1, the same as '1'; only the row's place can tell the two apart.
        rows << query.value(QStringLiteral("TABLENAME")).toString() + QLatin1Char('/')
                + QString::number(query.value(QStringLiteral("TOTALPAGES")).toInt());
    }
    return rows;
}

// Uses the same name/status form as FileRows, so that the two lists can be compared directly.
QStringList ShownRows()
{
    QStringList rows;
    for (int i = 0; i < ClassesInfoList->Count(); ++i) {
        rows << (*ClassesInfoList)[i].TABLENAME + QLatin1Char('/') + QString::number(ClassesInfoList->Status(i));
    }
    return rows;
}

// Ids and not rows, because a reload can move a task to another row while it stays selected. Being
// a set, the result does not depend on the order of selection.
std::set<qint64> SelectedIds(TForm1 &form)
{
    std::set<qint64> ids;
    for (const int row : form.ui->LstClasses->SelectedRows()) {
        ids.insert(ClassesInfoList->Id(row));
    }
    return ids;
}

// The log of changed tasks, as this program adds it to a file it has written to.
void AddChangeLog()
{
    TPeer peer;
    for (const QString &statement : Statements::ChangeLogCreate) {
        peer.Exec(statement);
    }
}

// Gives 0 for a file without the log and Statements::ChangeLogParts once the log is complete; a
// number between them means that a part is missing.
int ChangeLogParts()
{
    TPeer peer;
    QSqlQuery query(peer.Db());
    if (!query.exec(Statements::ChangeLogPresent) || !query.next()) {
        qFatal("select: %s", qPrintable(query.lastError().text()));
    }
    return query.value(0).toInt();
}

// A store that refuses every rename.
const QString RefuseRenames
    = QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF TABLENAME ON TABLES BEGIN SELECT RAISE(ABORT, 'disk "
                     "full'); END");

}  // namespace

class TestLiveList : public TFixture
{
    Q_OBJECT

private slots:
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
    void whatAnUndoBroughtBackStaysInTheCaption();
    void anIdleFailureShowsNoBox_data();
    void anIdleFailureShowsNoBox();
    void aReadThatFailedIsReadAgain_data();
    void aReadThatFailedIsReadAgain();
    void aFailedUndoKeepsItsStep_data();
    void aFailedUndoKeepsItsStep();
    void undoNeverOverwritesATaskAnotherProgramAdded();
    void undoReachesTasksPast2To32_data();
    void undoReachesTasksPast2To32();
    void undoGoesBackOneHundredSteps();
    void theWindowFollowsTheFileAtItsPath();
    void aReloadKeepsACurrentRow_data();
    void aReloadKeepsACurrentRow();
    void commandsWorkAfterTheCurrentTaskWentElsewhere_data();
    void commandsWorkAfterTheCurrentTaskWentElsewhere();
    void aReloadKeepsTheViewWhereTheUserLeftIt();
    void theEditorIsAlwaysSeenOverItsRow();
    void aTaskGoneUnderTheEditorIsToldAtOnce();
    void theLogComesOnceTheListIsShown_data();
    void theLogComesOnceTheListIsShown();
    void aChangeElsewhereReadsOnlyItsTasks_data();
    void aChangeElsewhereReadsOnlyItsTasks();
    void aChangeTheLogCannotTellReadsTheListWhole_data();
    void aChangeTheLogCannotTellReadsTheListWhole();
    void theWindowsOwnChangesLeaveTheLogToOthers_data();
    void theWindowsOwnChangesLeaveTheLogToOthers();
    void aRowWithValuesTheWindowCannotReadKeepsTheListFollowingTheFile_data();
    void aRowWithValuesTheWindowCannotReadKeepsTheListFollowingTheFile();
};

void TestLiveList::anotherProgramsChangeComesInWhileIdle()
{
    SeedNumberedTasks(40);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    // The view scrolled, the editor open on task 10 with a name typed, tasks 5 and 7 selected and 7 current.
    list->verticalScrollBar()->setValue(3);
    // Read back instead of assumed to be 3, since a scroll bar clamps a value beyond its range.
    const int scroll = list->verticalScrollBar()->value();
    DoubleClickRow(program.Form(), RowOf("task 10"));
    TEdit *edit = program->ui->Edit1;
    QTest::keyClicks(edit, QStringLiteral("typed"));
    // The selection is set through the model, not by clicks, so that the focus stays in the
    // editor; the check after the reload demands it there.
    QItemSelection chosen;
    chosen.select(ClassesInfoList->index(RowOf("task 5")), ClassesInfoList->index(RowOf("task 5")));
    chosen.select(ClassesInfoList->index(RowOf("task 7")), ClassesInfoList->index(RowOf("task 7")));
    list->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    list->SetItemIndex(RowOf("task 7"));
    QCOMPARE(list->verticalScrollBar()->value(), scroll);
    // Kept relative to the row's top. The two deletes move task 10 from row 9 to row 7, so the
    // editor's absolute position may change while its place over the row may not.
    const QRect editorOverRow = edit->geometry().translated(0, -list->ItemRect(RowOf("task 10")).Top);
    {
        TPeer peer;
        peer.Exec(QStringLiteral("DELETE FROM TABLES WHERE TABLENAME IN ('task 1', 'task 2')"));
        peer.Add(QStringLiteral("from elsewhere"));
    }

    QTRY_VERIFY_WITH_TIMEOUT(ShownNames().contains(QStringLiteral("from elsewhere")), 2000);
    // 40 tasks, less 2 deleted, plus 1 added.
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
    // With tasks 1 and 2 gone, the file begins with task 3, so task 10 has index 10 - 3 = 7. Its
    // former row, 9, now belongs to task 12, which a rename by row would have hit.
    QCOMPARE(peer.Names().value(7), QStringLiteral("typed"));
}

void TestLiveList::nothingIsReadWhenNothingChanged()
{
    SeedNumberedTasks(3);
    TProgram program;
    // Created after the start, so the statements of the first load are not counted.
    TStatements statements;
    QTest::qWait(1200);
    // Not one statement is recorded while the file stays the same: a check that finds nothing new
    // must not run a query that shows up here.
    QCOMPARE(statements.Texts, QStringList());
    // A change of this program's own is no reason to read the list again either.
    Press(program.Form(), 0, 8);
    QTest::qWait(1200);
    // The flip's own update is among the statements, so only those that begin like the list query
    // are looked at.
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
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    // Steps that need the task to be there come before the peer's delete: the editor has to be
    // opened and a row selected. The two icons need no preparation.
    if (command == "rename") {
        DoubleClickRow(program.Form(), 1);
        QTest::keyClicks(edit, QStringLiteral("typed for b"));
    } else if (command == "Delete key") {
        Press(program.Form(), 1, 100);
    }
    const auto before = RawRows();
    {
        // The command follows with no wait for the timer, so the window still shows "b" on row 1
        // and the command runs on a task that is gone.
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
        // Only a rename has typed text to lose, so only its message gets the second line, and the
        // name has to be on the clipboard.
        message += QLatin1Char('\n') + TaskText::NameOnClipboardLine;
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("typed for b"));
        QVERIFY(edit->isHidden());
    }
    QCOMPARE(m_boxes->Texts, QStringList { message });
    // Nothing else was touched, and the window shows the file.
    QCOMPARE(RawRows(), (QList<QVariantList> { before[0], before[2] }));
    QCOMPARE(ShownNames(), (QStringList { "a", "c" }));
    // Both are still open. "c" has moved up to the row of "b", where a flip applied by row would
    // have finished it.
    QCOMPARE((*ClassesInfoList)[0].TotaLPages, 1);
    QCOMPARE((*ClassesInfoList)[1].TotaLPages, 1);
}

void TestLiveList::clearingFinishedSeesTheFileAsItIsNow()
{
    SeedTasks({ "finished", "open" }, { "0", "1" });
    TProgram program;
    {
        // Another copy of the program opens the finished task again.
        TPeer peer;
        peer.Exec(QStringLiteral("UPDATE TABLES SET TOTALPAGES = '1' WHERE TABLENAME = 'finished'"));
    }
    QStringList shownWhenAsked;
    // The interceptor answers in place of the box and copies the window's list at that moment, so
    // the test sees what the user would see behind the question.
    Dialogs::SetInterceptor([&](const Dialogs::TRequest &) {
        for (int i = 0; i < ClassesInfoList->Count(); ++i) {
            shownWhenAsked << (*ClassesInfoList)[i].TABLENAME + QString::number((*ClassesInfoList)[i].TotaLPages);
        }
        return Dialogs::IdOk;
    });
    QTest::mouseClick(program->ui->btnClear, Qt::LeftButton);
    // "finished1" shows that the list was read again before the question came up; the window had
    // loaded that task with status 0.
    QCOMPARE(shownWhenAsked, (QStringList { "finished1", "open1" }));
    TPeer peer;
    // The answer was OK and still nothing was deleted, since no task in the file is finished any
    // more.
    QCOMPARE(peer.Names(), (QStringList { "finished", "open" }));
}

void TestLiveList::idsKeepAll64Bits()
{
    SeedPast2To32();
    TProgram program;
    QCOMPARE((*ClassesInfoList)[2].ID, Big);

    Press(program.Form(), 2, 8);  // finishes it
    DoubleClickRow(program.Form(), 2);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("big renamed"));
    QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
    // Ctrl+N takes the new task's name from the clipboard, and Enter stores it unchanged.
    QGuiApplication::clipboard()->setText(QStringLiteral("after big"));
    PressKey(program.Form(), Qt::Key_N, Qt::ControlModifier);
    PressKey(program.Form(), Qt::Key_Return);
    {
        TPeer peer;
        const std::vector<TStoredTask> tasks = peer.Tasks();
        QCOMPARE(tasks.size(), size_t(4));
        // Task 2 is the one that cut ids would have finished and renamed, so its name is checked
        // beside that of the real target.
        QCOMPARE(tasks[1].TABLENAME.toString(), QStringLiteral("two"));
        QCOMPARE(tasks[2].TABLENAME.toString(), QStringLiteral("big renamed"));
        QCOMPARE(tasks[2].TOTALPAGES.toString(), QStringLiteral("0"));
    }
    // The new id is one past the highest in the file, so it too lies beyond 32 bits and has to
    // reach the list uncut.
    QCOMPARE((*ClassesInfoList)[3].ID, Big + 1);

    Press(program.Form(), 2, 350);  // its delete icon
    TPeer peer;
    QCOMPARE(peer.Names(), (QStringList { "one", "two", "after big" }));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestLiveList::aFailedLoadLeavesTheFileUnlocked()
{
    // A task table that is a view of another program's, whose second row the engine cannot compute.
    SeedTasks({ "fine", "overflowing", "after" });
    {
        TPeer peer;
        peer.Exec(QStringLiteral("ALTER TABLE TABLES RENAME TO STORED"));
        peer.Exec(QStringLiteral("CREATE VIEW TABLES AS SELECT TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, "
                                 "CASE WHEN TOTALPAGES = 'x' THEN abs(-9223372036854775807 - 1) ELSE TOTALPAGES END "
                                 "AS TOTALPAGES, id FROM STORED"));
        peer.Exec(QStringLiteral("UPDATE STORED SET TOTALPAGES = 'x' WHERE TABLENAME = 'overflowing'"));
    }
    TProgram program(false);  // as when started with an argument
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("integer overflow")), qPrintable(m_boxes->Texts[0]));
    QCOMPARE(ShownNames(), QStringList { "fine" });

    // Another program writes at once, without waiting for a lock.
    QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("impatient"));
    writer.setDatabaseName(QStringLiteral("Link.dll"));
    writer.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    QVERIFY(writer.open());
    {
        QSqlQuery query(writer);
        QVERIFY2(query.exec(QStringLiteral("UPDATE STORED SET TOTALPAGES = '0' WHERE TABLENAME = 'overflowing'")),
                 qPrintable(query.lastError().text()));
    }
    writer.close();
    writer = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("impatient"));
}

void TestLiveList::closingKeepsANameThatCouldNotBeStored()
{
    SeedTasks({ "a" });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(edit, QStringLiteral("not yet stored"));
    {
        TPeer peer;
        // The trigger fires only on an update of TABLENAME, so storing the editor's name fails
        // while reading the list still works.
        peer.Exec(RefuseRenames);
    }

    // The first close tells why and keeps the window, the editor and its text. The window system takes the
    // activation away while its box is up: nothing is stored, nor waited for, inside the box.
    QStringList texts;
    Dialogs::SetInterceptor([&texts](const Dialogs::TRequest &request) {
        texts << request.text;
        // Only the first box sends the signal. If the window answered it by storing the name
        // again, a second failure would add a second text, and the size check below would find it.
        if (texts.size() == 1) {
            emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        }
        return Dialogs::IdOk;
    });
    QVERIFY(!program->close());
    // The recorder takes over again from the interceptor above. The reset destroys the old one
    // before the new one is made; a plain assignment would construct the new one first.
    m_boxes.reset();
    m_boxes = std::make_unique<TBoxes>();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].contains(QStringLiteral("disk full")), qPrintable(texts[0]));
    QVERIFY(program->isVisible());
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->text(), QStringLiteral("not yet stored"));

    // The second asks, No being the default answer.
    m_boxes->Answer = Dialogs::IdNo;
    // close() returns false when the window refuses to close, so No has to leave the window, the
    // editor and the text as they were.
    QVERIFY(!program->close());
    QCOMPARE(m_boxes->Texts, QStringList { QStringLiteral("新名称尚未保存，仍要关闭吗？") });
    QVERIFY(program->isVisible());
    QCOMPARE(edit->text(), QStringLiteral("not yet stored"));

    m_boxes->Answer = Dialogs::IdYes;
    QVERIFY(program->close());
    QVERIFY(!program->isVisible());
    TPeer peer;
    // After Yes the window closes without the typed name, and the file keeps the old one.
    QCOMPARE(peer.Names(), QStringList { "a" });
}

void TestLiveList::aKeyReleasedWithoutItsPressDoesNothing()
{
    SeedTasks({ "a" });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(edit, QStringLiteral("typed"));
    // The Enter that closed a message box: its release alone reaches the editor.
    QTest::keyRelease(edit, Qt::Key_Return);
    QVERIFY(edit->isVisible());
    TPeer peer;
    QCOMPARE(peer.Names(), QStringList { "a" });
    // keyClick sends the press and the release. The name is stored now though the release alone
    // did nothing, so it is the press that stores it.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(peer.Names(), QStringList { "typed" });
}

void TestLiveList::aFailedRenameDuringDeleteIsToldOnce()
{
    SeedTasks({ "a", "b" });
    TProgram program;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("typed"));
    {
        TPeer peer;
        peer.Exec(RefuseRenames);
    }
    // The delete meets an open editor whose name cannot be stored. That failure is told in one box
    // and does not stop the delete, which the trigger does not cover because it is no update of
    // TABLENAME.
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
            // Even numbers are finished (status 0), so the clear further down takes tasks 2, 4 and
            // 6.
            peer.Add(QStringLiteral("task %1").arg(i), i % 2 == 0 ? QStringLiteral("0") : QStringLiteral("1"));
        }
        // A value of another stored type, and a stamp of its own: both come back as they were.
        peer.Exec(QStringLiteral("UPDATE TABLES SET IMAGEINDEX = 7, pCLASS = '20240102030405' WHERE id = 3"));
    }
    // The snapshots taken between the commands are compared in reverse order below, so each undo
    // has to restore names, statuses, stamps, ids and stored types and not only the number of
    // tasks.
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
    // The click puts the focus back on the list, so that Ctrl+A selects rows there. Two tasks are
    // left by now: "renamed" and "task 5".
    Press(program.Form(), 0, 100);
    PressKey(program.Form(), Qt::Key_A, Qt::ControlModifier);
    PressKey(program.Form(), Qt::Key_Delete);
    QCOMPARE(RawRows(), QList<QVariantList>());

    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    // One Delete over two selected tasks is one step: a single Ctrl+Z brings both back and leaves
    // them selected.
    QCOMPARE(RawRows(), afterRename);
    QCOMPARE(program->Caption(), QStringLiteral("已恢复 2 个任务"));
    QCOMPARE(list->SelCount(), 2);

    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    // This step undoes the rename. No task comes back, so the caption shows the name of the
    // current task and not a number of restored ones.
    QCOMPARE(program->Caption(), QStringLiteral("task 1"));
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(program->Caption(), QStringLiteral("已恢复 3 个任务"));
    // The cleared tasks return to their places between the others by id and are the selected ones,
    // although the undo of a rename lies between the clear and this step.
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
    // The "x" had replaced the selected name. The editor's own undo brings that name back, and the
    // program's steps are not touched.
    QCOMPARE(program->ui->Edit1->text(), QStringLiteral("task 1"));
    QVERIFY(m_boxes->Texts.size() == 1);  // the clear's question
}

// "已恢复 N 个任务" stays while the file changes around the restored task, or writes it again as it was (the sync
// sends it up and writes back what the server agreed to); a change to the restored task itself shows.
void TestLiveList::whatAnUndoBroughtBackStaysInTheCaption()
{
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    Press(program.Form(), RowOf("b"), 350);  // its delete icon
    QCOMPARE(ShownNames(), (QStringList { "a", "c" }));
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(program->Caption(), QStringLiteral("已恢复 1 个任务"));
    TPeer peer;
    peer.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = TABLENAME WHERE TABLENAME = 'b'"));
    peer.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'c elsewhere' WHERE TABLENAME = 'c'"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "a", "b", "c elsewhere" }), 5000);
    QTest::qWait(500);
    QCOMPARE(program->Caption(), QStringLiteral("已恢复 1 个任务"));
    peer.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'b elsewhere' WHERE TABLENAME = 'b'"));
    QTRY_COMPARE_WITH_TIMEOUT(program->Caption(), QStringLiteral("b elsewhere"), 5000);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestLiveList::undoLeavesATaskAnotherProgramChanged()
{
    SeedTasks({ "a" });
    TProgram program;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("mine"));
    QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
    {
        TPeer peer;
        // The file no longer holds the name that the rename wrote. Undoing it now would overwrite
        // the other program's text, so the step is refused and the box names the task.
        peer.Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'theirs'"));
    }
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("mine")), qPrintable(m_boxes->Texts[0]));
    TPeer peer;
    QCOMPARE(peer.Names(), QStringList { "theirs" });
    // The refused undo also brings the list up to date: it shows the peer's name and not "mine".
    QCOMPARE(ShownNames(), QStringList { "theirs" });
}

void TestLiveList::anIdleFailureShowsNoBox_data()
{
    QTest::addColumn<bool>("lock");  // else the file is overwritten with text
    QTest::addColumn<QString>("told");
    QTest::newRow("not a database") << false << "file is not a database";
    QTest::newRow("a lock held") << true << "database is locked";
}

void TestLiveList::anIdleFailureShowsNoBox()
{
    QFETCH(bool, lock);
    QFETCH(QString, told);
    SeedTasks({ "a", "b" });
    QFile file(QStringLiteral("Link.dll"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole file is kept in memory, so that it can be put back byte for byte at the end.
    const QByteArray sound = file.readAll();
    file.close();
    TProgram program;
    DataModule5->con2.SetLockWait(200);  // a command waits a moment for the lock, not seconds
    // The peer has to live on after spoil returns: its open transaction is the lock, and the test
    // ends it later with COMMIT.
    auto peer = std::make_unique<TPeer>();
    const auto spoil = [&] {
        if (lock) {
            // An exclusive transaction keeps other connections from reading as well as writing, so
            // the window's own check fails too.
            peer->Exec(QStringLiteral("BEGIN EXCLUSIVE"));
            // Written inside the open transaction, so it becomes visible only with COMMIT. That is
            // why "b" is expected at 0 in the lock case and at 1 when the old bytes are put back.
            peer->Exec(QStringLiteral("UPDATE TABLES SET TOTALPAGES = '0' WHERE TABLENAME = 'b'"));
        } else {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("hello\n");
            file.close();
        }
    };
    spoil();

    // Told once, in the caption, and never in a box.
    QTRY_VERIFY2_WITH_TIMEOUT(program->Caption().contains(told), qPrintable(program->Caption()), 5000);
    // The caption is overwritten as a marker. If the same failure were told again during the next
    // three checks, "mine" would be gone.
    program->SetCaption(QStringLiteral("mine"));
    WaitForIdleChecks(program.Form(), 3);
    QCOMPARE(program->Caption(), QStringLiteral("mine"));
    QCOMPARE(m_boxes->Texts, QStringList());

    // A command tells it in its box; the caption may then tell it once more.
    Press(program.Form(), 0, 8);
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(told), qPrintable(m_boxes->Texts[0]));
    program->SetCaption(QStringLiteral("mine"));
    QTRY_VERIFY2_WITH_TIMEOUT(program->Caption().contains(told), qPrintable(program->Caption()), 5000);
    WaitForIdleChecks(program.Form(), 3);
    QCOMPARE(m_boxes->Texts.size(), 1);

    // Sound again: the window shows the file, and the caption its current row.
    if (lock) {
        peer->Exec(QStringLiteral("COMMIT"));
    } else {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(sound);
        file.close();
    }
    QTRY_COMPARE_WITH_TIMEOUT(program->Caption(), QStringLiteral("a"), 5000);
    QCOMPARE(ShownNames(), (QStringList { "a", "b" }));
    // Shows that the list was really read again after the recovery: in the lock case the status
    // has changed since the first load.
    QCOMPARE((*ClassesInfoList)[1].TotaLPages, lock ? 0 : 1);
    QCOMPARE(m_boxes->Texts.size(), 1);
}

void TestLiveList::aReadThatFailedIsReadAgain_data()
{
    QTest::addColumn<bool>("whole");
    QTest::newRow("the changed tasks") << false;
    QTest::newRow("the whole list (no log of changes)") << true;
}

void TestLiveList::aReadThatFailedIsReadAgain()
{
    QFETCH(bool, whole);
    SeedTasks({ "a" });
    // With the log in place the window reads only the changed tasks, without it the whole list. A
    // failure on either way has to lead to another read.
    if (!whole) {
        AddChangeLog();
    }
    TProgram program;
    DataModule5->con2.SetLockWait(200);
    // Another program adds a task, then locks the file just as the window reads the list for it, and lets go of it
    // without changing anything more: the file's change count stays where the task left it.
    TPeer peer;
    bool armed = false;
    // The trace gets the statement's text before the statement runs. Locking here puts the failure
    // between noticing the change and reading it, a moment that no outside timing could hit
    // reliably.
    DataModule5->ADOQuery1.SetTrace([&](const QString &text) {
        if (armed && text.startsWith(ListHead)) {
            // Disarmed first, so the lock is taken once; a second BEGIN inside the open
            // transaction would be an error.
            armed = false;
            peer.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
        }
    });
    armed = true;
    peer.Add(QStringLiteral("added before the lock"));
    QTRY_VERIFY2_WITH_TIMEOUT(program->Caption().contains(QStringLiteral("database is locked")),
                              qPrintable(program->Caption()), 5000);
    QVERIFY(!ShownNames().contains(QStringLiteral("added before the lock")));
    peer.Exec(QStringLiteral("COMMIT"));
    DataModule5->ADOQuery1.SetTrace(nullptr);

    // The change count has not moved since the failed read. The task can only appear if that read
    // was not taken as done, so the window must not remember a count before the read for it has
    // succeeded.
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "a", "added before the lock" }), 3000);
    QCOMPARE(m_boxes->Texts, QStringList());
}

void TestLiveList::aFailedUndoKeepsItsStep_data()
{
    QTest::addColumn<bool>("rename");  // else a delete
    QTest::newRow("a delete") << false;
    QTest::newRow("a rename") << true;
}

void TestLiveList::aFailedUndoKeepsItsStep()
{
    QFETCH(bool, rename);
    SeedTasks({ "a", "b" });
    TProgram program;
    // The undo waits for the lock before it gives up; a short wait keeps the failing attempt from
    // holding up the test.
    DataModule5->con2.SetLockWait(200);
    if (rename) {
        DoubleClickRow(program.Form(), 1);
        QTest::keyClicks(program->ui->Edit1, QStringLiteral("renamed"));
        QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
    } else {
        Press(program.Form(), 1, 350);  // its delete icon
    }
    const QStringList done = TPeer().Names();
    {
        TPeer holder;
        // An immediate transaction blocks other writers but lets readers through, so the undo
        // fails when it comes to write and not already when the file is read.
        holder.Exec(QStringLiteral("BEGIN IMMEDIATE"));
        PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(m_boxes->Texts.size(), 1);
        QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("locked")), qPrintable(m_boxes->Texts[0]));
        holder.Exec(QStringLiteral("ROLLBACK"));
    }
    // The failed undo left nothing half done: the file still holds what the command made of it.
    QCOMPARE(TPeer().Names(), done);
    // The lock is gone and the same step has to succeed now. Had the failed attempt used the step
    // up, this Ctrl+Z would find nothing to undo.
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(TPeer().Names(), (QStringList { "a", "b" }));
    QCOMPARE(ShownNames(), (QStringList { "a", "b" }));
    QCOMPARE(m_boxes->Texts.size(), 1);
}

void TestLiveList::undoNeverOverwritesATaskAnotherProgramAdded()
{
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    Press(program.Form(), 2, 350);  // deletes c, id 3
    {
        TPeer peer;
        // Takes the id that "c" had. Putting "c" back under its old id would replace this task, so
        // the undo has to give way and name the task it could not restore.
        peer.Exec(QStringLiteral("INSERT INTO TABLES VALUES ('theirs', '202405010907', '1', '1', '1', 3)"));
    }
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_boxes->Texts, QStringList { QStringLiteral("未能恢复以下任务（已被另一个窗口修改或删除）：\nc") });
    QCOMPARE(TPeer().Names(), (QStringList { "a", "b", "theirs" }));
    QCOMPARE(ShownNames(), (QStringList { "a", "b", "theirs" }));
}

void TestLiveList::undoReachesTasksPast2To32_data()
{
    QTest::addColumn<bool>("deleted");  // else renamed
    QTest::newRow("a rename") << false;
    QTest::newRow("a delete") << true;
}

void TestLiveList::undoReachesTasksPast2To32()
{
    QFETCH(bool, deleted);
    SeedPast2To32();
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    if (deleted) {
        Press(program.Form(), 2, 100);
        PressKey(program.Form(), Qt::Key_Delete);
        QCOMPARE(TPeer().Names(), (QStringList { "one", "two" }));
    } else {
        // Row 2 is "big", the task whose id passes 2^32. Cut to 32 bits, the undo would look for
        // task 2 and either change "two" or find no match.
        DoubleClickRow(program.Form(), 2);
        QTest::keyClicks(program->ui->Edit1, QStringLiteral("big renamed"));
        QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
        QCOMPARE(TPeer().Names(), (QStringList { "one", "two", "big renamed" }));
    }
    PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    const std::vector<TStoredTask> tasks = TPeer().Tasks();
    QCOMPARE(TPeer().Names(), (QStringList { "one", "two", "big" }));
    // The restored task has its full id back, not merely its name and place.
    QCOMPARE(tasks[2].id, Big);
    QCOMPARE(CurrentName(program.Form()), QStringLiteral("big"));
    if (deleted) {
        // The task brought back is the selected one: the next Delete takes it again, and only it.
        QCOMPARE(list->SelectedRows(), std::vector<int> { 2 });
        PressKey(program.Form(), Qt::Key_Delete);
        QCOMPARE(TPeer().Names(), (QStringList { "one", "two" }));
    }
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestLiveList::undoGoesBackOneHundredSteps()
{
    SeedNumberedTasks(102);
    TProgram program;
    // 102 deletes, each a step of its own: the first row selected, and the Delete key.
    TListBox *list = program->ui->LstClasses;
    for (int i = 0; i < 102; ++i) {
        // Selection and current row are set anew each time, since the task they stood on has just
        // been deleted. The tasks therefore go in the order 1 to 102.
        list->selectionModel()->select(ClassesInfoList->index(0), QItemSelectionModel::ClearAndSelect);
        list->SetItemIndex(0);
        PressKey(program.Form(), Qt::Key_Delete);
    }
    QCOMPARE(TPeer().Names(), QStringList());
    // One press more than there were deletes. The first 100 bring back a task and the last three
    // find no step left, which must pass without a box.
    for (int i = 0; i < 103; ++i) {
        PressKey(program.Form(), Qt::Key_Z, Qt::ControlModifier);
    }
    // The last 100 came back; the first two are beyond the steps kept.
    QStringList expected;
    // 102 deletes with 100 steps kept lose the two oldest, tasks 1 and 2, so the names begin at
    // "task 3".
    for (int i = 3; i <= 102; ++i) {
        expected << QStringLiteral("task %1").arg(i);
    }
    QCOMPARE(TPeer().Names(), expected);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestLiveList::theWindowFollowsTheFileAtItsPath()
{
#ifdef Q_OS_WIN
    QSKIP("a file the program has open is neither removed nor replaced on Windows");
#else
    SeedTasks({ "a", "b" });
    {
        // The peer closes with this block, so the file is complete and no longer open when it is
        // moved.
        TPeer other(QStringLiteral("other.db"));
        other.CreateTable();
        other.Add(QStringLiteral("x"));
        other.Add(QStringLiteral("y"));
    }
    TProgram program;

    // Another file moved over it is the list from then on.
    QCOMPARE(std::rename("other.db", "Link.dll"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "x", "y" }), 2000);
    QCOMPARE(program->Caption(), QStringLiteral("y"));
    Press(program.Form(), 0, 8);
    QCOMPARE(TPeer().Tasks()[0].TOTALPAGES.toString(), QStringLiteral("0"));

    // Removed (here it lives on under another name): said plainly, and nothing is written to it, nor made anew.
    const QString gone = QStringLiteral("任务文件 Link.dll 已不存在（已被删除或移走），无法读写。");
    // A hard link gives the same file a second name, so its content can still be looked at after
    // the first name is removed.
    QCOMPARE(::link("Link.dll", "kept.db"), 0);
    QVERIFY(QFile::remove(QStringLiteral("Link.dll")));
    QTRY_COMPARE_WITH_TIMEOUT(program->Caption(), gone, 2000);
    QCOMPARE(m_boxes->Texts, QStringList());
    Press(program.Form(), 1, 8);
    QCOMPARE(m_boxes->Texts, QStringList { gone });
    // SQLite creates a missing file when it opens one for writing, so a careless reopening would
    // leave an empty list here.
    QVERIFY(!QFile::exists(QStringLiteral("Link.dll")));
    // The press on row 1 wrote nothing through the connection that still held the removed file:
    // the status there is as before.
    QCOMPARE(TPeer(QStringLiteral("kept.db")).Tasks()[1].TOTALPAGES.toString(), QStringLiteral("1"));

    // Back under its name, it is followed again.
    QCOMPARE(std::rename("kept.db", "Link.dll"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(program->Caption(), QStringLiteral("y"), 10000);
    // The press that was refused before works now, so the window has opened the file again and not
    // just cleared its caption.
    Press(program.Form(), 1, 8);
    QCOMPARE(TPeer().Tasks()[1].TOTALPAGES.toString(), QStringLiteral("0"));
    QCOMPARE(m_boxes->Texts.size(), 1);
#endif
}

void TestLiveList::aReloadKeepsACurrentRow_data()
{
    QTest::addColumn<QStringList>("seed");
    QTest::addColumn<QString>("current");  // pressed before the change; "" presses none
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");  // the current row's name afterwards, and the caption
    const QStringList abcd { "a", "b", "c", "d" };
    QTest::newRow("another task goes") << abcd << "b"
                                       << "DELETE FROM TABLES WHERE TABLENAME = 'd'"
                                       << "b";
    QTest::newRow("the current task is renamed") << abcd << "b"
                                                 << "UPDATE TABLES SET TABLENAME = 'b2' WHERE TABLENAME = 'b'"
                                                 << "b2";
    // "b" stood on row 1. After the delete "c" has moved up to that row, and the current row stays
    // at 1.
    QTest::newRow("the current task goes: the row now at its place") << abcd << "b"
                                                                     << "DELETE FROM TABLES WHERE TABLENAME = 'b'"
                                                                     << "c";
    // "d" stood on row 3, and only rows 0 to 2 are left, so the index is brought back to the last
    // one, "c".
    QTest::newRow("the current last task goes: the last row") << abcd << "d"
                                                              << "DELETE FROM TABLES WHERE TABLENAME = 'd'"
                                                              << "c";
    // With no row left the index is -1, and the caption falls back to the window's title.
    QTest::newRow("every task goes") << abcd << "b"
                                     << "DELETE FROM TABLES"
                                     << "Halvory To-Do-List";
    QTest::newRow("a task added to an empty list") << QStringList() << ""
                                                   << "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, "
                                                      "TOTALPAGES) VALUES ('new', '1', '1', '1', '1')"
                                                   << "new";
}

void TestLiveList::aReloadKeepsACurrentRow()
{
    QFETCH(QStringList, seed);
    QFETCH(QString, current);
    QFETCH(QString, change);
    QFETCH(QString, expected);
    SeedTasks(seed);
    TProgram program;
    if (!current.isEmpty()) {
        Press(program.Form(), RowOf(current), 100);
    }
    TPeer().Exec(change);
    QTRY_COMPARE_WITH_TIMEOUT(program->Caption(), expected, 2000);
    // The title stands for "no current row", in which case the name is empty and the index -1;
    // otherwise the caption, the current name and the index all have to point at one task.
    const bool empty = expected == QStringLiteral("Halvory To-Do-List");
    QCOMPARE(CurrentName(program.Form()), empty ? QString() : expected);
    QCOMPARE(program->ui->LstClasses->ItemIndex(), empty ? -1 : RowOf(expected));
}

void TestLiveList::commandsWorkAfterTheCurrentTaskWentElsewhere_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("left");  // the tasks in the file afterwards
    QTest::addColumn<QString>("clipboard");
    QTest::newRow("the Delete key") << "Delete key" << QStringList { "a" } << "";
    QTest::newRow("the toolbar's delete") << "toolbar" << QStringList { "a" } << "";
    // The copied text ends every name with a carriage return and a line feed, the last one too.
    QTest::newRow("Ctrl+A, Ctrl+C") << "copy all selected" << QStringList { "a", "b" } << "a\r\nb\r\n";
}

void TestLiveList::commandsWorkAfterTheCurrentTaskWentElsewhere()
{
    QFETCH(QString, command);
    QFETCH(QStringList, left);
    QFETCH(QString, clipboard);
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    // b and c selected, c current; another program deletes c.
    Press(program.Form(), 1, 100);
    Press(program.Form(), 2, 100, Qt::ControlModifier);
    TPeer().Exec(QStringLiteral("DELETE FROM TABLES WHERE TABLENAME = 'c'"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "a", "b" }), 2000);
    // The selection shrinks to "b" and does not pass to another row in place of "c". Without this
    // the Delete key below would take the wrong number of tasks.
    QCOMPARE(program->ui->LstClasses->SelectedRows(), std::vector<int> { 1 });
    QVERIFY(program->ui->btnDel->isEnabled());

    if (command == "Delete key") {
        PressKey(program.Form(), Qt::Key_Delete);
    } else if (command == "toolbar") {
        QTest::mouseClick(program->ui->btnDel, Qt::LeftButton);
    } else {
        PressKey(program.Form(), Qt::Key_A, Qt::ControlModifier);
        PressKey(program.Form(), Qt::Key_C, Qt::ControlModifier);
    }
    QCOMPARE(TPeer().Names(), left);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestLiveList::aReloadKeepsTheViewWhereTheUserLeftIt()
{
    SeedNumberedTasks(40);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    // Task 2 current, then the view scrolled to the end: the current row is out of view.
    Press(program.Form(), 1, 100);
    // Two short of the end, so that a jump to the end would show as well as a jump back to the
    // current row. The added task makes the range longer, yet the value has to stay.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() - 2);
    const int scroll = list->verticalScrollBar()->value();
    // Precondition: the current row lies above the view. A reload that scrolled to it would change
    // the value compared below.
    QVERIFY(list->ItemRect(1).Top < 0);
    TPeer().Add(QStringLiteral("from elsewhere"));
    QTRY_VERIFY_WITH_TIMEOUT(ShownNames().contains(QStringLiteral("from elsewhere")), 2000);
    QCOMPARE(list->verticalScrollBar()->value(), scroll);
    QCOMPARE(CurrentName(program.Form()), QStringLiteral("task 2"));
}

void TestLiveList::theEditorIsAlwaysSeenOverItsRow()
{
    SeedNumberedTasks(20);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    list->verticalScrollBar()->setValue(0);
    DoubleClickRow(program.Form(), 1);
    TEdit *edit = program->ui->Edit1;
    QTest::keyClicks(edit, QStringLiteral("typed"));
    QVERIFY(EditorOverRowOf(program.Form(), "task 2"));

    // Tasks that sort before it push its row out of view: the list scrolls to it.
    {
        TPeer peer;
        // Ids -30 to -1 sort before task 1, so 30 rows come in above and task 2 moves from row 1
        // to row 31.
        for (int id = -30; id < 0; ++id) {
            peer.Exec(QStringLiteral("INSERT INTO TABLES VALUES ('early', '1', '1', '1', '1', %1)").arg(id));
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(RowOf("task 2"), 31, 2000);
    QVERIFY(EditorOverRowOf(program.Form(), "task 2"));
    // Scrolled away by the user, the list keeps it in view.
    list->verticalScrollBar()->setValue(0);
    QVERIFY(EditorOverRowOf(program.Form(), "task 2"));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QVERIFY(EditorOverRowOf(program.Form(), "task 2"));
    QVERIFY(edit->hasFocus());
    QCOMPARE(edit->text(), QStringLiteral("typed"));
}

void TestLiveList::aTaskGoneUnderTheEditorIsToldAtOnce()
{
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    DoubleClickRow(program.Form(), 1);
    TEdit *edit = program->ui->Edit1;
    QTest::keyClicks(edit, QStringLiteral("typed for b"));
    TPeer().Exec(QStringLiteral("DELETE FROM TABLES WHERE TABLENAME = 'b'"));
    // No command is given here. The timer's check finds the edited task gone, closes the editor
    // and saves the typed name to the clipboard.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts, QStringList { TaskGoneNameOnClipboard }, 2000);
    QVERIFY(edit->isHidden());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("typed for b"));
    QCOMPARE(ShownNames(), (QStringList { "a", "c" }));
    QCOMPARE(program->Caption(), QStringLiteral("c"));
    QCOMPARE(TPeer().Names(), (QStringList { "a", "c" }));
}

void TestLiveList::theLogComesOnceTheListIsShown_data()
{
    QTest::addColumn<int>("tasks");
    QTest::newRow("a short list, read whole") << 3;
    QTest::newRow("a long list, shown from its last page") << 5000;
}

void TestLiveList::theLogComesOnceTheListIsShown()
{
    QFETCH(int, tasks);
    SeedNumberedTasks(tasks);
    TProgram program;
    // Reading the list writes nothing before it is shown; the first idle check after it adds the log.
    QCOMPARE(ChangeLogParts(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ChangeLogParts(), Statements::ChangeLogParts, 5000);
    QCOMPARE(ShownRows().size(), tasks);

    // The window never wrote the file: another program's changes come to it from the log, task by task, from the
    // first one on.
    TStatements statements;
    TPeer().Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed' WHERE id = (SELECT min(id) FROM TABLES)"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames().value(0), QStringLiteral("renamed"), 2000);
    TPeer().Add(QStringLiteral("added"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames().value(tasks), QStringLiteral("added"), 2000);
    const QStringList reads = statements.Starting(ListHead);
    QCOMPARE(reads.size(), 2);
    for (const QString &read : reads) {
        QVERIFY2(read.contains(QStringLiteral("WHERE id in")), qPrintable(read));
    }
    QCOMPARE(FileRows(lkByDate), ShownRows());
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestLiveList::aChangeElsewhereReadsOnlyItsTasks_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("change");
    const auto row
        = [](const char *name, ListKind kind, const QString &change) { QTest::newRow(name) << int(kind) << change; };
    // Tasks 1 to 12, every third finished; tasks 4 and 5 selected, 5 current.
    row("by creation: renamed", lkByDate, "UPDATE TABLES SET TABLENAME = 'renamed' WHERE TABLENAME = 'task 5'");
    row("by creation: deleted", lkByDate, "DELETE FROM TABLES WHERE TABLENAME = 'task 5'");
    row("by creation: added", lkByDate,
        "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES ('new', '1', '1', '1', '1')");
    row("by creation: added with a small id", lkByDate, "INSERT INTO TABLES VALUES ('early', '1', '1', '1', '0', -7)");
    // The log can only tell this as one id gone and another come, so the selected task 4 drops out
    // of the selection and the task with id 100 is a new one.
    row("by creation: its id changed", lkByDate, "UPDATE TABLES SET id = 100 WHERE TABLENAME = 'task 4'");
    row("by creation: finished", lkByDate, "UPDATE TABLES SET TOTALPAGES = '0' WHERE TABLENAME = 'task 5'");
    row("open first: finished", lkByFinished, "UPDATE TABLES SET TOTALPAGES = '0' WHERE TABLENAME = 'task 5'");
    row("open first: reopened", lkByFinished, "UPDATE TABLES SET TOTALPAGES = '1' WHERE TABLENAME = 'task 6'");
    row("open first: a finished task added", lkByFinished,
        "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES ('new', '1', '1', '1', '0')");
    row("open first: renamed", lkByFinished, "UPDATE TABLES SET TABLENAME = 'renamed' WHERE TABLENAME = 'task 4'");
    row("finished first: finished", lkByUnDo, "UPDATE TABLES SET TOTALPAGES = '0' WHERE TABLENAME = 'task 5'");
    row("finished first: reopened", lkByUnDo, "UPDATE TABLES SET TOTALPAGES = '1' WHERE TABLENAME = 'task 3'");
    // Flips ids 2, 4 and so on to 12 in one statement: six tasks change sides at once, and each
    // has to find its place among the others.
    row("finished first: several at once", lkByUnDo,
        "UPDATE TABLES SET TOTALPAGES = CASE TOTALPAGES WHEN '0' THEN '1' ELSE '0' END WHERE id % 2 = 0");
}

void TestLiveList::aChangeElsewhereReadsOnlyItsTasks()
{
    QFETCH(int, order);
    QFETCH(QString, change);
    const auto kind = ListKind(order);
    {
        TPeer peer;
        peer.CreateTable();
        peer.AddMany(12, 3);
    }
    // Added before the window opens, so its first read already knows the log and the change under
    // test need not be read whole.
    AddChangeLog();
    TProgram program;
    program->ListAllToDo(kind);
    Press(program.Form(), RowOf("task 4"), 100);
    Press(program.Form(), RowOf("task 5"), 100, Qt::ControlModifier);
    // Ids are remembered, since the change can move the tasks to other rows.
    const std::set<qint64> selected = SelectedIds(program.Form());
    const qint64 current = ClassesInfoList->Id(program->ui->LstClasses->ItemIndex());
    TStatements statements;

    TPeer().Exec(change);
    // Waits until names, statuses and order agree with the file; a task updated in place but left
    // on its old row would not pass.
    QTRY_COMPARE_WITH_TIMEOUT(ShownRows(), FileRows(kind), 2000);
    // Only the changed tasks were read.
    const QStringList reads = statements.Starting(ListHead);
    // Without this the loop below would pass on an empty list, with no read made.
    QVERIFY(!reads.isEmpty());
    for (const QString &read : reads) {
        QVERIFY2(read.contains(QStringLiteral("WHERE id in")), qPrintable(read));
    }
    // The selection and the current row stay on their tasks (a task whose id changed is another task).
    std::set<qint64> stillSelected;
    for (const qint64 id : selected) {
        // A task that is gone cannot stay selected, so the expected set keeps only the ids still
        // in the list. For the deleted task 5 that leaves task 4 alone.
        if (ClassesInfoList->IndexOfId(id) >= 0) {
            stillSelected.insert(id);
        }
    }
    QCOMPARE(SelectedIds(program.Form()), stillSelected);
    const int currentRow = program->ui->LstClasses->ItemIndex();
    QVERIFY(currentRow >= 0);
    // When the current task itself is gone, any valid row will do here; which one it should be is
    // checked in aReloadKeepsACurrentRow.
    if (ClassesInfoList->IndexOfId(current) >= 0) {
        QCOMPARE(ClassesInfoList->Id(currentRow), current);
    }
    QCOMPARE(program->Caption(), CurrentName(program.Form()));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestLiveList::aChangeTheLogCannotTellReadsTheListWhole_data()
{
    QTest::addColumn<QString>("before");  // run before the change, with the window looking
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("flipHere");  // a status flipped by the window first, in the open-first order
    // Changes 300 of the 600 tasks at once, where reading the list whole is the way taken instead
    // of placing the rows singly.
    QTest::newRow("more tasks than are put in one by one")
        << ""
        << "UPDATE TABLES SET TABLENAME = TABLENAME || '!' WHERE id <= 300" << false;
    // Two statements touching 600 and 599 tasks make 1199 changes. Those the log no longer holds
    // cannot be read from it, so a partial read would miss tasks.
    QTest::newRow("more changes than the log keeps")
        << ""
        << "UPDATE TABLES SET TOTALPAGES = '1'; UPDATE TABLES SET TOTALPAGES = '0' WHERE id > 1" << false;
    // The rename that follows would leave no entry in the log. The missing trigger itself has to
    // tell the window that the log can no longer be relied on.
    QTest::newRow("a trigger of the log dropped") << "DROP TRIGGER tiskel_changes_update"
                                                  << "UPDATE TABLES SET TABLENAME = 'renamed' WHERE id = 2" << false;
    // As a number '01' equals 1, but as text it sorts between '0' and '1'. The row's place cannot
    // be worked out from the number, and this shows only once the task has been read.
    QTest::newRow("a status that orders otherwise") << ""
                                                    << "UPDATE TABLES SET TOTALPAGES = '01' WHERE id = 3" << false;
    // Task 1 was finished in the window and kept its row among the open ones. The list is then not
    // in the query's order, so a changed task cannot be placed by comparing it with its
    // neighbours.
    QTest::newRow("out of order after a flip here") << ""
                                                    << "UPDATE TABLES SET TABLENAME = 'renamed' WHERE id = 400" << true;
}

void TestLiveList::aChangeTheLogCannotTellReadsTheListWhole()
{
    QFETCH(QString, before);
    QFETCH(QString, change);
    QFETCH(bool, flipHere);
    {
        TPeer peer;
        peer.CreateTable();
        peer.AddMany(600, 3);
    }
    AddChangeLog();
    TProgram program;
    program->ListAllToDo(lkByFinished);
    if (!before.isEmpty()) {
        TPeer().Exec(before);
        // Gives the window time to take in the first change by itself, so that the second one
        // meets a log already known to be incomplete.
        WaitForIdleChecks(program.Form(), 2);
    }
    if (flipHere) {
        program->ui->LstClasses->verticalScrollBar()->setValue(0);
        Press(program.Form(), 0, 8);  // task 1, finished here: its row stays where it was
        QCOMPARE(ShownRows().constFirst(), QStringLiteral("task 1/0"));
    }
    // Created after the flip and the first change, so only the reads caused by the change under
    // test are counted.
    TStatements statements;
    {
        TPeer peer;
        // The statements run one at a time, since SQLite's driver in Qt takes a single statement
        // per call. The window may look at the file between the two, but here no event loop runs
        // in between.
        for (const QString &statement : change.split(QStringLiteral("; "))) {
            peer.Exec(statement);
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(ShownRows(), FileRows(lkByFinished), 3000);
    // Read whole, once (after the changed tasks, for a status that they show only once read).
    const QStringList reads = statements.Starting(ListHead);
    // The whole read has to come exactly once and last: a second one would mean that the window
    // did not take the first as having caught up with the file.
    QCOMPARE(reads.count(Statements::ListOpenFirst), 1);
    QCOMPARE(reads.constLast(), Statements::ListOpenFirst);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestLiveList::theWindowsOwnChangesLeaveTheLogToOthers_data()
{
    QTest::addColumn<bool>("otherFirst");  // another program writes between the window's read and its own write
    QTest::newRow("the window's own changes only") << false;
    QTest::newRow("another program's change among them") << true;
}

void TestLiveList::theWindowsOwnChangesLeaveTheLogToOthers()
{
    // More of the window's own changes than it puts in one by one: they are in the log too, yet the next change
    // from elsewhere reads only its task; and a change of another program's is never passed over with them.
    QFETCH(bool, otherFirst);
    {
        TPeer peer;
        peer.CreateTable();
        peer.AddMany(600, 3);
    }
    AddChangeLog();
    TProgram program;
    PressKey(program.Form(), Qt::Key_A, Qt::ControlModifier);
    PressKey(program.Form(), Qt::Key_Space);
    QCOMPARE(FileRows(lkByDate), ShownRows());
    if (otherFirst) {
        // Before the window has looked: its next write must not take this change for one of its own.
        TPeer().Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed first' WHERE id = 7"));
        TPeer().Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed second' WHERE id = 8"));
        emit program->ListWritten();
    }
    TStatements statements;
    TPeer().Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed' WHERE id = 300"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownRows(), FileRows(lkByDate), 3000);
    const QStringList reads = statements.Starting(ListHead);
    QVERIFY(!reads.isEmpty());
    for (const QString &read : reads) {
        QVERIFY2(read.contains(QStringLiteral("WHERE id in")), qPrintable(read));
    }
    QVERIFY(m_boxes->Texts.isEmpty());
}

// Another program adds a task whose values the window cannot all read as numbers: it shows as well as it can be,
// every change after it still comes in, and a finish or a rename of it stores that alone, over what the window showed,
// leaving its other values as they are in the file.
void TestLiveList::aRowWithValuesTheWindowCannotReadKeepsTheListFollowingTheFile_data()
{
    QTest::addColumn<QString>("values");  // IMAGEINDEX, LANGINDEX, TOTALPAGES as SQL literals
    QTest::addColumn<int>("shownStatus");
    QTest::addColumn<QString>("flippedTo");  // the status a press on its icon stores
    QTest::newRow("a language index that is no number") << "'1', 'x', '1'" << 1 << "0";
    QTest::newRow("an image index that is no number") << "'img', '1', '0'" << 0 << "1";
    QTest::newRow("a status that is no number reads as finished") << "'1', '1', 'done'" << 0 << "1";
    QTest::newRow("an empty status reads as finished") << "'1', '1', ''" << 0 << "1";
    QTest::newRow("a status of a fraction reads as finished") << "'1', '1', '1.5'" << 0 << "1";
    QTest::newRow("a status with a leading zero reads as open") << "'1', '1', '01'" << 1 << "0";
    QTest::newRow("all of them at once") << "NULL, 'x', 'y'" << 0 << "1";
}

void TestLiveList::aRowWithValuesTheWindowCannotReadKeepsTheListFollowingTheFile()
{
    QFETCH(QString, values);
    QFETCH(int, shownStatus);
    QFETCH(QString, flippedTo);
    SeedTasks({ "first", "second" });
    TProgram program;
    const auto odd = [](const QString &column) {
        TPeer peer;
        QSqlQuery query(peer.Db());
        if (!query.exec(QStringLiteral("SELECT quote(%1) FROM TABLES WHERE pCLASS = 'odd'").arg(column))
            || !query.next()) {
            qFatal("select: %s", qPrintable(query.lastError().text()));
        }
        return query.value(0).toString();
    };
    TPeer().Exec(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                "VALUES ('odd', 'odd', %1)")
                     .arg(values));
    const QString before = odd(QStringLiteral("IMAGEINDEX || '|' || LANGINDEX"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "first", "second", "odd" }), 2000);
    QCOMPARE(ClassesInfoList->Status(2), shownStatus);
    // Changes made after it, anywhere in the list, still come in.
    TPeer().Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed elsewhere' WHERE TABLENAME = 'first'"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "renamed elsewhere", "second", "odd" }), 2000);
    TStatements statements;
    Press(program.Form(), 2, 8);  // its status icon
    QCOMPARE(m_boxes->Texts, QStringList());
    QCOMPARE(odd(QStringLiteral("TOTALPAGES")), "'" + flippedTo + "'");
    QCOMPARE(ClassesInfoList->Status(2), flippedTo.toInt());
    // Flipped back, over the status it holds now.
    Press(program.Form(), 2, 8);
    QCOMPARE(m_boxes->Texts, QStringList());
    QCOMPARE(odd(QStringLiteral("TOTALPAGES")), "'" + QString::number(1 - flippedTo.toInt()) + "'");
    // Another program's later change is read as ever: the press read no whole list.
    QCOMPARE(statements.Starting(ListHead), QStringList());
    DoubleClickRow(program.Form(), 2);
    TEdit *edit = program->ui->Edit1;
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("odd, renamed"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(m_boxes->Texts, QStringList());
    QCOMPARE(odd(QStringLiteral("TABLENAME")), QStringLiteral("'odd, renamed'"));
    QCOMPARE(odd(QStringLiteral("IMAGEINDEX || '|' || LANGINDEX")), before);
    TPeer().Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'second, renamed' WHERE TABLENAME = 'second'"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "renamed elsewhere", "second, renamed", "odd, renamed" }),
                              2000);
}

QTEST_MAIN(TestLiveList)
#include "tst_LiveList.moc"
