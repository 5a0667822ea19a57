// Presses on the task list's rows and on the placeholder: the zones of a row, the order in which the list and the
// program see a press, double clicks, and what a failed write leaves behind.

#include "platform/TaskText.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>

namespace {

// The length matters: the row text cuts this name short, so a caption with the whole name (after a
// left press) can be told from one with TaskText::RowText of it (after a right press).
const QString LongName = QStringLiteral("a name that is longer than the thirty-five units of a row text");

// Catches every address the program hands to the desktop, so that no browser is started.
class TUrlCatcher : public QObject
{
    Q_OBJECT

public:
    // QDesktopServices finds the slot by the name given as a string, so Open has to stay an
    // invokable slot that takes a QUrl; the compiler will not notice a rename.
    TUrlCatcher()
    {
        for (const QString &scheme : Schemes()) {
            QDesktopServices::setUrlHandler(scheme, this, "Open");
        }
    }
    // The handlers are registered for the whole process, not for one program, so they go when the
    // catcher goes. anAddressThatCannotBeOpenedSaysSo uses this: it destroys the catcher early to
    // get the platform's own answer.
    ~TUrlCatcher() override
    {
        for (const QString &scheme : Schemes()) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }
    // Addresses are kept in order of arrival with repeats included, so the size shows how often
    // something was opened, not just that it was.
    QList<QUrl> Opened;

public slots:
    void Open(const QUrl &url) { Opened << url; }

private:
    // One list serves both constructor and destructor, so exactly the schemes that were taken over
    // are given back. It goes beyond web schemes so that an ftp address opened by mistake would
    // land in Opened instead of starting a program.
    static QStringList Schemes() { return { "http", "https", "ftp", "file", "mailto" }; }
};

// Reads the statuses back through a peer instead of from ClassesInfoList, so a test can compare
// what was stored with what the program holds in memory.
QStringList StoredStatuses()
{
    TPeer peer;
    QStringList statuses;
    for (const TStoredTask &task : peer.Tasks()) {
        statuses << task.TOTALPAGES.toString();
    }
    return statuses;
}

QStringList StoredNames()
{
    TPeer peer;
    return peer.Names();
}

// Rows come out in ascending order whatever order they were selected in, so the result can be
// compared with a literal list. This is the selection only; the current row is ItemIndex, and
// several tests need the two to differ.
QList<int> SelectedRows(TListBox *list)
{
    QList<int> rows;
    for (int i = 0; i < list->Count(); ++i) {
        if (list->Selected(i)) {
            rows << i;
        }
    }
    return rows;
}

// An item view receives its mouse events on its viewport, and the points from RowPoint are used in
// the viewport's coordinates, so presses go there and not to the list itself.
QWidget *Viewport(TForm1 &form)
{
    return form.ui->LstClasses->viewport();
}

// Sends a press and a release straight to the viewport. Two calls at the same spot therefore stay
// two plain presses; a real double click needs DoubleClick below.
void Press(TForm1 &form, int row, int x, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mouseClick(Viewport(form), button, modifiers, RowPoint(form, row, x));
}

// Two presses close together, through the window as the window system delivers them: the second press reaches
// whatever lies under the pointer by then as a double click.
void DoubleClick(QWidget *widget, QPoint pos)
{
    QWidget *window = widget->window();
    // The position is mapped once, before the first press. If that press reloads the list or moves
    // the placeholder, the pointer stays where it was and the second press meets whatever has
    // moved under it.
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, pos));
}

// Opens the in-place editor on a row the way the user does, and types a new name into it.
void EditRow(TForm1 &form, int row, const QString &typed)
{
    // x = 100 lies in the name zone, so the double click neither toggles nor deletes. On a row
    // that holds a web address it would also open the address.
    DoubleClick(Viewport(form), RowPoint(form, row, 100));
    QVERIFY(form.ui->Edit1->isVisible());
    QVERIFY(form.ui->Edit1->hasFocus());
    QTest::keyClicks(form.ui->Edit1, typed);
    // Equality, not just containment, shows that typing replaced the old name. The editor is left
    // open with the name still unsaved, which is the state the callers need. A check that fails in
    // here returns from this helper only, and the calling test carries on.
    QCOMPARE(form.ui->Edit1->text(), typed);
}

}  // namespace

// Tests seed the storage first and start TProgram afterwards, so that the program comes up with
// the seeded rows. They then press and compare up to three views of the outcome: the stored tasks,
// ClassesInfoList in memory and the widgets. Message boxes are collected in m_boxes, and an empty
// list there means that the program raised no complaint.
class TestPointer : public TFixture
{
    Q_OBJECT

private slots:
    void theZonesOfARow_data();
    void theZonesOfARow();
    void twoPressesOnTheStatusIconRestoreItInPlace();
    void aDoubleClickOnTheStatusIconTogglesTwiceAndOpensTheEditor();
    void aWebAddressIsHandedOnTrimmed_data();
    void aWebAddressIsHandedOnTrimmed();
    void aDoubleClickOnALinkOpensItOnce();
    void aPressWithCtrlOrShiftOnlySelects_data();
    void aPressWithCtrlOrShiftOnlySelects();
    void anAddressThatCannotBeOpenedSaysSo_data();
    void anAddressThatCannotBeOpenedSaysSo();
    void aPressInTheDeleteZoneKeepsTheOrder();
    void aDoubleClickInTheDeleteZoneDeletesOneTask_data();
    void aDoubleClickInTheDeleteZoneDeletesOneTask();
    void aDoubleClickMustBeginWhereItEnds_data();
    void aDoubleClickMustBeginWhereItEnds();
    void aFailedStatusUpdateLeavesTheRowAsStored();
    void theListHandlesALeftPressFirst_data();
    void theListHandlesALeftPressFirst();
    void aRightPressOnARowKeepsFocusSelectionAndEditor();
    void aPressBelowTheLastRowCommitsTheRename_data();
    void aPressBelowTheLastRowCommitsTheRename();
    void aMiddlePressChangesOnlyTheDeleteButton_data();
    void aMiddlePressChangesOnlyTheDeleteButton();
    void aLeftPressOnThePlaceholderCommitsAndDeselects();
    void aRightPressOnThePlaceholderDeselectsOnly();
    void aDoubleClickOnThePlaceholderAddsOneTaskAndKeepsTheEditor();

private:
    void SetUp() override;
    void TearDown() override;

    // May be null during a test: anAddressThatCannotBeOpenedSaysSo drops it to leave the schemes
    // without a handler, so code after that point has to check it.
    std::unique_ptr<TUrlCatcher> m_urls;
};

void TestPointer::SetUp()
{
    m_urls = std::make_unique<TUrlCatcher>();
}

void TestPointer::TearDown()
{
    m_urls.reset();
}

// The cases sit in pairs on both sides of each border. On a 360-pixel row the status zone is 0 to
// 25, the name 26 to 339 and the delete zone the last 20 pixels, 340 to 359.
void TestPointer::theZonesOfARow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("x");
    QTest::addColumn<QString>("effect");
    // W is the picture width, 16.
    QTest::newRow("x = 0 toggles the status") << 3 << 0 << "toggle";
    QTest::newRow("x = W + 9 toggles the status") << 3 << 25 << "toggle";
    QTest::newRow("x = W + 10 is the name") << 3 << 26 << "name";
    QTest::newRow("x = 339 is the name") << 3 << 339 << "name";
    QTest::newRow("x = 340 deletes") << 3 << 340 << "delete";
    QTest::newRow("the right edge deletes") << 3 << 359 << "delete";
    // From 16 rows a scroll bar makes the rows narrower: their delete icon is painted 17 pixels left of their end,
    // and its zone goes with it. A negative x counts back from the end of the row.
    QTest::newRow("under a scroll bar 21 pixels before the end is the name") << 20 << -21 << "name";
    QTest::newRow("under a scroll bar 20 pixels before the end deletes") << 20 << -20 << "delete";
    // The icon starts 17 pixels before the end of the row and is 16 wide, so its centre is at -17
    // + 8 = -9.
    QTest::newRow("under a scroll bar the icon's centre deletes") << 20 << -9 << "delete";
    QTest::newRow("under a scroll bar the last pixel deletes") << 20 << -1 << "delete";
}

void TestPointer::theZonesOfARow()
{
    QFETCH(int, rows);
    QFETCH(int, x);
    QFETCH(QString, effect);
    // The pressed row is the one before the last, in view also when the list scrolls.
    QStringList names { QStringLiteral("first") };
    // With 3 rows the loop does not run and the names are first, LongName, last, with row 1
    // pressed. With 20 rows it adds "task 2" to "task 18", and row 18 is pressed.
    for (int i = 2; i < rows - 1; ++i) {
        names << QStringLiteral("task %1").arg(i);
    }
    names << LongName << QStringLiteral("last");
    const int pressed = rows - 2;
    SeedTasks(names);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    // These two checks guard the premise of the cases: only with the scroll bar showing are the
    // rows narrower than 360, and only then does a zone measured from the end differ from one at
    // fixed positions.
    QCOMPARE(list->verticalScrollBar()->isVisible(), rows > 15);
    const int rowEnd = list->viewport()->width();
    QCOMPARE(rowEnd<360, rows> 15);

    // A negative x is turned into a real position here: -20 becomes rowEnd - 20, the first pixel
    // of the delete zone.
    Press(program.Form(), pressed, x < 0 ? rowEnd + x : x);

    QVERIFY(m_boxes->Texts.isEmpty());
    QVERIFY(m_urls->Opened.isEmpty());
    // Tasks seeded without statuses count as open, "1". Only the toggle case changes one entry;
    // the name case expects the list untouched.
    QStringList statuses(names.size(), QStringLiteral("1"));
    if (effect == "delete") {
        names.removeAt(pressed);
        QCOMPARE(StoredNames(), names);
        QCOMPARE(list->Count(), names.size());
        // After a deletion the caption names the last row although nothing is selected, which is
        // why the delete button has to be off as well. The checks further down index the pressed
        // row, which is gone, hence the early return.
        QCOMPARE(program->Caption(), QStringLiteral("last"));
        QCOMPARE(list->SelCount(), 0);
        QVERIFY(!program->ui->btnDel->isEnabled());
        return;
    }
    if (effect == "toggle") {
        statuses[pressed] = QStringLiteral("0");
    }
    QCOMPARE(StoredNames(), names);
    QCOMPARE(StoredStatuses(), statuses);
    QCOMPARE((*ClassesInfoList)[pressed].TotaLPages, statuses[pressed].toInt());
    // A left press shows the whole name, not the row text.
    QCOMPARE(program->Caption(), LongName);
    // Toggling and pressing the name share this result: the pressed row becomes the current one
    // and the only one selected.
    QCOMPARE(list->ItemIndex(), pressed);
    QCOMPARE(SelectedRows(list), QList<int> { pressed });
    QVERIFY(program->ui->btnDel->isEnabled());
}

void TestPointer::twoPressesOnTheStatusIconRestoreItInPlace()
{
    SeedTasks({ "open", "done", "other" }, { "1", "0", "1" });
    TProgram program;
    // Open tasks first: a toggled task keeps its row until the next reload.
    program->ui->ToolButton3->click();
    // Open first turns open, done, other into open, other, done. Row 1 is therefore the task with
    // id 3, the id expected in the statements below.
    QCOMPARE((*ClassesInfoList)[1].TABLENAME, QStringLiteral("other"));
    QStringList statements;
    DataModule5->ADOQuery1.SetTrace([&](const QString &sql) { statements << sql; });

    Press(program.Form(), 1, 8);
    // Stored statuses are not in the order of the list: "other" is third here but still row 1 on
    // the screen. It stays in row 1 although it is now finished and a new sort could move it.
    QCOMPARE(StoredStatuses(), (QStringList { "1", "0", "0" }));
    QCOMPARE((*ClassesInfoList)[1].TABLENAME, QStringLiteral("other"));
    QCOMPARE((*ClassesInfoList)[1].TotaLPages, 0);

    Press(program.Form(), 1, 8);
    QCOMPARE(StoredStatuses(), (QStringList { "1", "0", "1" }));
    QCOMPARE((*ClassesInfoList)[1].TABLENAME, QStringLiteral("other"));
    QCOMPARE((*ClassesInfoList)[1].TotaLPages, 1);

    // The trace writes to the local list by reference, and that list is destroyed before the
    // program is. It has to be taken off before the test ends, or a later query would write to a
    // dead object.
    DataModule5->ADOQuery1.SetTrace(nullptr);
    // The exact list also proves that nothing else went through this query, such as a reload
    // between the presses. The WHERE clause matches a task only while its stored status equals the
    // bound one, with a null status counting as '0'.
    QCOMPARE(statements,
             (QStringList {
                 "update tables set totalpages= '0' WHERE id = 3 AND COALESCE(totalpages, '0') = :_SHOWNSTATUS AND "
                 "COALESCE(pCLASS, '') = :_pCLASS0",
                 "update tables set totalpages= '1' WHERE id = 3 AND COALESCE(totalpages, '0') = :_SHOWNSTATUS AND "
                 "COALESCE(pCLASS, '') = :_pCLASS0" }));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestPointer::aDoubleClickOnTheStatusIconTogglesTwiceAndOpensTheEditor()
{
    // The pressed row starts as finished, so the first press has to write '1' and the second '0',
    // after which it is back where it began.
    SeedTasks({ "first", "second" }, { "1", "0" });
    TProgram program;
    QStringList statements;
    DataModule5->ADOQuery1.SetTrace([&](const QString &sql) { statements << sql; });

    DoubleClick(Viewport(program.Form()), RowPoint(program.Form(), 1, 8));

    DataModule5->ADOQuery1.SetTrace(nullptr);
    QCOMPARE(statements,
             (QStringList {
                 "update tables set totalpages= '1' WHERE id = 2 AND COALESCE(totalpages, '0') = :_SHOWNSTATUS AND "
                 "COALESCE(pCLASS, '') = :_pCLASS0",
                 "update tables set totalpages= '0' WHERE id = 2 AND COALESCE(totalpages, '0') = :_SHOWNSTATUS AND "
                 "COALESCE(pCLASS, '') = :_pCLASS0" }));
    QCOMPARE(StoredStatuses(), (QStringList { "1", "0" }));
    QCOMPARE((*ClassesInfoList)[1].TotaLPages, 0);
    QVERIFY(program->ui->Edit1->isVisible());
    // Edit1Tag holds the row being edited, here row 1.
    QCOMPARE(program->Edit1Tag, 1);
    QCOMPARE(program->ui->Edit1->text(), QStringLiteral("second"));
    // Opening the editor puts the name on the clipboard. Other tests rely on this: they place
    // "kept" there first and take its survival as proof that no editor was opened.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
}

void TestPointer::aWebAddressIsHandedOnTrimmed_data()
{
    QTest::addColumn<QString>("name");
    // The address as the desktop receives it, encoded as it goes to the browser; empty: nothing is opened.
    QTest::addColumn<QString>("opened");
    QTest::newRow("www. gets http:// and leaves the note behind")
        << QString::fromUtf8("www.example.com 明天看") << "http://www.example.com";
    QTest::newRow("https with a note after a blank")
        << QString::fromUtf8("https://example.com 周五前回复") << "https://example.com";
    QTest::newRow("a blank ends the address, nothing is escaped") << "http://EXAMPLE.com/a b"
                                                                  << "http://example.com/a";
    QTest::newRow("an upper-case scheme alone") << "HTTPS://x.org"
                                                << "https://x.org";
    QTest::newRow("leading blanks; path, query and fragment keep their case")
        << "   HTTPS://Example.org/Tasks/ToDo?Q=A&b=C#Top and More Words  "
        << "https://example.org/Tasks/ToDo?Q=A&b=C#Top";
    QTest::newRow("control characters before WWW.") << "\t\nWWW.Example.org/Page"
                                                    << "http://www.example.org/Page";
    QTest::newRow("a tab ends the address") << "https://example.com/list\tbuy milk"
                                            << "https://example.com/list";
    QTest::newRow("an ideographic space ends the address")
        << QString::fromUtf8("https://example.com/x\u3000明天") << "https://example.com/x";
    // Each of these characters takes three bytes in UTF-8 and so becomes three escapes. The note
    // after the blank is cut off before encoding.
    QTest::newRow("a CJK path goes as typed, in UTF-8")
        << QString::fromUtf8("https://example.com/路径?q=中文 备注")
        << "https://example.com/%E8%B7%AF%E5%BE%84?q=%E4%B8%AD%E6%96%87";
    // Escapes must neither be decoded nor escaped again: %20 may not turn into a blank or into
    // %2520, and %2F may not become a slash.
    QTest::newRow("a typed escape stays as typed") << "http://x.org/a%20b?c=%2F"
                                                   << "http://x.org/a%20b?c=%2F";
    QTest::newRow("ftp is no web address") << "ftp://example.org/file"
                                           << "";
    // An address counts only at the start of the name, after blanks or control characters at most;
    // one further inside the text leaves the name an ordinary one.
    QTest::newRow("an address after other words") << "see http://example.org"
                                                  << "";
}

void TestPointer::aWebAddressIsHandedOnTrimmed()
{
    QFETCH(QString, name);
    QFETCH(QString, opened);
    SeedTasks({ name, "other" });
    TProgram program;

    Press(program.Form(), 0, 100);

    if (opened.isEmpty()) {
        QVERIFY(m_urls->Opened.isEmpty());
    } else {
        QCOMPARE(m_urls->Opened.size(), 1);
        // The encoded form is plain ASCII, so reading it as Latin-1 loses nothing. Comparing it,
        // rather than a decoded text, makes wrong or double escaping visible.
        QCOMPARE(QString::fromLatin1(m_urls->Opened[0].toEncoded()), opened);
    }
    // Trimming applies to the address handed on, not to the task: the caption still shows the name
    // with its blanks and its note.
    QCOMPARE(program->Caption(), name);
    QCOMPARE(StoredStatuses(), (QStringList { "1", "1" }));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestPointer::aDoubleClickOnALinkOpensItOnce()
{
    SeedTasks({ "https://example.org/page", "other" });
    TProgram program;

    DoubleClick(Viewport(program.Form()), RowPoint(program.Form(), 0, 100));

    // On a link only the first press opens the address, and the second goes on to the editor. On
    // the status icon, by contrast, both presses toggle.
    QCOMPARE(m_urls->Opened.size(), 1);
    QVERIFY(program->ui->Edit1->isVisible());
    QCOMPARE(program->ui->Edit1->text(), QStringLiteral("https://example.org/page"));
}

void TestPointer::aPressWithCtrlOrShiftOnlySelects_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Ctrl on a link's name") << 100 << int(Qt::ControlModifier);
    QTest::newRow("Shift on a link's name") << 100 << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl on the status icon") << 8 << int(Qt::ControlModifier);
    QTest::newRow("Shift on the delete icon") << 350 << int(Qt::ShiftModifier);
}

void TestPointer::aPressWithCtrlOrShiftOnlySelects()
{
    QFETCH(int, x);
    QFETCH(int, modifiers);
    SeedTasks({ "first", "www.example.org", "last" });
    TProgram program;
    // Selects row 0 and makes it the anchor. Ctrl then adds row 1 and Shift extends from 0 to 1,
    // so all cases can expect the same selection, rows 0 and 1.
    Press(program.Form(), 0, 100);

    Press(program.Form(), 1, x, Qt::LeftButton, Qt::KeyboardModifiers(modifiers));

    QVERIFY(m_urls->Opened.isEmpty());
    QCOMPARE(StoredNames(), (QStringList { "first", "www.example.org", "last" }));
    QCOMPARE(StoredStatuses(), (QStringList { "1", "1", "1" }));
    QCOMPARE(SelectedRows(program->ui->LstClasses), (QList<int> { 0, 1 }));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestPointer::anAddressThatCannotBeOpenedSaysSo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("handled");  // whether the desktop has a handler for the scheme
    QTest::newRow("the desktop cannot open it") << "https://example.org/page" << false;
    QTest::newRow("an address without a host") << QString::fromUtf8("http:// 备注") << true;
}

void TestPointer::anAddressThatCannotBeOpenedSaysSo()
{
    QFETCH(QString, name);
    QFETCH(bool, handled);
    if (!handled) {
        // With no handler of ours, the headless platform reports that it cannot open the address.
        m_urls.reset();
    }
    SeedTasks({ name, "other" });
    TProgram program;

    Press(program.Form(), 0, 100);

    // The failure is reported in the caption, where the name would otherwise stand, and not in a
    // message box.
    QCOMPARE(program->Caption(), QStringLiteral("无法打开网址"));
    if (m_urls) {
        QVERIFY(m_urls->Opened.isEmpty());
    }
    QVERIFY(m_boxes->Texts.isEmpty());
    // The next press on another row shows its name again.
    Press(program.Form(), 1, 100);
    QCOMPARE(program->Caption(), QStringLiteral("other"));
}

void TestPointer::aPressInTheDeleteZoneKeepsTheOrder()
{
    SeedTasks({ "a", "b", "c", "d" }, { "0", "1", "0", "1" });
    TProgram program;
    program->ui->ToolButton1->click();  // finished tasks first: a c b d
    QCOMPARE((*ClassesInfoList)[1].TABLENAME, QStringLiteral("c"));

    Press(program.Form(), 1, 350);

    QVERIFY(m_boxes->Texts.isEmpty());
    QCOMPARE(StoredNames(), (QStringList { "a", "b", "d" }));
    // With c gone, the stored order and the finished-first order both read a b d, so the names
    // alone cannot show that the order was kept. The list kind does.
    QCOMPARE(CurrentListKind, lkByUnDo);
    QStringList shown;
    for (int i = 0; i < ClassesInfoList->Count(); ++i) {
        shown << (*ClassesInfoList)[i].TABLENAME;
    }
    QCOMPARE(shown, (QStringList { "a", "b", "d" }));
    QCOMPARE(program->Caption(), QStringLiteral("d"));
    QCOMPARE(program->ui->LstClasses->ItemIndex(), 2);
    QVERIFY(!program->ui->btnDel->isEnabled());
    // The placeholder follows the shorter list.
    QCOMPARE(program->ui->Panel1->geometry().top(), program->ui->LstClasses->ItemRect(2).Bottom);
    program->ListAllToDo(lkByDate);
}

void TestPointer::aDoubleClickInTheDeleteZoneDeletesOneTask_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("on the first row: the reload moves the next task under the pointer")
        << 0 << QStringList { "b", "c" };
    QTest::newRow("on the last row: the reload moves the placeholder under the pointer")
        << 2 << QStringList { "a", "b" };
}

void TestPointer::aDoubleClickInTheDeleteZoneDeletesOneTask()
{
    QFETCH(int, row);
    QFETCH(QStringList, left);
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    // A marker for two unwanted effects: opening an editor would overwrite it with a task's name,
    // and a double click on the placeholder would store it as a new task.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));

    DoubleClick(Viewport(program.Form()), RowPoint(program.Form(), row, 345));

    // The second press deletes nothing, opens no editor and adds no task.
    QCOMPARE(StoredNames(), left);
    QCOMPARE(program->ui->LstClasses->Count(), 2);
    QVERIFY(program->ui->Edit1->isHidden());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(m_boxes->Texts.isEmpty());

    // The next press there is a press of its own again.
    Press(program.Form(), 0, 345);
    // Row 0 is pressed in both cases, so what remains is the last of the two: c from b, c and b
    // from a, b. The disregard for the second press must not outlast the double click.
    QCOMPARE(StoredNames(), QStringList { left.last() });
}

void TestPointer::aDoubleClickMustBeginWhereItEnds_data()
{
    QTest::addColumn<bool>("fromPlaceholderToRow");
    QTest::newRow("first press on the placeholder, second on the last row") << true;
    QTest::newRow("first press on the last row, second on the placeholder") << false;
}

void TestPointer::aDoubleClickMustBeginWhereItEnds()
{
    QFETCH(bool, fromPlaceholderToRow);
    SeedTasks({ "a", "b" });
    TProgram program;
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QWidget *row = Viewport(program.Form());
    QWidget *panel = program->ui->Panel1;
    QWidget *first = fromPlaceholderToRow ? panel : row;
    QWidget *second = fromPlaceholderToRow ? row : panel;
    // The placeholder and the last row are different widgets, so one DoubleClick at a fixed point
    // cannot cover both. The events are therefore built by hand, with a position for each.
    const QPoint firstPos = fromPlaceholderToRow ? QPoint(100, 5) : RowPoint(program.Form(), 1, 100);
    const QPoint secondPos = fromPlaceholderToRow ? RowPoint(program.Form(), 1, 100) : QPoint(100, 5);

    // Two presses close in time and place, as the window system pairs them: the second comes as a double click.
    const auto send = [](QWidget *widget, QEvent::Type type, QPoint pos, quint64 stamp) {
        // The last button argument is what is still held down after the event: nothing on a
        // release, the left button otherwise.
        QMouseEvent event(type, pos, widget->mapToGlobal(pos), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        event.setTimestamp(stamp);
        QApplication::sendEvent(widget, &event);
    };
    // The stamps put the second press 100 ms after the first. The second widget gets a
    // double-click event without having seen a press before it, and that is the situation under
    // test.
    send(first, QEvent::MouseButtonPress, firstPos, 900000);
    send(first, QEvent::MouseButtonRelease, firstPos, 900050);
    send(second, QEvent::MouseButtonDblClick, secondPos, 900100);
    send(second, QEvent::MouseButtonRelease, secondPos, 900150);

    // Neither a new task nor the editor: the second press was a plain press on its own control.
    QCOMPARE(StoredNames(), (QStringList { "a", "b" }));
    QVERIFY(program->ui->Edit1->isHidden());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    if (fromPlaceholderToRow) {
        QVERIFY(program->ui->LstClasses->Selected(1));
    }
}

void TestPointer::aFailedStatusUpdateLeavesTheRowAsStored()
{
    SeedTasks({ "first", "second" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    // Selects row 0 and gives it the focus before the picture is taken. The press on the icon then
    // changes neither, and any difference between the pictures would come from the status.
    Press(program.Form(), 0, 100);
    const QImage before = list->viewport()->grab().toImage();
    {
        // Renaming the table makes the next update fail. The inner scope ends the peer before the
        // program tries to write.
        TPeer peer;
        peer.Exec(QStringLiteral("ALTER TABLE TABLES RENAME TO KEPT"));
    }

    Press(program.Form(), 0, 8);

    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("no such table")), qPrintable(m_boxes->Texts[0]));
    QCOMPARE((*ClassesInfoList)[0].TotaLPages, 1);
    // The whole viewport is compared, so a status icon painted ahead of the failed write would
    // show up here.
    QCOMPARE(list->viewport()->grab().toImage(), before);
    TPeer peer;
    QSqlQuery query(peer.Db());
    QVERIFY(query.exec(QStringLiteral("SELECT TOTALPAGES FROM KEPT ORDER BY id")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("1"));
}

void TestPointer::theListHandlesALeftPressFirst_data()
{
    QTest::addColumn<int>("secondRow");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QList<int>>("selected");
    QTest::newRow("a plain press selects the pressed row alone") << 2 << int(Qt::NoModifier) << QList<int> { 2 };
    QTest::newRow("Ctrl adds the pressed row") << 2 << int(Qt::ControlModifier) << QList<int> { 0, 2 };
    QTest::newRow("Ctrl on the only selected row leaves none") << 0 << int(Qt::ControlModifier) << QList<int> {};
    QTest::newRow("Shift selects from the anchor") << 3 << int(Qt::ShiftModifier) << QList<int> { 0, 1, 2, 3 };
}

void TestPointer::theListHandlesALeftPressFirst()
{
    QFETCH(int, secondRow);
    QFETCH(int, modifiers);
    QFETCH(QList<int>, selected);
    SeedTasks({ "a", "b", "c", "d", "e" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    Press(program.Form(), 0, 100);
    // Leaves a rename pending on row 4, so that the next press on row 0 must both store it and set
    // the anchor.
    EditRow(program.Form(), 4, QStringLiteral("renamed"));
    Press(program.Form(), 0, 100);  // the anchor; the focus moving to the list stores the pending name
    QCOMPARE(StoredNames(), (QStringList { "a", "b", "c", "d", "renamed" }));
    QVERIFY(program->ui->Edit1->isHidden());
    QVERIFY(list->hasFocus());

    Press(program.Form(), secondRow, 100, Qt::LeftButton, Qt::KeyboardModifiers(modifiers));

    QCOMPARE(SelectedRows(list), selected);
    // The current row follows the press even when the selection does not: Ctrl on row 0 leaves
    // nothing selected, yet row 0 stays current.
    QCOMPARE(list->ItemIndex(), secondRow);
    // The delete button follows the selection that the list made before the handler ran.
    QCOMPARE(program->ui->btnDel->isEnabled(), !selected.isEmpty());
}

void TestPointer::aRightPressOnARowKeepsFocusSelectionAndEditor()
{
    SeedTasks({ "a", "b", LongName });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    EditRow(program.Form(), 0, QStringLiteral("pending"));
    // Switched off beforehand, so that finding it enabled below can only be the work of the right
    // press.
    program->MDelToDo->setEnabled(false);

    Press(program.Form(), 2, 100, Qt::RightButton);

    // The current row moves to 2 while row 0 stays selected, so the two differ from here on.
    QCOMPARE(list->ItemIndex(), 2);
    QCOMPARE(program->Caption(), TaskText::RowText(LongName));
    QCOMPARE(SelectedRows(list), QList<int> { 0 });
    QVERIFY(program->ui->btnDel->isEnabled());
    QVERIFY(program->MDelToDo->isEnabled());
    // The editor keeps the focus and its text; nothing is stored and no row text changes.
    QVERIFY(program->ui->Edit1->isVisible());
    QVERIFY(program->ui->Edit1->hasFocus());
    QCOMPARE(program->ui->Edit1->text(), QStringLiteral("pending"));
    QCOMPARE(StoredNames(), (QStringList { "a", "b", LongName }));
    QCOMPARE(ClassesInfoList->Items(0), QStringLiteral("a"));
    QCOMPARE(ClassesInfoList->Items(2), TaskText::RowText(LongName));
}

void TestPointer::aPressBelowTheLastRowCommitsTheRename_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("left") << int(Qt::LeftButton);
    QTest::newRow("right") << int(Qt::RightButton);
}

void TestPointer::aPressBelowTheLastRowCommitsTheRename()
{
    QFETCH(int, button);
    // Fifteen rows leave a strip of the list under the last row, and no placeholder over it.
    SeedNumberedTasks(15);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    QVERIFY(program->ui->Panel1->isHidden());
    EditRow(program.Form(), 3, QStringLiteral("renamed"));
    QVERIFY(program->ui->btnDel->isEnabled());
    program->MDelToDo->setEnabled(true);
    // Five pixels under row 14, the last of fifteen. The two checks that follow make sure that the
    // point is still inside the viewport and belongs to no row.
    const QPoint below(100, list->ItemRect(14).Bottom + 5);
    QVERIFY(below.y() < list->viewport()->height());
    QCOMPARE(list->ItemAtPos(below), -1);

    QTest::mouseClick(list->viewport(), Qt::MouseButton(button), {}, below);

    QCOMPARE(StoredNames()[3], QStringLiteral("renamed"));
    QCOMPARE((*ClassesInfoList)[3].TABLENAME, QStringLiteral("renamed"));
    QVERIFY(program->ui->Edit1->isHidden());
    QVERIFY(list->hasFocus());
    // It was switched on above: a right press below the rows turns it off, and a left press leaves
    // it alone.
    QCOMPARE(program->MDelToDo->isEnabled(), button != Qt::RightButton);
    QCOMPARE(program->ui->btnDel->isEnabled(), list->SelCount() > 0);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestPointer::aMiddlePressChangesOnlyTheDeleteButton_data()
{
    QTest::addColumn<bool>("onARow");
    QTest::addColumn<bool>("rowSelected");
    QTest::newRow("on a row, none selected: the button goes off") << true << false;
    QTest::newRow("on a row, one selected: the button comes on") << true << true;
    QTest::newRow("below the rows, none selected") << false << false;
}

void TestPointer::aMiddlePressChangesOnlyTheDeleteButton()
{
    QFETCH(bool, onARow);
    QFETCH(bool, rowSelected);
    SeedNumberedTasks(15);
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    EditRow(program.Form(), 1, QStringLiteral("pending"));
    // The button out of step with the selection, as an order button can leave it.
    list->ClearSelection();
    if (rowSelected) {
        // Going through the selection model selects row 5 without making it current. Row 1, where
        // the editor is, stays the current row, as checked further down.
        list->selectionModel()->select(list->model()->index(5, 0), QItemSelectionModel::Select);
    }
    // The button starts as the opposite of what the selection calls for, so the press has to
    // change it in each case and a handler that does nothing would fail.
    program->ui->btnDel->setEnabled(!rowSelected);
    const QString caption = program->Caption();
    const QList<int> selected = SelectedRows(list);

    // x = 340 is in the delete zone, where a left press would remove the task. The count of 15
    // below shows that a middle press does not.
    const QPoint pos = onARow ? RowPoint(program.Form(), 7, 340) : QPoint(100, list->ItemRect(14).Bottom + 5);
    QTest::mouseClick(list->viewport(), Qt::MiddleButton, {}, pos);

    QCOMPARE(program->ui->btnDel->isEnabled(), rowSelected);
    QCOMPARE(SelectedRows(list), selected);
    QCOMPARE(list->ItemIndex(), 1);
    QCOMPARE(program->Caption(), caption);
    QVERIFY(program->ui->Edit1->hasFocus());
    QCOMPARE(program->ui->Edit1->text(), QStringLiteral("pending"));
    QCOMPARE(StoredNames().size(), 15);
    QCOMPARE(StoredNames()[1], QStringLiteral("task 2"));
}

void TestPointer::aLeftPressOnThePlaceholderCommitsAndDeselects()
{
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    Press(program.Form(), 0, 100);
    EditRow(program.Form(), 2, QStringLiteral("renamed"));
    // Editing left row 2 selected. Adding row 0 gives two selected rows, so the test shows that
    // the press clears them all and not just the edited one.
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
    QCOMPARE(list->SelCount(), 2);
    QVERIFY(program->ui->btnDel->isEnabled());

    QTest::mouseClick(program->ui->Panel1, Qt::LeftButton);

    QCOMPARE(StoredNames(), (QStringList { "a", "b", "renamed" }));
    QVERIFY(program->ui->Edit1->isHidden());
    QVERIFY(list->hasFocus());
    QCOMPARE(list->SelCount(), 0);
    QVERIFY(!program->ui->btnDel->isEnabled());
    QCOMPARE(program->Panel1Tag, 0);
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestPointer::aRightPressOnThePlaceholderDeselectsOnly()
{
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    EditRow(program.Form(), 2, QStringLiteral("pending"));
    program->MDelToDo->setEnabled(true);
    QVERIFY(program->ui->btnDel->isEnabled());

    QTest::mouseClick(program->ui->Panel1, Qt::RightButton);

    QCOMPARE(list->SelCount(), 0);
    // A right press empties the selection but does not touch the delete button; only the action
    // MDelToDo is switched off. The left press in the test above does turn the button off.
    QVERIFY(program->ui->btnDel->isEnabled());
    QVERIFY(!program->MDelToDo->isEnabled());
    QVERIFY(program->ui->Edit1->isVisible());
    QCOMPARE(program->ui->Edit1->text(), QStringLiteral("pending"));
    QCOMPARE(StoredNames(), (QStringList { "a", "b", "c" }));
}

void TestPointer::aDoubleClickOnThePlaceholderAddsOneTaskAndKeepsTheEditor()
{
    SeedTasks({ "a", "b" });
    TProgram program;
    TListBox *list = program->ui->LstClasses;
    QLabel *panel = program->ui->Panel1;
    EditRow(program.Form(), 0, QStringLiteral("renamed"));
    // The placeholder takes the name of a new task from the clipboard, so this text is expected as
    // the third name.
    QGuiApplication::clipboard()->setText(QStringLiteral("new one"));

    DoubleClick(panel, panel->rect().center());

    // The first press stored the pending name; the double click added one task and left its editor open.
    QCOMPARE(StoredNames(), (QStringList { "renamed", "b", "new one" }));
    QCOMPARE(list->Count(), 3);
    QVERIFY(program->ui->Edit1->isVisible());
    QVERIFY(program->ui->Edit1->hasFocus());
    QCOMPARE(program->Edit1Tag, 2);
    QCOMPARE(program->ui->Edit1->text(), QStringLiteral("new one"));
    QCOMPARE(list->SelCount(), 0);
    QVERIFY(!program->ui->btnDel->isEnabled());
    // Panel1Tag is back at 0 once the double click is over. Had the marker stayed set, the next
    // press would spare the editor again instead of storing its text.
    QCOMPARE(program->Panel1Tag, 0);

    // The marker lasted one press: the next press on the placeholder stores what was typed.
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("typed"));
    QTest::mouseClick(panel, Qt::LeftButton);
    QCOMPARE(StoredNames(), (QStringList { "renamed", "b", "typed" }));
    QVERIFY(program->ui->Edit1->isHidden());
    QVERIFY(m_boxes->Texts.isEmpty());
}

QTEST_MAIN(TestPointer)
#include "tst_Pointer.moc"
