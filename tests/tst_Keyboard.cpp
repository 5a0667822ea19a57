// Everything without the mouse: F2 renames the current task, Space finishes or reopens the selected tasks through
// the status update that the status icon runs, and the keys reach the open editor as text.

#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

namespace {

// Reads the tasks through a new peer connection, so the tests compare what the file holds, not
// what the window shows: the statuses for true, the names for false.
QStringList Stored(bool statuses)
{
    QStringList values;
    for (const TStoredTask &task : TPeer().Tasks()) {
        values << (statuses ? task.TOTALPAGES : task.TABLENAME).toString();
    }
    return values;
}

}  // namespace

class TestKeyboard : public TFixture
{
    Q_OBJECT

public:
    // The text passed here is what f2RenamesTheCurrentTask expects on the clipboard at its end: a
    // rename leaves the clipboard alone.
    TestKeyboard()
        : TFixture(QStringLiteral("kept"))
    { }

private slots:
    void f2RenamesTheCurrentTask();
    void spaceFlipsTheSelectedTasks();
    void spaceWithNothingSelectedFlipsTheCurrentTask_data();
    void spaceWithNothingSelectedFlipsTheCurrentTask();
    void spaceOverAStatusChangedElsewhereIsTold();
    void pageKeysKeepTheRowLeftInView();
};

void TestKeyboard::f2RenamesTheCurrentTask()
{
    SeedTasks({ "a", "b", "c" }, { "1", "1", "1" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    TEdit *edit = program->ui->Edit1;
    list->setFocus(Qt::OtherFocusReason);
    QCOMPARE(list->ItemIndex(), 2);
    // The start makes the last row current, so moving up to row 1 shows that F2 takes the current
    // row and not simply the last one.
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->ItemIndex(), 1);

    QTest::keyClick(list, Qt::Key_F2);
    QVERIFY(edit->isVisible());
    QVERIFY(edit->hasFocus());
    QCOMPARE(edit->text(), QStringLiteral("b"));
    QCOMPARE(program->Edit1Tag, 1);
    // The editor lies over its row.
    QCOMPARE(list->viewport()->mapFrom(&program.Form(), edit->geometry().topLeft()).y(), list->ItemRect(1).Top + 5);
    // Space and F2 are text in the editor.
    QTest::keyClicks(edit, QStringLiteral("new b"));
    // The name stored below is "new b", not "bnew b": typing replaced the old name, and this F2
    // neither restarted the edit nor dropped the text.
    QTest::keyClick(edit, Qt::Key_F2);
    QTest::keyClick(edit, Qt::Key_Return);

    QCOMPARE(Stored(false), (QStringList { "a", "new b", "c" }));
    // Had the space in "new b" reached the list, a status here would have flipped.
    QCOMPARE(Stored(true), (QStringList { "1", "1", "1" }));
    QVERIFY(edit->isHidden());
    QVERIFY(list->hasFocus());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestKeyboard::spaceFlipsTheSelectedTasks()
{
    SeedTasks({ "a", "b", "c", "d" }, { "1", "0", "1", "1" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    list->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(list, Qt::Key_Home);
    // Shift extends the selection from row 0 down to row 2; d stays outside it and must keep its
    // status.
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(list->SelCount(), 3);
    // Created only after the seeding, the start and the selecting, so that the count below covers
    // nothing but what Space runs.
    TStatements statements;

    QTest::keyClick(list, Qt::Key_Space);

    // Each task flips from its own status, 1 0 1 becoming 0 1 0; the selection is not set to one
    // common value.
    QCOMPARE(Stored(true), (QStringList { "0", "1", "0", "1" }));
    QCOMPARE((*ClassesInfoList)[1].TotaLPages, 1);
    // One update for each selected task and no other statement, so the flip does not read the list
    // again.
    QCOMPARE(statements.Texts.size(), 3);
    for (const QString &text : statements.Texts) {
        QVERIFY2(text.startsWith(QStringLiteral("update tables set totalpages= '")), qPrintable(text));
    }
    // Once more: each goes back.
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(Stored(true), (QStringList { "1", "0", "1", "1" }));
    // The selection outlives the flip, which is why the second Space reached the same three tasks.
    QCOMPARE(list->SelCount(), 3);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestKeyboard::spaceWithNothingSelectedFlipsTheCurrentTask_data()
{
    QTest::addColumn<QString>("before");  // what the user did since the start
    QTest::addColumn<QStringList>("statuses");  // as stored after Space
    QTest::newRow("right after the start") << "" << QStringList { "1", "1", "0" };
    QTest::newRow("after a rename") << "rename" << QStringList { "1", "1", "0" };
    // The new task comes last and is the current one, so it alone turns 0 while c keeps its 1.
    QTest::newRow("after a new task") << "new" << QStringList { "1", "1", "1", "0" };
}

void TestKeyboard::spaceWithNothingSelectedFlipsTheCurrentTask()
{
    QFETCH(QString, before);
    QFETCH(QStringList, statuses);
    SeedTasks({ "a", "b", "c" }, { "1", "1", "1" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    TEdit *edit = program->ui->Edit1;
    list->setFocus(Qt::OtherFocusReason);
    if (before == "rename") {
        QTest::keyClick(list, Qt::Key_F2);
        QTest::keyClicks(edit, QStringLiteral("new c"));
        // Return must close the editor and give the focus back to the list, or the Space below
        // would be typed as text.
        QTest::keyClick(edit, Qt::Key_Return);
    } else if (before == "new") {
        QTest::keyClick(list, Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // With a selection left over, Space would act on that and the case of the current row would go
    // untested.
    QCOMPARE(list->SelCount(), 0);
    QVERIFY(list->hasFocus());

    QTest::keyClick(list, Qt::Key_Space);

    QCOMPARE(Stored(true), statuses);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestKeyboard::spaceOverAStatusChangedElsewhereIsTold()
{
    SeedTasks({ "a", "b" }, { "1", "1" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(program.Form(), 0, 100));
    // Space follows without a wait, while the window still holds status 1 for a. Had an idle check
    // brought in the 0 first, Space would rightly reopen the task.
    TPeer().Exec(QStringLiteral("UPDATE TABLES SET TOTALPAGES = '0' WHERE TABLENAME = 'a'"));

    QTest::keyClick(list, Qt::Key_Space);

    // Another program finished it first: it stays finished, and the user hears of it.
    QCOMPARE(m_boxes->Texts, QStringList { QStringLiteral("该任务已被另一个窗口修改，此次修改未保存。") });
    QCOMPARE(Stored(true), (QStringList { "0", "1" }));
    // The refused flip also brings the window's own copy in line with the file.
    QCOMPARE((*ClassesInfoList)[0].TotaLPages, 0);
}

// Page Down and Page Up move the current row by as much as keeps the row it left in view: the rows that fit in view,
// less one; at the ends of the list they stop at its first and last row.
void TestKeyboard::pageKeysKeepTheRowLeftInView()
{
    QStringList names;
    for (int i = 0; i < 100; ++i) {
        names << QStringLiteral("task %1").arg(i);
    }
    SeedTasks(names);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    list->setFocus(Qt::OtherFocusReason);
    // The division drops a row that is only partly in view: a height of 205 with rows of 20 gives
    // 10.
    const int wholeRowsInView = list->viewport()->height() / list->ItemHeight();
    // At least three whole rows make the step 2 or more, so a page key cannot be mistaken for an
    // arrow key.
    QVERIFY2(wholeRowsInView > 2, qPrintable(QString::number(wholeRowsInView)));
    const int step = wholeRowsInView - 1;
    // True only for a row seen whole, cut off neither at the top nor at the bottom.
    const auto inView = [list](int row) {
        const TRect rect = list->ItemRect(row);
        return rect.Top >= 0 && rect.Bottom <= list->viewport()->height();
    };

    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(list->ItemIndex(), 0);
    // The rows visited so far, the newest last. With 10 whole rows in view the step is 9 and the
    // list becomes 0, 9, 18, 27. Three full steps must fit in the 100 rows, which holds up to 34
    // rows in view.
    QList<int> rows { 0 };
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(list, Qt::Key_PageDown);
        rows << rows.last() + step;
        QCOMPARE(list->ItemIndex(), rows.last());
        QVERIFY2(inView(rows[rows.size() - 2]), "the row left went out of view");
        QVERIFY(inView(rows.last()));
    }
    QTest::keyClick(list, Qt::Key_PageUp);
    QCOMPARE(list->ItemIndex(), rows.last() - step);
    // The row just left by Page Up, 27 in that example, is still in view from row 18.
    QVERIFY(inView(rows.last()));

    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->ItemIndex(), 99);
    QTest::keyClick(list, Qt::Key_PageUp);
    QCOMPARE(list->ItemIndex(), 99 - step);
    QVERIFY(inView(99));
    QTest::keyClick(list, Qt::Key_PageDown);
    // The first Page Down lands exactly on row 99; this second one has nowhere to go and must stay
    // there.
    QTest::keyClick(list, Qt::Key_PageDown);
    QCOMPARE(list->ItemIndex(), 99);
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_PageUp);
    QCOMPARE(list->ItemIndex(), 0);
    QVERIFY(m_boxes->Texts.isEmpty());
}

QTEST_MAIN(TestKeyboard)
#include "tst_Keyboard.moc"
