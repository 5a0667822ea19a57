// Renaming a task in place: opening the editor over a row, and what Enter, leaving the editor, closing the
// window and deactivating the program store.

#include "platform/Application.h"
#include "platform/TaskText.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

namespace {

// The fixture is constructed with this text, and a test that expects the clipboard to be left
// alone compares the clipboard with it.
const QString Sentinel = QStringLiteral("clipboard before");

// Reads the name by id through a TPeer of its own, not from ClassesInfoList, so a test can tell a
// stored name from one that is merely shown. An id that is not found gives text such as "<no task
// 7>", so a failing comparison says what went wrong instead of showing an empty name.
QString StoredName(qint64 id)
{
    TPeer peer;
    for (const TStoredTask &task : peer.Tasks()) {
        if (task.id == id) {
            return task.TABLENAME.toString();
        }
    }
    return QStringLiteral("<no task %1>").arg(id);
}

// The events go to the viewport because a scroll area receives its mouse input there, and the
// list's item coordinates are relative to it. The default x of 100 falls inside the span the
// editor covers, which starts at 23.
void DoubleClickRow(TForm1 &form, int row, int x = 100)
{
    QTest::mouseDClick(form.ui->LstClasses->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(form, row, x));
}

// Types the text into the focused editor, one key event for each character (a pair of UTF-16 units is one).
void Type(QWidget *edit, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate takes its partner along, so two emoji (four units) become two events. A
        // high surrogate at the very end of the text has no partner and goes alone.
        const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
        // The loop adds one itself, so only the extra unit of a pair is skipped here: a pair at 0
        // moves i to 1, and the loop moves it on to 2.
        i += length - 1;
    }
}

// Picks the rename statements out of all those recorded. It has to match the start of the
// statement exactly, with no space after the equals sign.
const QString RenameHead = QStringLiteral("update tables set TABLENAME=");

}  // namespace

// Qt Test runs each private slot as a test; one with a twin ending in _data runs once for each row
// the twin adds. Tasks are seeded before TProgram is constructed, so that the list has rows to
// click. A rename shows in several places that can disagree: the record in ClassesInfoList, the
// row text, the caption and the database. The tests therefore compare them separately, and m_boxes
// holds the messages shown meanwhile.
class TestRename : public TFixture
{
    Q_OBJECT

public:
    TestRename()
        : TFixture(Sentinel)
    { }

private slots:
    void theEditorLiesOverTheRowItOpensOn_data();
    void theEditorLiesOverTheRowItOpensOn();
    void aDoubleClickBelowTheLastRowOpensNothing_data();
    void aDoubleClickBelowTheLastRowOpensNothing();
    void aDoubleClickPutsTheWholeNameOnTheClipboard();
    void typingReplacesTheWholeName();
    void aCommitStoresTheName_data();
    void aCommitStoresTheName();
    void anEmptyEditorStoresNothing_data();
    void anEmptyEditorStoresNothing();
    void escapeKeepsTheEditorOpen();
    void aDoubleClickOnAnotherRowCommitsFirst();
    void renamesInTurnKeepEveryRowsName();
    void closingAndDeactivatingStoreThePendingName_data();
    void closingAndDeactivatingStoreThePendingName();
    void theEditorStaysWithItsTaskAcrossAReload_data();
    void theEditorStaysWithItsTaskAcrossAReload();
    void aFailedUpdateKeepsTheEditorOpen();
};

void TestRename::theEditorLiesOverTheRowItOpensOn_data()
{
    QTest::addColumn<int>("tasks");
    QTest::addColumn<bool>("byDoubleClick");  // else by a new task
    QTest::addColumn<int>("row");
    QTest::addColumn<QRect>("geometry");
    // Rows are 28 pixels high. A double click puts the editor 5 pixels below the row's top with a
    // height of 19, so the third row gives 2 * 28 + 5 = 61.
    QTest::newRow("a double click on the first row") << 3 << true << 0 << QRect(23, 5, 318, 19);
    QTest::newRow("a double click on the third row") << 3 << true << 2 << QRect(23, 61, 318, 19);
    // A new task's editor sits 4 pixels below the row's top and is 17 high, unlike the one a
    // double click opens: 4 * 28 + 4 = 116.
    QTest::newRow("a new task as the fifth row") << 4 << false << 4 << QRect(23, 116, 318, 17);
    QTest::newRow("a new task as the first row of an empty list") << 0 << false << 0 << QRect(23, 4, 318, 17);
    // Twenty-one rows do not fit: the list scrolls the new row into view and its scroll bar narrows the rows.
    QTest::newRow("a new task below the visible rows") << 20 << false << 20 << QRect();
}

void TestRename::theEditorLiesOverTheRowItOpensOn()
{
    QFETCH(int, tasks);
    QFETCH(bool, byDoubleClick);
    QFETCH(int, row);
    QFETCH(QRect, geometry);
    SeedNumberedTasks(tasks);
    TProgram program;
    QGuiApplication::clipboard()->clear();
    if (byDoubleClick) {
        DoubleClickRow(program.Form(), row);
    } else {
        program->ui->ToolButton4->click();
    }
    TEdit *edit = program->ui->Edit1;
    QVERIFY(edit->isVisible());
    QVERIFY(edit->hasFocus());
    // Edit1Tag is the index of the row being edited, and the same index finds its record in
    // ClassesInfoList.
    QCOMPARE(program->Edit1Tag, row);
    QCOMPARE(edit->text(), (*ClassesInfoList)[row].TABLENAME);
    // A null rectangle in the data means that the place depends on how far the list has scrolled,
    // so it is worked out here from the row's actual rectangle.
    if (geometry.isNull()) {
        TListBox *list = program->ui->LstClasses;
        const TRect rect = list->ItemRect(row);
        QVERIFY(list->verticalScrollBar()->isVisible());
        QVERIFY(rect.Top >= 0 && rect.Bottom <= list->viewport()->height());
        // The offset and height are those of the other new-task rows. The width is the viewport's
        // less 42, which gives the usual 318 for a viewport of 360.
        geometry = QRect(23, rect.Top + 4, list->viewport()->width() - 42, 17);
        // Makes sure that the scroll bar really took width away; otherwise this case would prove
        // no more than the fixed ones.
        QVERIFY(geometry.width() < 318);
    }
    QCOMPARE(edit->geometry(), geometry);
}

void TestRename::aDoubleClickBelowTheLastRowOpensNothing_data()
{
    QTest::addColumn<int>("tasks");
    QTest::newRow("two rows") << 2;
    QTest::newRow("an empty list") << 0;
}

// With 28 pixels to a row, two rows end at y = 56 and the click lands at 96; in the empty list it
// lands at 40. Both points are below any row.
void TestRename::aDoubleClickBelowTheLastRowOpensNothing()
{
    QFETCH(int, tasks);
    SeedNumberedTasks(tasks);
    TProgram program;
    // Under the last row the placeholder lies over the list; the list's own area there is what is tested.
    QTest::mouseDClick(program->ui->LstClasses->viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(100, 28 * tasks + 40));
    // isHidden() asks about the editor's own state, whereas isVisible() would also be false if
    // just a parent were not shown.
    QVERIFY(program->ui->Edit1->isHidden());
    QCOMPARE(QGuiApplication::clipboard()->text(), Sentinel);
}

void TestRename::aDoubleClickPutsTheWholeNameOnTheClipboard()
{
    // At 74 characters the name is longer than the 35 a row shows, so copying the row text instead
    // of the record's name would be noticed.
    const QString longName = QStringLiteral("一个很长的名字 ") + QString(60, u'x') + QStringLiteral(" 'end'");
    SeedTasks({ QStringLiteral("first"), longName, QStringLiteral("third") });
    TProgram program;
    DoubleClickRow(program.Form(), 1);
    QCOMPARE(QGuiApplication::clipboard()->text(), longName);
    QCOMPARE(program->ui->LstClasses->ItemIndex(), 1);
    // Left unchanged, the name is what a new task takes from the clipboard; the editor's name is stored first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    TPeer peer;
    // The new task comes last, and the second row still has its name in full: committing the
    // unchanged editor did not alter it.
    QCOMPARE(peer.Names(), (QStringList { QStringLiteral("first"), longName, QStringLiteral("third"), longName }));
}

// Opening the editor selects its whole text, so the first key typed replaces the old name. Other
// tests rely on this when they type straight after a double click without clearing the editor.
void TestRename::typingReplacesTheWholeName()
{
    const QList<qint64> ids = SeedTasks({ QStringLiteral("old name one"), QStringLiteral("old name two") });
    TProgram program;
    DoubleClickRow(program.Form(), 0);
    TEdit *edit = program->ui->Edit1;
    QCOMPARE(edit->selectedText(), QStringLiteral("old name one"));
    QTest::keyClicks(edit, QStringLiteral("new"));
    QCOMPARE(edit->text(), QStringLiteral("new"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(StoredName(ids[0]), QStringLiteral("new"));
    QCOMPARE(StoredName(ids[1]), QStringLiteral("old name two"));

    // A new task's editor selects its default name the same way.
    program->ui->ToolButton4->click();
    QCOMPARE(edit->selectedText(), edit->text());
    QTest::keyClicks(edit, QStringLiteral("third"));
    QTest::keyClick(edit, Qt::Key_Return);
    TPeer peer;
    QCOMPARE(peer.Names(),
             (QStringList { QStringLiteral("new"), QStringLiteral("old name two"), QStringLiteral("third") }));
}

// Ten names are each committed in three ways: Enter, keypad Enter and a change of focus. The typed
// text, the stored name, the row text and the caption are separate columns because shortening for
// display and cutting for storage have different limits.
void TestRename::aCommitStoresTheName_data()
{
    QTest::addColumn<int>("key");  // Enter, or 0: the focus moves to the list
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("rowText");
    QTest::addColumn<QString>("caption");

    const QString message = TaskText::NameTooLongMessage;
    const QString a35(35, u'a');
    // The digits mark the end of the 255 characters: a cut one too early would lose the 5, and one
    // too late would let in a z from the longer name below.
    const QString n255 = QString(250, u'n') + QStringLiteral("12345");
    const QString n300 = n255 + QString(45, u'z');
    const QString smile = QStringLiteral("\U0001F600");
    // A character of two units that would straddle the limit goes whole.
    const QString straddling = QString(254, u's') + smile + QStringLiteral("tail");
    // At 33 characters it stays under the row's limit, so the same text is expected in all four
    // places.
    const QString quoted = QStringLiteral("it's :_TABLENAME; 'x' a:b \"q\" \\ %");

    for (const int key : { int(Qt::Key_Return), int(Qt::Key_Enter), 0 }) {
        const char *how = key == Qt::Key_Return ? "Enter" : key == Qt::Key_Enter ? "keypad Enter" : "leaving";
        // Adds a row and fills in its key, leaving the other four columns to the caller. The
        // return type must be spelled out: a deduced one would be a value, and QTestData cannot be
        // copied.
        const auto row = [&](const char *what) -> QTestData & { return QTest::addRow("%s: %s", how, what) << key; };
        row("35 characters are their own row text") << a35 << a35 << a35 << a35;
        row("36 characters show 35 and dots") << a35 + "b" << a35 + "b" << a35 + "..." << a35 + "...";
        // Enter shows the row text, then the leave step that follows hiding the editor shows the message.
        row("255 characters are stored whole") << n255 << n255 << QString(35, u'n') + "..." << message;
        row("300 characters are cut to 255") << n300 << n255 << QString(35, u'n') + "..." << message;
        // The message appears from 255 characters on, even though 255 are still stored whole. At
        // 254 the caption shows the shortened name instead.
        row("254 characters are below the limit")
            << straddling.left(254) << straddling.left(254) << QString(35, u's') + "..." << QString(35, u's') + "...";
        row("a character of two units at the limit is dropped whole")
            << straddling << QString(254, u's') << QString(35, u's') + "..." << message;
        row("quotes, colons and the parameter's own name stay as typed") << quoted << quoted << quoted << quoted;
        row("characters outside the basic plane") << smile + smile << smile + smile << smile + smile << smile + smile;
        // A name no longer than the old one takes the old one's place in memory.
        row("a shorter name") << QStringLiteral("tar") << QStringLiteral("tar") << QStringLiteral("tar")
                              << QStringLiteral("tar");
        // Differs from the seeded "target" in case alone, so the commit has to treat a change of
        // case as a new name.
        row("a name of the same length") << QStringLiteral("TARGET") << QStringLiteral("TARGET")
                                         << QStringLiteral("TARGET") << QStringLiteral("TARGET");
    }
}

// The middle one of three tasks is renamed, so that a write to the wrong row or id would show in a
// neighbour.
void TestRename::aCommitStoresTheName()
{
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, rowText);
    QFETCH(QString, caption);

    const QList<qint64> ids
        = SeedTasks({ QStringLiteral("before"), QStringLiteral("target"), QStringLiteral("after") });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    TListBox *list = program->ui->LstClasses;
    DoubleClickRow(program.Form(), 1);
    QVERIFY(edit->hasFocus());
    Type(edit, typed);
    // The editor accepts the text at full length, even 300 characters; the cut comes with the
    // commit.
    QCOMPARE(edit->text(), typed);
    // Moves the current row away from the edited one. The commit must still go to row 1, and the
    // two ways of committing can be told apart by where the current row ends up.
    list->SetItemIndex(2);
    // Created just before the commit, because the test later requires that nothing but renames was
    // recorded.
    TStatements statements;
    if (key != 0) {
        QTest::keyClick(edit, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QVERIFY(list->hasFocus());
        // Enter makes the renamed row the current one.
        QCOMPARE(list->ItemIndex(), 1);
    } else {
        // Moving the focus by code leaves the current row alone, where a click on a row would
        // select it.
        list->setFocus(Qt::OtherFocusReason);
        QCOMPARE(list->ItemIndex(), 2);
    }
    QVERIFY(edit->isHidden());
    // The editor keeps the cut text.
    QCOMPARE(edit->text(), stored);
    QCOMPARE((*ClassesInfoList)[1].TABLENAME, stored);
    QCOMPARE((*ClassesInfoList)[0].TABLENAME, QStringLiteral("before"));
    QCOMPARE((*ClassesInfoList)[2].TABLENAME, QStringLiteral("after"));
    QCOMPARE(ClassesInfoList->Items(1), rowText);
    QCOMPARE(program->Caption(), caption);
    QCOMPARE(StoredName(ids[1]), stored);
    QCOMPARE(StoredName(ids[0]), QStringLiteral("before"));
    QCOMPARE(StoredName(ids[2]), QStringLiteral("after"));
    // The name travels as a parameter, never in the statement's text; every update goes to the task's id.
    const QStringList updates = statements.Starting(RenameHead);
    // Without this check the loop would pass when no update ran at all. The number is left open
    // because Enter also sets off the leave step.
    QVERIFY(!updates.isEmpty());
    // The second condition lets the update match only while the database still holds the name
    // passed as _SHOWNNAME. COALESCE makes a NULL name compare as empty text; a plain comparison
    // with NULL would never match.
    for (const QString &update : updates) {
        QCOMPARE(update,
                 QStringLiteral("update tables set TABLENAME= :_TABLENAME   WHERE id = %1 AND COALESCE(TABLENAME, '') "
                                "= :_SHOWNNAME")
                     .arg(ids[1]));
    }
    // Equal counts mean that the commit ran no other kind of statement.
    QCOMPARE(statements.Texts.size(), updates.size());
    // A name that is too long is reported in the caption, not in a message box.
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestRename::anEmptyEditorStoresNothing_data()
{
    QTest::addColumn<int>("key");  // Enter, or 0: the focus moves to the list
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("leaving") << 0;
}

void TestRename::anEmptyEditorStoresNothing()
{
    QFETCH(int, key);
    // Forty characters are more than a row shows, so the check of the row text also proves that
    // the shortened form was left in place.
    const QString name = QString(40, u'k');
    const QList<qint64> ids = SeedTasks({ name, QStringLiteral("last") });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    // A known caption makes it visible if the commit of an empty editor touches it.
    program->SetCaption(QStringLiteral("caption before"));
    // One Backspace is enough, since the whole name is selected when the editor opens.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QVERIFY(edit->text().isEmpty());
    TStatements statements;
    if (key != 0) {
        QTest::keyClick(edit, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    } else {
        program->ui->LstClasses->setFocus(Qt::OtherFocusReason);
    }
    QVERIFY(edit->isHidden());
    QVERIFY(statements.Texts.isEmpty());
    QCOMPARE((*ClassesInfoList)[0].TABLENAME, name);
    QCOMPARE(ClassesInfoList->Items(0), QString(35, u'k') + "...");
    QCOMPARE(program->Caption(), QStringLiteral("caption before"));
    QCOMPARE(StoredName(ids[0]), name);
}

// Escape neither commits nor restores the old name: the typed text stays in the open editor and no
// statement runs.
void TestRename::escapeKeepsTheEditorOpen()
{
    const QList<qint64> ids = SeedTasks({ QStringLiteral("kept") });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(edit, QStringLiteral("typed"));
    TStatements statements;
    QTest::keyClick(edit, Qt::Key_Escape);
    QVERIFY(edit->isVisible());
    QVERIFY(edit->hasFocus());
    QCOMPARE(edit->text(), QStringLiteral("typed"));
    QVERIFY(statements.Texts.isEmpty());
    QCOMPARE(StoredName(ids[0]), QStringLiteral("kept"));
    // Other keys are left to the editor as well.
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    // Home moved the cursor to the start, so Delete took the "t" of "typed".
    QCOMPARE(edit->text(), QStringLiteral("yped"));
    QVERIFY(statements.Texts.isEmpty());
}

// One editor serves all rows, so the pending name must be stored for row 0 before Edit1Tag moves
// to row 2. Otherwise the typed text would be lost or would go to the wrong task.
void TestRename::aDoubleClickOnAnotherRowCommitsFirst()
{
    const QList<qint64> ids = SeedTasks({ QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(edit, QStringLiteral("first renamed"));
    DoubleClickRow(program.Form(), 2);
    QCOMPARE(StoredName(ids[0]), QStringLiteral("first renamed"));
    // The commit of the first row hides the editor, and the same double click has to bring it back
    // over the new row.
    QVERIFY(edit->isVisible());
    QCOMPARE(program->Edit1Tag, 2);
    QCOMPARE(edit->text(), QStringLiteral("three"));
    QCOMPARE(edit->selectedText(), QStringLiteral("three"));
    QCOMPARE(edit->geometry(), QRect(23, 61, 318, 19));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("three"));
    QTest::keyClicks(edit, QStringLiteral("third renamed"));
    QTest::keyClick(edit, Qt::Key_Return);
    TPeer peer;
    QCOMPARE(peer.Names(), (QStringList { "first renamed", "two", "third renamed" }));
}

// The same row is renamed again and again, its name going from 11 characters to 3, 34, 1 and 1.
// The neighbours are compared after each step, since a name written past its place could damage
// them.
void TestRename::renamesInTurnKeepEveryRowsName()
{
    const QList<qint64> ids
        = SeedTasks({ QStringLiteral("one"), QStringLiteral("second task"), QStringLiteral("three") });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    // Shorter, longer, shorter again, then back to the same length, each committed with Enter.
    const QStringList names { QStringLiteral("2nd"), QStringLiteral("the second task, renamed at length"),
                              QStringLiteral("x"), QStringLiteral("y") };
    for (const QString &name : names) {
        DoubleClickRow(program.Form(), 1);
        QVERIFY(edit->isVisible());
        Type(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(edit->isHidden());
        const QStringList shown { (*ClassesInfoList)[0].TABLENAME, (*ClassesInfoList)[1].TABLENAME,
                                  (*ClassesInfoList)[2].TABLENAME };
        QCOMPARE(shown, (QStringList { "one", name, "three" }));
        QCOMPARE(StoredName(ids[1]), name);
    }
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestRename::closingAndDeactivatingStoreThePendingName_data()
{
    QTest::addColumn<bool>("close");  // else the program is deactivated
    QTest::newRow("closing the window") << true;
    QTest::newRow("deactivating the program") << false;
}

void TestRename::closingAndDeactivatingStoreThePendingName()
{
    QFETCH(bool, close);
    const QList<qint64> ids = SeedTasks({ QStringLiteral("one"), QStringLiteral("two") });
    {
        TProgram program;
        TEdit *edit = program->ui->Edit1;
        DoubleClickRow(program.Form(), 1);
        QTest::keyClicks(edit, QStringLiteral("kept when leaving"));
        if (close) {
            // close() returns true only if the window accepted it, so a pending rename must not
            // hold the window open.
            QVERIFY(program->close());
        } else {
            // The signal is emitted by hand, so the test needs no other program to take the focus.
            // The checks follow at once, with no wait for events.
            emit qApp->applicationStateChanged(Qt::ApplicationInactive);
            QVERIFY(edit->isHidden());
            QCOMPARE(program->Caption(), QStringLiteral("kept when leaving"));
            QCOMPARE(ClassesInfoList->Items(1), QStringLiteral("kept when leaving"));
        }
        // Read while TProgram still exists: the name must have been stored by the closing or the
        // deactivation itself, not by the destructor.
        QCOMPARE(StoredName(ids[1]), QStringLiteral("kept when leaving"));
    }
    QCOMPARE(StoredName(ids[0]), QStringLiteral("one"));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestRename::theEditorStaysWithItsTaskAcrossAReload_data()
{
    // Has no effect in the rows that delete the edited task, because the editor is closed before a
    // way of committing is chosen.
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QString>("change");  // what another program does before the list reloads
    QTest::newRow("Enter after a task above was deleted") << true << "DELETE FROM TABLES WHERE TABLENAME = 'a'";
    QTest::newRow("leaving after a task above was deleted") << false << "DELETE FROM TABLES WHERE TABLENAME = 'a'";
    QTest::newRow("the edited task was deleted") << false << "DELETE FROM TABLES WHERE TABLENAME = 'b'";
    QTest::newRow("every task was deleted") << false << "DELETE FROM TABLES";
}

// Deleting "a" moves "b" from row 1 to row 0 while its editor is open, so a commit that kept the
// old row index would rename "c". If "b" itself is gone, there is nothing to rename and the typed
// text must be saved elsewhere.
void TestRename::theEditorStaysWithItsTaskAcrossAReload()
{
    QFETCH(bool, enter);
    QFETCH(QString, change);
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    // A click, then the double-click handler: no button stays held for the check that looks for changes.
    QTest::mouseClick(program->ui->LstClasses->viewport(), Qt::LeftButton, Qt::NoModifier,
                      RowPoint(program.Form(), 1, 100));
    Guarded([&] { program->LstClassesDblClick(RowPoint(program.Form(), 1, 100)); });
    QTest::keyClicks(edit, QStringLiteral("renamed b"));
    QStringList expected;
    {
        TPeer peer;
        peer.Exec(change);
        // The expected list starts from what the change left behind: deleting "a" leaves "b" and
        // "c", which become "renamed b" and "c" below.
        expected = peer.Names();
    }
    // Must be worked out before the replacement below, after which no entry is "b" in any of the
    // cases.
    const bool gone = !expected.contains(QStringLiteral("b"));
    // The anchors restrict the replacement to a name that is exactly "b".
    expected.replaceInStrings(QRegularExpression(QStringLiteral("^b$")), QStringLiteral("renamed b"));
    program->ListAllToDo(lkByDate);
    if (gone) {
        // The reload closes the editor at once: nobody stored the name typed, so it goes to the clipboard, where
        // Ctrl+N makes a task of it, and the user is told as soon as no command runs.
        QVERIFY(edit->isHidden());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("renamed b"));
        QTRY_COMPARE(
            m_boxes->Texts,
            QStringList { QStringLiteral("该任务已不存在，可能已被另一个窗口删除。\n新名称已复制到剪贴板。") });
    } else {
        QVERIFY(edit->hasFocus());
        if (enter) {
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            program->ui->LstClasses->setFocus(Qt::OtherFocusReason);
        }
        QVERIFY(edit->isHidden());
        QCOMPARE(program->Caption(), QStringLiteral("renamed b"));
        QVERIFY(m_boxes->Texts.isEmpty());
    }
    TPeer peer;
    // Database and list must agree in the end, also when both are empty.
    QCOMPARE(peer.Names(), expected);
    QStringList shown;
    for (int i = 0; i < ClassesInfoList->Count(); ++i) {
        shown << (*ClassesInfoList)[i].TABLENAME;
    }
    QCOMPARE(shown, expected);
    QCOMPARE(m_boxes->Texts.size(), gone ? 1 : 0);
}

void TestRename::aFailedUpdateKeepsTheEditorOpen()
{
    const QList<qint64> ids = SeedTasks({ QStringLiteral("one"), QStringLiteral("two") });
    TProgram program;
    TEdit *edit = program->ui->Edit1;
    DoubleClickRow(program.Form(), 0);
    QTest::keyClicks(edit, QStringLiteral("refused name"));
    {
        // The trigger makes every update of TABLES fail with the text "refused", while reads go on
        // working, so StoredName can still be used.
        TPeer peer;
        peer.Exec(
            QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON TABLES BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    QTest::keyClick(edit, Qt::Key_Return);
    // The failure is reported once, not once more for a leave step.
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("refused")), qPrintable(m_boxes->Texts[0]));
    // Only a stored name is shown: the record and the row keep the old one, and the editor still holds the new
    // one for a later commit.
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->text(), QStringLiteral("refused name"));
    QCOMPARE((*ClassesInfoList)[0].TABLENAME, QStringLiteral("one"));
    QCOMPARE(ClassesInfoList->Items(0), QStringLiteral("one"));
    QCOMPARE(StoredName(ids[0]), QStringLiteral("one"));
    {
        TPeer peer;
        peer.Exec(QStringLiteral("DROP TRIGGER refuse"));
    }
    // Gives the editor the focus explicitly, so the second commit does not depend on where the
    // message left it.
    edit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(edit->isHidden());
    QCOMPARE(StoredName(ids[0]), QStringLiteral("refused name"));
    // Still the one message from the failed attempt: the second commit went through without
    // another.
    QCOMPARE(m_boxes->Texts.size(), 1);
}

// Supplies main() with an application object and runs the slots. The moc file is included below
// because the class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(TestRename)
#include "tst_Rename.moc"
