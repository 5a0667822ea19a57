// Copying names to the clipboard, the order buttons and pinning the window above the others.

#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QItemSelectionModel>
#include <QTest>
#include <QToolButton>

namespace {

// TFixture receives this text, and two tests expect to find it again after a Ctrl+C or a copy that
// must not write. It differs from the empty string, so an untouched clipboard can be told from one
// overwritten with empty text.
const QString Before = QStringLiteral("the clipboard before");
const QString CopiedMessage = QStringLiteral("所有任务名都已拷到剪贴板里了");
// At 67 units this is longer than a row text can be, so a copy taken from the shortened row
// instead of the full name fails the comparison.
const QString LongName = QStringLiteral("a task name that runs well past the thirty-five units of a row text");

// Reads through a TPeer of its own on each call, so the result is what is stored and not what the
// form shows or the editor holds.
QStringList StoredNames()
{
    TPeer peer;
    return peer.Names();
}

QString Clipboard()
{
    return QGuiApplication::clipboard()->text();
}

// Ctrl+C as the window system delivers it: shortcuts are offered first, then the control with the focus gets it.
void PressCtrlC(TForm1 &form)
{
    QVERIFY(form.isActiveWindow());
    // The key goes to the window, not to a control, so the caller must already have the focus
    // where it wants the key: on the list, or on Edit1 after OpenEditor.
    QTest::keyClick(form.windowHandle(), Qt::Key_C, Qt::ControlModifier);
}

// The 100 keeps the click on the name. A press near the left edge of a row, such as at 5, changes
// the task's status instead of just selecting it.
void Press(TForm1 &form, int row, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mouseClick(form.ui->LstClasses->viewport(), Qt::LeftButton, modifiers, RowPoint(form, row, 100));
}

// Opens the in-place editor on a row with a double click, as the user does.
void OpenEditor(TForm1 &form, int row)
{
    QWidget *viewport = form.ui->LstClasses->viewport();
    const QPoint pos = RowPoint(form, row, 100);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pos);
    // A failed QVERIFY leaves only this helper. The calling test is marked as failed but runs on
    // with its next line.
    QVERIFY(form.ui->Edit1->isVisible());
    QVERIFY(form.ui->Edit1->hasFocus());
}

// Looks the button up by object name, so that a data row can choose it with a string. The name
// must belong to a tool button of the form, as findChild gives null otherwise.
QToolButton *Button(TForm1 &form, const QString &name)
{
    return form.findChild<QToolButton *>(name);
}

}  // namespace

// Each test seeds its tasks before it makes the TProgram, because the program reads them as it
// starts. It then clicks and types, and compares the clipboard, the rows, the stored names or the
// message boxes that m_boxes collected.
class TestCommands : public TFixture
{
    Q_OBJECT

public:
    TestCommands()
        : TFixture(Before)
    { }

private slots:
    void ctrlCInTheEditorCopiesItsSelection_data();
    void ctrlCInTheEditorCopiesItsSelection();
    void ctrlCCopiesTheSelectedNames_data();
    void ctrlCCopiesTheSelectedNames();
    void copyAllGivesCreationOrderAndTouchesNothing_data();
    void copyAllGivesCreationOrderAndTouchesNothing();
    void aFailedCopyAllLeavesTheClipboard();
    void theOrderButtons_data();
    void theOrderButtons();
    void thePinToggles();
};

void TestCommands::ctrlCInTheEditorCopiesItsSelection_data()
{
    QTest::addColumn<int>("selectedLength");
    QTest::addColumn<QString>("copied");
    // Ctrl+C with nothing selected in the editor still writes: the clipboard ends up empty and
    // does not keep its earlier text.
    QTest::newRow("nothing selected in it: empty text") << 0 << "";
    QTest::newRow("part of the name selected: that part") << 4 << "seco";
}

void TestCommands::ctrlCInTheEditorCopiesItsSelection()
{
    QFETCH(int, selectedLength);
    QFETCH(QString, copied);
    SeedTasks({ "first", "second" });
    TProgram program;
    Press(program.Form(), 0);
    OpenEditor(program.Form(), 1);
    QGuiApplication::clipboard()->setText(Before);
    // Home drops any selection and puts the cursor before the first letter. Each Shift+Right then
    // adds one letter, so four of them on "second" select "seco".
    QTest::keyClick(program->ui->Edit1, Qt::Key_Home);
    for (int i = 0; i < selectedLength; ++i) {
        QTest::keyClick(program->ui->Edit1, Qt::Key_Right, Qt::ShiftModifier);
    }

    PressCtrlC(program.Form());

    QCOMPARE(Clipboard(), copied);
    // The editor stays open and keeps the focus; the selected rows are not copied.
    QVERIFY(program->ui->Edit1->hasFocus());
    QCOMPARE(program->ui->Edit1->text(), QStringLiteral("second"));
    QCOMPARE(StoredNames(), (QStringList { "first", "second" }));
}

void TestCommands::ctrlCCopiesTheSelectedNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("pressed");  // the first plainly, the others with Ctrl
    QTest::addColumn<QString>("copied");
    // An empty list and a list without a selection differ: the first leaves the clipboard alone,
    // the second overwrites it with empty text.
    QTest::newRow("an empty list leaves the clipboard as it was") << QStringList {} << QList<int> {} << Before;
    QTest::newRow("rows but none selected: empty text") << QStringList { "a", "b" } << QList<int> {} << "";
    QTest::newRow("one row: its name and CR LF") << QStringList { "a", "b" } << QList<int> { 1 } << "b\r\n";
    // Row 2 is pressed before row 0, yet the long name comes first: the copy follows the list, not
    // the order of the presses. Row 1 lies between them and stays out.
    QTest::newRow("a long name whole, the rows from first to last")
        << QStringList { LongName, "b", "c" } << QList<int> { 2, 0 } << LongName + "\r\nc\r\n";
}

void TestCommands::ctrlCCopiesTheSelectedNames()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, pressed);
    QFETCH(QString, copied);
    SeedTasks(names);
    TProgram program;
    for (int i = 0; i < pressed.size(); ++i) {
        // The plain press starts the selection with one row; the Ctrl presses add to it without
        // clearing it.
        Press(program.Form(), pressed[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    }
    QCOMPARE(program->ui->LstClasses->SelCount(), pressed.size());

    PressCtrlC(program.Form());

    QCOMPARE(Clipboard(), copied);
    QVERIFY(program->ui->LstClasses->hasFocus());
    QCOMPARE(program->ui->LstClasses->SelCount(), pressed.size());
    // Unlike copying all names, copying the selected ones shows no message.
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestCommands::copyAllGivesCreationOrderAndTouchesNothing_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("copied");
    QTest::newRow("no tasks: empty text, and still the message") << QStringList {} << "";
    QTest::newRow("open and finished tasks in creation order")
        << QStringList { "a", "b", LongName, "d" } << "a\r\nb\r\n" + LongName + "\r\nd\r\n";
}

void TestCommands::copyAllGivesCreationOrderAndTouchesNothing()
{
    QFETCH(QStringList, names);
    QFETCH(QString, copied);
    SeedTasks(names, { "1", "0", "1", "0" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    // Makes the shown order b, d, a, LongName differ from the creation order. Without this,
    // copying the rows as shown would pass too.
    program->ui->ToolButton1->click();  // finished tasks first
    const QStringList shown = ShownNames();
    if (!names.isEmpty()) {
        QCOMPARE(shown, (QStringList { "b", "d", "a", LongName }));
        // Row 2 is "a" in this order. Its unsaved "pending" must appear neither in the copied text
        // nor among the stored names.
        OpenEditor(program.Form(), 2);
        QTest::keyClicks(program->ui->Edit1, QStringLiteral("pending"));
    }
    // Taken before the click for comparison: a reload would leave no row selected, so an unchanged
    // selection also shows that the list was not reloaded.
    const QList<QModelIndex> selected = list->selectionModel()->selectedRows();
    const bool editing = program->ui->Edit1->isVisible();

    QTest::mouseClick(program->ui->btn1, Qt::LeftButton);

    QCOMPARE(Clipboard(), copied);
    QCOMPARE(m_boxes->Texts, QStringList { CopiedMessage });
    // The list, its order, the selection and an open edit stay as they were.
    QCOMPARE(ShownNames(), shown);
    QCOMPARE(CurrentListKind, lkByUnDo);
    QCOMPARE(list->selectionModel()->selectedRows(), selected);
    QCOMPARE(program->ui->Edit1->isVisible(), editing);
    if (editing) {
        QCOMPARE(program->ui->Edit1->text(), QStringLiteral("pending"));
    }
    QCOMPARE(StoredNames(), names);
    // CurrentListKind is not part of the form, so the order is set back to creation order for the
    // tests that follow.
    program->ListAllToDo(lkByDate);
}

void TestCommands::aFailedCopyAllLeavesTheClipboard()
{
    SeedTasks({ "a", "b" });
    TProgram program;
    {
        // The table is renamed only after the program has started, so the start succeeds and the
        // copy's own read is what fails.
        TPeer peer;
        peer.Exec(QStringLiteral("ALTER TABLE TABLES RENAME TO KEPT"));
    }

    program->ui->btn1->click();

    QCOMPARE(Clipboard(), Before);
    // Exactly one box, the engine's error: the message that all names were copied must not appear
    // as well.
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("no such table")), qPrintable(m_boxes->Texts[0]));
}

void TestCommands::theOrderButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("hint");
    // The kinds read against their effect: lkByFinished puts the open tasks first, lkByUnDo the
    // finished ones.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("order");
    // An added task is open and the newest, so it goes to the end of the open group: after "c" but
    // before "b" when open tasks come first, and last in the other two orders.
    QTest::addColumn<QStringList>("orderAfterAdd");
    // a and c are open, b and d finished; the name of a is being edited when the button is clicked.
    QTest::newRow("open tasks first") << "ToolButton3"
                                      << "未完成项" << int(lkByFinished) << QStringList { "A!", "c", "b", "d" }
                                      << QStringList { "A!", "c", "new", "b", "d" };
    QTest::newRow("finished tasks first") << "ToolButton1"
                                          << "已完成项" << int(lkByUnDo) << QStringList { "b", "d", "A!", "c" }
                                          << QStringList { "b", "d", "A!", "c", "new" };
    QTest::newRow("creation order") << "ToolButton6"
                                    << "按时间排序" << int(lkByDate) << QStringList { "A!", "b", "c", "d" }
                                    << QStringList { "A!", "b", "c", "d", "new" };
}

void TestCommands::theOrderButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, hint);
    QFETCH(int, kind);
    QFETCH(QStringList, order);
    QFETCH(QStringList, orderAfterAdd);
    SeedTasks({ "a", "b", "c", "d" }, { "1", "0", "1", "0" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    QToolButton *orderButton = Button(program.Form(), button);
    QCOMPARE(orderButton->toolTip(), hint);
    OpenEditor(program.Form(), 0);
    // The typed text replaces the old name instead of extending it, so "a" becomes "A!".
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("A!"));
    QVERIFY(program->ui->btnDel->isEnabled());

    // The open edit is stored first; the reload leaves no row selected, but the delete button as it was.
    QTest::mouseClick(orderButton, Qt::LeftButton);
    QCOMPARE(StoredNames(), (QStringList { "A!", "b", "c", "d" }));
    QVERIFY(program->ui->Edit1->isHidden());
    QCOMPARE(int(CurrentListKind), kind);
    QCOMPARE(ShownNames(), order);
    QCOMPARE(list->SelCount(), 0);
    QVERIFY(program->ui->btnDel->isEnabled());

    // A second click on the same button must reload in the same order, not reverse it.
    QTest::mouseClick(orderButton, Qt::LeftButton);
    QCOMPARE(ShownNames(), order);
    // The caption takes the name of the last row listed: "c" with finished tasks first, "d" in the
    // other two orders.
    QCOMPARE(program->Caption(), order.last());
    QVERIFY(program->ui->btnDel->isEnabled());

    // With nothing selected the delete button deletes nothing.
    QTest::mouseClick(program->ui->btnDel, Qt::LeftButton);
    QCOMPARE(StoredNames().size(), 4);

    // A later add reloads in the same order.
    QGuiApplication::clipboard()->setText(QStringLiteral("new"));
    // This button adds a task named after the clipboard text.
    QTest::mouseClick(program->ui->ToolButton4, Qt::LeftButton);
    QCOMPARE(ShownNames(), orderAfterAdd);
    QCOMPARE(int(CurrentListKind), kind);
    QVERIFY(m_boxes->Texts.isEmpty());
    program->ListAllToDo(lkByDate);
}

void TestCommands::thePinToggles()
{
    SeedTasks({ "a", "b" });
    TProgram program;
    QToolButton *pin = program->ui->ToolButton9;
    // Changing the flags of a shown Qt window hides it until it is shown again, so position,
    // visibility and activation are all checked after each click.
    const QPoint place = program->pos();
    QCOMPARE(program->ToolButton9Tag, 0);
    QCOMPARE(pin->property("imageIndex").toInt(), 5);
    QVERIFY(!(program->windowFlags() & Qt::WindowStaysOnTopHint));
    // A name half typed: the toolbar takes no focus, so the typing goes on after the click.
    OpenEditor(program.Form(), 0);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("typ"));

    for (const int tag : { 1, 0, 1 }) {
        QTest::mouseClick(pin, Qt::LeftButton);
        // Runs the event loop, so that pending window and focus events are handled before the
        // checks.
        QTest::qWait(20);
        QCOMPARE(program->ToolButton9Tag, tag);
        QCOMPARE(pin->property("imageIndex").toInt(), tag == 1 ? 6 : 5);
        QCOMPARE(bool(program->windowFlags() & Qt::WindowStaysOnTopHint), tag == 1);
        // The widget's flags and those of its native window are separate values; both must follow
        // the button.
        QCOMPARE(bool(program->windowHandle()->flags() & Qt::WindowStaysOnTopHint), tag == 1);
        QCOMPARE(pin->toolTip(), QStringLiteral("置顶窗口"));
        // The window stays where it was, shown and active, and the editor keeps the focus and its text.
        QVERIFY(program->isVisible());
        QVERIFY(program->isActiveWindow());
        QCOMPARE(program->pos(), place);
        QVERIFY(program->ui->Edit1->hasFocus());
        // A selection here would make the next key replace the text: "ed" would then be stored
        // instead of "typed".
        QVERIFY(!program->ui->Edit1->hasSelectedText());
    }
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("ed"));
    QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
    QCOMPARE(StoredNames(), (QStringList { "typed", "b" }));
}

QTEST_MAIN(TestCommands)
#include "tst_Commands.moc"
