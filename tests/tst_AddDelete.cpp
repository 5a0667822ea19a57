// Adding tasks (from the clipboard's text or with the default name), deleting the task under edit or the
// selected ones, the Delete key, and clearing the finished tasks.

#include "platform/Dialogs.h"
#include "platform/TaskText.h"
#include "store/Statements.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QTest>

namespace {

// Whether a Delete key press reached the widget, after the window's shortcut handling had its turn.
class TKeySeen : public QObject
{
public:
    // Watches from construction on, and Qt drops the filter by itself when this object is
    // destroyed.
    explicit TKeySeen(QWidget *widget) { widget->installEventFilter(this); }
    bool Seen = false;

protected:
    // Returns false in every case, so the widget still handles the key as it would without the
    // watcher.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The type is tested first because the cast is valid only for key events. The shortcut
        // override that precedes a press has another type and does not count.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
            Seen = true;
        }
        return false;
    }
};

// Used as a prefix to pick statements out of the recorded ones, so its spacing has to match the
// program's text exactly.
const QString InsertHead = QStringLiteral("insert into TABLES  ( TABLENAME ,pCLASS,IMAGEINDEX,LANGINDEX,TOTALPAGES)  "
                                          "values('");
const QString DeleteHead = QStringLiteral("DELETE FROM TABLES WHERE id in ( ");

// Tasks named by their status: "a1" is open, "b0" finished.
void SeedByStatus(const QStringList &names)
{
    QStringList statuses;
    for (const QString &name : names) {
        // The last character is the status, so "b0" gives "0"; names and statuses stay parallel by
        // index.
        statuses << name.right(1);
    }
    SeedTasks(names, statuses);
}

// Keys go where a user's would, to the focused widget; the form stands in when nothing has the
// focus.
QWidget *KeyTarget(TForm1 &form)
{
    QWidget *focus = QApplication::focusWidget();
    return focus ? focus : &form;
}

void PressCtrlN(TForm1 &form)
{
    QTest::keyClick(KeyTarget(form), Qt::Key_N, Qt::ControlModifier);
}

// x = 100 falls on the row's name, clear of the icons at its two ends, so the click selects the
// row and does nothing more.
void ClickRow(TForm1 &form, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mouseClick(form.ui->LstClasses->viewport(), Qt::LeftButton, modifiers, RowPoint(form, row, 100));
}

void DoubleClickRow(TForm1 &form, int row)
{
    QTest::mouseDClick(form.ui->LstClasses->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(form, row, 100));
}

void ClickButton(QToolButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

// Tests that seed tasks do so before they build the TProgram, which then starts on them. Results
// are checked twice: TPeer reads what the file stores, while ShownNames and the widgets tell what
// the window shows. TStatements is created just before the command under test, so that it holds
// the SQL of that command and not that of the start.
class TestAddDelete : public TFixture
{
    Q_OBJECT

private slots:
    void theClipboardTextIsTheNewName_data();
    void theClipboardTextIsTheNewName();
    void withoutTextTheNameIsTheDefaultOne_data();
    void withoutTextTheNameIsTheDefaultOne();
    void twoDefaultNamesInOneSecondStayTwoTasks();
    void theEditorOpensOnTheNewTask_data();
    void theEditorOpensOnTheNewTask();
    void aNewTaskStoresThePendingRenameFirst_data();
    void aNewTaskStoresThePendingRenameFirst();
    void theToolbarDeletesTheTaskUnderEdit_data();
    void theToolbarDeletesTheTaskUnderEdit();
    void theSelectedTasksGoInOneStatement_data();
    void theSelectedTasksGoInOneStatement();
    void theDeleteKey_data();
    void theDeleteKey();
    void clearFinished_data();
    void clearFinished();
    void clearingStoresThePendingRenameFirst();
    void aRefusedStatementChangesNothingElse_data();
    void aRefusedStatementChangesNothingElse();
};

void TestAddDelete::theClipboardTextIsTheNewName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("firstCaption");  // what the caption shows before the list reloads

    const QString message = TaskText::NameTooLongMessage;
    // The position counts from 1: 255 puts the quote at index 254, the last character that
    // survives the cut.
    const auto withQuoteAt = [](int position) {
        QString text(300, u'q');
        text[position - 1] = u'\'';
        return text;
    };
    const QString hostile = QStringLiteral("x'); DELETE FROM TABLES; --");
    const QString smile = QStringLiteral("\U0001F600");
    const QString rtl = QStringLiteral("שלום עולם ‏مرحبا بالعالم");
    // 254 letters and the quote make exactly 255, the longest name taken without a cut.
    QString exact255 = QString(254, u'e') + u'\'';

    QTest::newRow("it's keeps its one quote") << "it's"
                                              << "it's"
                                              << "it's";
    // The quote falls before the last kept character, on it, and just after it. Doubling quotes
    // before cutting would shorten the name, or leave half of a doubled pair at the end of the
    // literal.
    for (const int position : { 254, 255, 256 }) {
        const QString text = withQuoteAt(position);
        QTest::addRow("300 characters with a quote at %d are cut to 255", position)
            << text << text.left(255) << message;
    }
    QTest::newRow("255 characters ending in a quote are taken whole") << exact255 << exact255 << exact255;
    QTest::newRow("only blanks and line breaks stay as they are") << " \r\n\t \n  "
                                                                  << " \r\n\t \n  "
                                                                  << " \r\n\t \n  ";
    QTest::newRow("a text that tries to end the literal is only a name") << hostile << hostile << hostile;
    // Two characters but four UTF-16 units, all of which must come back from the file.
    QTest::newRow("characters outside the basic plane")
        << smile + QStringLiteral("\U0001D11E") << smile + QStringLiteral("\U0001D11E")
        << smile + QStringLiteral("\U0001D11E");
    // The emoji takes units 255 and 256, so a plain cut at 255 would keep half of it. The name
    // ends after the 254 letters instead.
    QTest::newRow("a character of two units at the limit is dropped whole")
        << QString(254, u'p') + smile + "more" << QString(254, u'p') << message;
    QTest::newRow("right-to-left text") << rtl << rtl << rtl;
}

void TestAddDelete::theClipboardTextIsTheNewName()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QString, firstCaption);
    SeedByStatus({ "a1", "b0" });
    TProgram program;
    const std::vector<TStoredTask> before = TPeer().Tasks();
    // Selecting a row enables the delete button, so finding it disabled after the insert shows
    // that the command did that.
    ClickRow(program.Form(), 0);
    QVERIFY(program->ui->btnDel->isEnabled());

    QGuiApplication::clipboard()->setText(text);
    QStringList captions;
    // Records each caption as it appears, because the message about a cut name is replaced as soon
    // as the list reloads.
    connect(&program.Form(), &QWidget::windowTitleChanged, &program.Form(), [&] { captions << program->Caption(); });
    TStatements statements;
    PressCtrlN(program.Form());

    // The literal holds the name after the cut with its quotes doubled, whatever the name holds.
    const QStringList inserts = statements.Starting(InsertHead);
    QCOMPARE(inserts.size(), 1);
    // Including the closing quote and comma pins down where the literal ends: for it's the
    // statement must go on with it''s',' and nothing in between.
    QVERIFY2(inserts[0].startsWith(InsertHead + Statements::QuoteDoubled(stored) + "','"), qPrintable(inserts[0]));

    const std::vector<TStoredTask> after = TPeer().Tasks();
    QCOMPARE(after.size(), before.size() + 1);
    // The tasks already there keep their name, status and id; the new one comes after them.
    for (size_t i = 0; i < before.size(); ++i) {
        QCOMPARE(after[i].TABLENAME, before[i].TABLENAME);
        QCOMPARE(after[i].TOTALPAGES, before[i].TOTALPAGES);
        QCOMPARE(after[i].id, before[i].id);
    }
    const TStoredTask &added = after.back();
    QCOMPARE(added.TABLENAME.toString(), stored);
    QCOMPARE(added.TOTALPAGES.toString(), QStringLiteral("1"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{12}$")).match(added.pCLASS.toString()).hasMatch());

    QVERIFY(!captions.isEmpty());
    QCOMPARE(captions.first(), firstCaption);
    QCOMPARE(program->Caption(), TaskText::RowText(stored));
    QVERIFY(!program->ui->btnDel->isEnabled());
    TEdit *edit = program->ui->Edit1;
    QVERIFY(edit->isVisible());
    // The two seeded tasks fill rows 0 and 1, so the new one is on row 2.
    QCOMPARE(program->Edit1Tag, 2);
    QCOMPARE(edit->text(), stored);
    // The whole name is selected, so the first key typed replaces it.
    QCOMPARE(edit->selectedText(), stored);
    // The clipboard keeps the full text even where the stored name was cut.
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestAddDelete::withoutTextTheNameIsTheDefaultOne_data()
{
    QTest::addColumn<bool>("image");
    QTest::newRow("a picture and no text") << true;
    QTest::newRow("nothing at all") << false;
}

void TestAddDelete::withoutTextTheNameIsTheDefaultOne()
{
    QFETCH(bool, image);
    SeedByStatus({ "a1" });
    TProgram program;
    if (image) {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QGuiApplication::clipboard()->setImage(picture);
        // Makes sure that the picture brings no text along; otherwise this row would test the
        // clipboard path.
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
    }
    QStringList captions;
    connect(&program.Form(), &QWidget::windowTitleChanged, &program.Form(), [&] { captions << program->Caption(); });
    // Taken on both sides of the click, so the time in the name can be checked against a range
    // without a fixed clock.
    const QDateTime earliest = QDateTime::currentDateTime();
    ClickButton(program->ui->ToolButton4);
    const QDateTime latest = QDateTime::currentDateTime();

    TPeer peer;
    const std::vector<TStoredTask> tasks = peer.Tasks();
    QCOMPARE(tasks.size(), size_t(2));
    const QString name = tasks[1].TABLENAME.toString();
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("^新任务(\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)$")).match(name);
    QVERIFY2(match.hasMatch(), qPrintable(name));
    QDateTime shown = QDateTime::fromString(match.captured(1), QStringLiteral("yy-MM-dd HH:mm:ss"));
    // Qt reads a two-digit year as 19xx, so 25 becomes 1925. For 2025 the integer division gives
    // 2025 / 100 * 100 - 1900 = 100 years to add.
    shown = shown.addYears(earliest.date().year() / 100 * 100 - 1900);
    // The name shows whole seconds, so it may lie up to 999 ms before the earliest time; the extra
    // second allows for that.
    QVERIFY2(shown >= earliest.addSecs(-1) && shown <= latest, qPrintable(shown.toString()));
    // The stamp may change between the two readings, so either one is accepted.
    QVERIFY(QStringList({ TimeStamps::TaskStamp(earliest), TimeStamps::TaskStamp(latest) })
                .contains(tasks[1].pCLASS.toString()));
    QCOMPARE(tasks[1].TOTALPAGES.toString(), QStringLiteral("1"));
    // Only the reload sets the caption on this path.
    QCOMPARE(captions, QStringList { name });
    QCOMPARE(program->ui->Edit1->text(), name);
}

// The names carry the time only to the second, so two quick presses give equal names and only the
// id tells the tasks apart. Waiting for the first 300 ms of a second leaves at least 700 ms for
// both presses.
void TestAddDelete::twoDefaultNamesInOneSecondStayTwoTasks()
{
    TProgram program;
    // Start early in a second, so that both tasks are made within it.
    QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime().msec() < 300, 2000);
    PressCtrlN(program.Form());
    PressCtrlN(program.Form());
    const std::vector<TStoredTask> tasks = TPeer().Tasks();
    // Without seeding the program starts with one task of its own; the two new ones follow it.
    QCOMPARE(tasks.size(), size_t(3));
    QCOMPARE(tasks[1].TABLENAME, tasks[2].TABLENAME);
    QVERIFY(tasks[1].id != tasks[2].id);
    QCOMPARE(ClassesInfoList->Count(), 3);
    QCOMPARE(program->Edit1Tag, 2);
}

void TestAddDelete::theEditorOpensOnTheNewTask_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("in creation order, on the last row")
        << int(lkByDate) << QStringList { "a1", "b0", "c1", "d0", "new" };
    QTest::newRow("open tasks first: among the open ones, not on the last row")
        << int(lkByFinished) << QStringList { "a1", "c1", "new", "b0", "d0" };
    QTest::newRow("finished tasks first: on the last row")
        << int(lkByUnDo) << QStringList { "b0", "d0", "a1", "c1", "new" };
}

void TestAddDelete::theEditorOpensOnTheNewTask()
{
    QFETCH(int, kind);
    QFETCH(QStringList, shown);
    SeedByStatus({ "a1", "b0", "c1", "d0" });
    TProgram program;
    program->ListAllToDo(static_cast<ListKind>(kind));
    PressCtrlN(program.Form());
    // The expected row is where "new" stands in the listing: 4, 2 and 4 for the three orders.
    const int row = shown.indexOf("new");
    TEdit *edit = program->ui->Edit1;
    QCOMPARE(program->Edit1Tag, row);
    QVERIFY(edit->hasFocus());
    // Rows are 28 pixels high and the editor sits 4 below the top of its row, so on row 2 its top
    // is 2 * 28 + 4 = 60.
    QCOMPARE(edit->geometry().top(), 28 * row + 4);
    // The editor must hold the name of the very task on its row, whatever default name or
    // clipboard text it was given.
    QCOMPARE(edit->text(), (*ClassesInfoList)[row].TABLENAME);
    QTest::keyClicks(edit, QStringLiteral("new"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(ShownNames(), shown);
    // The file stays in creation order; the kind of listing only changes what is shown.
    QCOMPARE(TPeer().Names(), (QStringList { "a1", "b0", "c1", "d0", "new" }));
    QCOMPARE(program->ui->LstClasses->ItemIndex(), row);
    program->ListAllToDo(lkByDate);
}

void TestAddDelete::aNewTaskStoresThePendingRenameFirst_data()
{
    QTest::addColumn<bool>("button");  // else Ctrl+N in the editor
    QTest::newRow("Ctrl+N in the editor") << false;
    QTest::newRow("the toolbar's new task button") << true;
}

void TestAddDelete::aNewTaskStoresThePendingRenameFirst()
{
    QFETCH(bool, button);
    SeedByStatus({ "a1", "b1" });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(edit, QStringLiteral("renamed"));
    // Set after the editor has opened, because opening it puts the edited task's name on the
    // clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    if (button) {
        ClickButton(program->ui->ToolButton4);
    } else {
        QCOMPARE(QApplication::focusWidget(), edit);
        PressCtrlN(program.Form());
    }
    // The rename typed so far is stored although Enter was never pressed, and the new task still
    // gets the clipboard's text.
    QCOMPARE(TPeer().Names(), (QStringList { "renamed", "b1", "pasted" }));
    QVERIFY(edit->hasFocus());
    QCOMPARE(program->Edit1Tag, 2);
    QCOMPARE(edit->text(), QStringLiteral("pasted"));
    QCOMPARE(edit->selectedText(), QStringLiteral("pasted"));
}

void TestAddDelete::theToolbarDeletesTheTaskUnderEdit_data()
{
    QTest::addColumn<bool>("reloaded");
    QTest::newRow("whatever rows are selected") << false;
    QTest::newRow("after a reload moved its row") << true;
}

void TestAddDelete::theToolbarDeletesTheTaskUnderEdit()
{
    QFETCH(bool, reloaded);
    SeedByStatus({ "a1", "b1", "c1", "d1" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    DoubleClickRow(program.Form(), 2);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("c renamed"));
    if (reloaded) {
        // Once a1 is gone the reload moves the edited task from row 2 to row 1, so a delete that
        // went by the remembered row would take d1.
        TPeer().Exec(QStringLiteral("DELETE FROM TABLES WHERE TABLENAME = 'a1'"));
        program->ListAllToDo(lkByDate);
    }
    // Selects the first and the last row, neither of which is under edit, so a delete that
    // followed the selection would take the wrong tasks.
    for (const int row : { 0, list->Count() - 1 }) {
        // Done through the selection model because a click on another row would close the editor.
        list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select);
    }
    // A disabled button ignores clicks, so it is enabled whatever the selection above did to it.
    program->ui->btnDel->setEnabled(true);
    TStatements statements;
    ClickButton(program->ui->btnDel);

    // The pending name is stored, then its task goes, alone.
    const QStringList deletes = statements.Starting(DeleteHead);
    // Only id 3 is named, the task under edit. Its stamp has to match as well, so that another
    // task which took over the id would be left alone; COALESCE lets a missing stamp compare as
    // empty text.
    QCOMPARE(deletes, QStringList { DeleteHead + "3 ) AND ( ( id = 3 AND COALESCE(pCLASS, '') = :_pCLASS0 ) )" });
    QVERIFY(!statements.Starting(QStringLiteral("update tables set TABLENAME=")).isEmpty());
    const QStringList remaining = reloaded ? QStringList { "b1", "d1" } : QStringList { "a1", "b1", "d1" };
    QCOMPARE(TPeer().Names(), remaining);
    QCOMPARE(ShownNames(), remaining);
    QVERIFY(program->ui->Edit1->isHidden());
    QVERIFY(!program->ui->btnDel->isEnabled());
    QCOMPARE(list->SelCount(), 0);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestAddDelete::theSelectedTasksGoInOneStatement_data()
{
    QTest::addColumn<bool>("button");  // else the Delete key
    QTest::addColumn<int>("modifiers");
    QTest::newRow("the Delete key") << false << int(Qt::NoModifier);
    QTest::newRow("the Delete key with Shift and Ctrl held") << false << int(Qt::ShiftModifier | Qt::ControlModifier);
    QTest::newRow("the toolbar's delete button") << true << int(Qt::NoModifier);
}

void TestAddDelete::theSelectedTasksGoInOneStatement()
{
    QFETCH(bool, button);
    QFETCH(int, modifiers);
    // The numbered tasks have ids 1 to 12, so rows 6 and 11 are the ids 7 and 12 in the expected
    // statement.
    SeedNumberedTasks(12);
    // Each task goes only with its own stamp, and these two have different ones.
    const std::vector<TStoredTask> seeded = TPeer().Tasks();
    QVERIFY(seeded[6].pCLASS != seeded[11].pCLASS);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    // Selected from the bottom up; the list is walked from the top.
    ClickRow(program.Form(), 11);
    // Ctrl adds the row to the selection; a plain click would replace it.
    ClickRow(program.Form(), 6, Qt::ControlModifier);
    QCOMPARE(list->SelCount(), 2);
    QVERIFY(program->ui->btnDel->isEnabled());
    TStatements statements;
    if (button) {
        ClickButton(program->ui->btnDel);
    } else {
        QCOMPARE(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
    }
    // The ids come in list order, 7 before 12, although 12 was clicked first, and the placeholders
    // count from 0 in that same order. One statement for both means that they go together or not
    // at all.
    QCOMPARE(statements.Starting(DeleteHead),
             QStringList { QStringLiteral("DELETE FROM TABLES WHERE id in ( 7,12 ) AND ( ( id = 7 AND "
                                          "COALESCE(pCLASS, '') = :_pCLASS0 ) OR ( id = 12 AND COALESCE(pCLASS, '') "
                                          "= :_pCLASS1 ) )") });
    QStringList remaining;
    // Stopping at 11 leaves out task 12 and the test below leaves out task 7.
    for (int i = 1; i <= 11; ++i) {
        if (i != 7) {
            remaining << QStringLiteral("task %1").arg(i);
        }
    }
    QCOMPARE(TPeer().Names(), remaining);
    QCOMPARE(ShownNames(), remaining);
    // Ten tasks remain, so the current row is the last one, 9. It is current without being
    // selected, which is why the button is disabled.
    QCOMPARE(list->ItemIndex(), 9);
    QCOMPARE(list->SelCount(), 0);
    QVERIFY(!program->ui->btnDel->isEnabled());
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestAddDelete::theDeleteKey_data()
{
    QTest::addColumn<int>("tasks");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<bool>("consumed");
    QTest::newRow("rows but none selected: consumed, and nothing goes") << 3 << false << true;
    QTest::newRow("an empty list: left to the list") << 0 << false << false;
    QTest::newRow("the editor open: it deletes a character") << 3 << true << false;
}

void TestAddDelete::theDeleteKey()
{
    QFETCH(int, tasks);
    QFETCH(bool, editing);
    QFETCH(bool, consumed);
    // Seeding zero tasks gives a list that stays empty, unlike not seeding at all, where the
    // program adds a task of its own.
    SeedNumberedTasks(tasks);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    TEdit *edit = program->ui->Edit1;
    if (editing) {
        DoubleClickRow(program.Form(), 1);
        // Home drops the selection and puts the caret first, so Delete takes just the "t" of "task
        // 2". With the whole name still selected it would empty the editor.
        QTest::keyClick(edit, Qt::Key_Home);
    } else {
        // Focus alone selects nothing, which gives the case of rows without a selected one.
        list->setFocus(Qt::OtherFocusReason);
    }
    QCOMPARE(list->SelCount(), editing ? 1 : 0);
    QWidget *focus = QApplication::focusWidget();
    QCOMPARE(focus, editing ? static_cast<QWidget *>(edit) : static_cast<QWidget *>(list));
    TKeySeen seen(focus);
    TStatements statements;
    QTest::keyClick(focus, Qt::Key_Delete);
    // The watcher sees the key only if the window did not take it first, so seen and consumed are
    // opposites.
    QCOMPARE(seen.Seen, !consumed);
    QVERIFY(statements.Texts.isEmpty());
    QCOMPARE(TPeer().Tasks().size(), size_t(tasks));
    if (editing) {
        QVERIFY(edit->isVisible());
        QCOMPARE(edit->text(), QStringLiteral("ask 2"));
    }
}

void TestAddDelete::clearFinished_data()
{
    QTest::addColumn<QStringList>("tasks");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QStringList>("remaining");
    QTest::newRow("OK removes exactly the finished tasks")
        << QStringList { "a1", "b0", "c1", "d0" } << int(Dialogs::IdOk) << true << QStringList { "a1", "c1" };
    QTest::newRow("Cancel removes nothing") << QStringList { "a1", "b0", "c1", "d0" } << int(Dialogs::IdCancel) << true
                                            << QStringList { "a1", "b0", "c1", "d0" };
    // No row matches, yet the statement runs and the list reloads, so two statements are expected
    // here as well.
    QTest::newRow("OK without finished tasks still runs and reloads")
        << QStringList { "a1", "c1" } << int(Dialogs::IdOk) << true << QStringList { "a1", "c1" };
    QTest::newRow("an empty list asks nothing") << QStringList {} << int(Dialogs::IdOk) << false << QStringList {};
}

void TestAddDelete::clearFinished()
{
    QFETCH(QStringList, tasks);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(QStringList, remaining);
    SeedByStatus(tasks);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    if (!tasks.isEmpty()) {
        ClickRow(program.Form(), 0);
        QVERIFY(program->ui->btnDel->isEnabled());
    }
    QList<Dialogs::TRequest> requests;
    // Answers in place of the message box and keeps the request for the checks below. It captures
    // locals by reference, so it has to be taken out again before they go.
    Dialogs::SetInterceptor([&](const Dialogs::TRequest &request) {
        requests << request;
        return static_cast<Dialogs::TAnswer>(answer);
    });
    TStatements statements;
    ClickButton(program->ui->btnClear);
    Dialogs::SetInterceptor(nullptr);

    QCOMPARE(requests.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(requests[0].text, QStringLiteral("确定要清空已完成的任务么?"));
        QCOMPARE(requests[0].caption, QStringLiteral("警告"));
        QCOMPARE(requests[0].icon, Dialogs::IconWarning);
        QCOMPARE(requests[0].buttons, Dialogs::ButtonsOkCancelDefaultCancel);
        QVERIFY(requests[0].topmost);
    }
    // OK alone is not enough: with an empty list no question is asked, so nothing is cleared even
    // though the row's answer is OK.
    const bool cleared = asked && answer == Dialogs::IdOk;
    QCOMPARE(statements.Texts.contains(Statements::ClearFinished), cleared);
    QCOMPARE(statements.Texts.size(), cleared ? 2 : 0);  // the clear, then the reload
    QCOMPARE(TPeer().Names(), remaining);
    QCOMPARE(ShownNames(), remaining);
    QVERIFY(list->hasFocus());
    if (cleared) {
        QVERIFY(!program->ui->btnDel->isEnabled());
        // The last remaining row becomes current: with a1 and c1 left that is row 1.
        QCOMPARE(list->ItemIndex(), remaining.size() - 1);
    }
}

void TestAddDelete::clearingStoresThePendingRenameFirst()
{
    SeedByStatus({ "a1", "b0" });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(edit, QStringLiteral("a renamed"));
    // Cancelling shows that the rename is stored before the question is asked and does not depend
    // on its answer.
    m_boxes->Answer = Dialogs::IdCancel;
    ClickButton(program->ui->btnClear);
    QCOMPARE(m_boxes->Texts, QStringList { QStringLiteral("确定要清空已完成的任务么?") });
    QVERIFY(edit->isHidden());
    QCOMPARE(TPeer().Names(), (QStringList { "a renamed", "b0" }));
}

void TestAddDelete::aRefusedStatementChangesNothingElse_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("refused");  // the kind of statement that the file refuses
    QTest::newRow("a new task from the clipboard") << "new"
                                                   << "INSERT";
    QTest::newRow("a delete of the selected task") << "delete"
                                                   << "DELETE";
    QTest::newRow("clearing the finished tasks") << "clear"
                                                 << "DELETE";
}

void TestAddDelete::aRefusedStatementChangesNothingElse()
{
    QFETCH(QString, command);
    QFETCH(QString, refused);
    SeedByStatus({ "a1", "b0", "c1" });
    TProgram program;
    // Row 1 is b0, which is both selected and finished, so the delete and the clear each have a
    // row to remove. SQLite fires such a trigger per row, and with nothing to remove there would
    // be no refusal.
    ClickRow(program.Form(), 1);
    // ABORT undoes the statement and hands its text back as the error, which is how "refused" can
    // turn up in the message box. The trigger is added once the program is running, so its start
    // is not affected.
    TPeer().Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON TABLES BEGIN SELECT RAISE(ABORT, 'refused'); END")
                     .arg(refused));
    // Longer than 255 so that the command shows the message about the cut; that caption then tells
    // whether a reload replaced it.
    QGuiApplication::clipboard()->setText(QString(300, u'p'));
    if (command == "new") {
        PressCtrlN(program.Form());
        // The caption keeps what the command showed before the insert, and no editor opens.
        QCOMPARE(program->Caption(), TaskText::NameTooLongMessage);
        QVERIFY(program->ui->Edit1->isHidden());
    } else if (command == "delete") {
        ClickButton(program->ui->btnDel);
    } else {
        ClickButton(program->ui->btnClear);
    }
    // Clearing asks first; then the failure is shown.
    QCOMPARE(m_boxes->Texts.size(), command == "clear" ? 2 : 1);
    QVERIFY2(m_boxes->Texts.last().contains("refused"), qPrintable(m_boxes->Texts.last()));
    QCOMPARE(TPeer().Names(), (QStringList { "a1", "b0", "c1" }));
    // No reload: the selection and the delete button stay as they were.
    QCOMPARE(ShownNames(), (QStringList { "a1", "b0", "c1" }));
    QVERIFY(program->ui->LstClasses->Selected(1));
    QVERIFY(program->ui->btnDel->isEnabled());
}

QTEST_MAIN(TestAddDelete)
#include "tst_AddDelete.moc"
