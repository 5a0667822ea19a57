// The About dialog: one modeless instance that closing only hides, its layout and its feedback link.

#include "about/Unit3.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"
#include "ui_Unit3.h"

#include <QDesktopServices>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

namespace {

// Drives the About dialog through the real main window. SetUp builds a TProgram, Open() presses
// the toolbar button and waits for the dialog, and the tests then act on the TForm3 that the main
// form hands out, comparing it and the main window with what they were before. The link tests also
// put a TUrlCatcher in place before the click, so that the address lands in its list, or fails to,
// instead of reaching a browser.
class TUrlCatcher : public QObject
{
    Q_OBJECT

public:
    // `method` names the slot that receives the address; a name that does not exist makes opening fail.
    explicit TUrlCatcher(const char *method = "Open")
    {
        // Qt keeps just the receiver and the slot's name here and looks the name up when an
        // address is opened. A wrong name therefore goes unnoticed until the click.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, method);
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, method);
    }
    ~TUrlCatcher() override
    {
        // The handlers belong to the whole process, so they are given back with the catcher and
        // later tests do not inherit them.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QList<QUrl> Opened;

public slots:
    // Has to be a slot, because QDesktopServices calls it by name through the meta-object.
    void Open(const QUrl &url) { Opened << url; }
};

// A hidden dialog is not counted, so 1 means that exactly one is on screen, whatever else exists.
int VisibleAboutDialogs()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<TForm3 *>(widget) && widget->isVisible()) {
            ++count;
        }
    }
    return count;
}

}  // namespace

class TestAbout : public TFixture
{
    Q_OBJECT

private slots:
    void theAboutButtonOpensOneModelessDialogCentred();
    void itReopensWhereItWasMovedToAndLeavesTheMainWindowAlone();
    void theWaysToCloseIt_data();
    void theWaysToCloseIt();
    void theControlsAreLaidOut_data();
    void theControlsAreLaidOut();
    void theTextsAndFonts();
    void theLinkOpensTheFeedbackPage();
    void aLinkThatCannotBeOpenedReportsNothing();

private:
    void SetUp() override;
    void TearDown() override;
    TForm3 *Open();

    // Held by pointer so that the program's life follows SetUp and TearDown and not that of the
    // test object, which outlives the single test.
    std::unique_ptr<TProgram> m_program;
};

void TestAbout::SetUp()
{
    m_program = std::make_unique<TProgram>();
}

void TestAbout::TearDown()
{
    m_program.reset();
}

// Returns null if the press made no dialog. A dialog that does not become active only gives a
// warning here; the caller's own checks have to fail on it.
TForm3 *TestAbout::Open()
{
    QTest::mouseClick((*m_program)->ui->ToolButton11, Qt::LeftButton);
    TForm3 *dialog = (*m_program)->Form3();
    // Activation arrives from the window system some time after show, and the focus and key checks
    // depend on it.
    if (dialog && !QTest::qWaitForWindowActive(dialog)) {
        qWarning("the About dialog did not become active");
    }
    return dialog;
}

void TestAbout::theAboutButtonOpensOneModelessDialogCentred()
{
    TForm1 &form = m_program->Form();
    // Null before the first press: the dialog is made on demand, not along with the main window.
    QVERIFY(!form.Form3());
    QCOMPARE(form.ui->ToolButton11->toolTip(), QStringLiteral("关于"));

    TForm3 *dialog = Open();

    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("关于"));
    const QRect main = form.frameGeometry();
    const QRect frame = dialog->frameGeometry();
    // Both rectangles include the window frames. With a main frame 400 wide at x = 100 and a
    // dialog frame 312 wide, left is 100 + (400 - 312) / 2 = 144.
    QCOMPARE(
        frame.topLeft(),
        QPoint(main.left() + (main.width() - frame.width()) / 2, main.top() + (main.height() - frame.height()) / 2));

    // A second press only brings the same dialog to the front.
    form.activateWindow();
    // The main window must really be in front first, or finding the dialog active after the second
    // press would prove nothing.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(Open(), dialog);
    QCOMPARE(VisibleAboutDialogs(), 1);
    QVERIFY(dialog->isActiveWindow());
    QCOMPARE(dialog->frameGeometry(), frame);
}

void TestAbout::itReopensWhereItWasMovedToAndLeavesTheMainWindowAlone()
{
    TForm1 &form = m_program->Form();
    const QRect mainPlace = form.geometry();
    const QString caption = form.Caption();
    TForm3 *dialog = Open();
    // The offset takes the dialog off its centred place, so centring it again on reopening would
    // show up as a different position.
    const QPoint moved = dialog->pos() + QPoint(70, -40);
    dialog->move(moved);
    // Turns null if closing deletes the dialog, which a plain pointer could not tell.
    QPointer<TForm3> kept(dialog);

    QTest::mouseClick(dialog->ui->Button1, Qt::LeftButton);

    QVERIFY(kept);
    QVERIFY(dialog->isHidden());
    QVERIFY(form.isVisible());
    QCOMPARE(form.geometry(), mainPlace);
    QCOMPARE(form.Caption(), caption);
    QCOMPARE(form.ui->LstClasses->Count(), 1);
    QVERIFY(m_boxes->Texts.isEmpty());

    QCOMPARE(Open(), dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->pos(), moved);
}

void TestAbout::theWaysToCloseIt_data()
{
    // The key is read only in rows whose way is "key"; the others carry 0 as a filler.
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("a click on the close button") << "click" << 0 << true;
    QTest::newRow("the close box or Alt+F4") << "close" << 0 << true;
    QTest::newRow("Enter presses the close button") << "key" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter of the number pad presses it too") << "key" << int(Qt::Key_Enter) << true;
    QTest::newRow("Space presses the close button") << "key" << int(Qt::Key_Space) << true;
    QTest::newRow("Escape does not close it") << "key" << int(Qt::Key_Escape) << false;
}

void TestAbout::theWaysToCloseIt()
{
    QFETCH(QString, way);
    QFETCH(int, key);
    QFETCH(bool, closes);
    TForm3 *dialog = Open();
    // Precondition for the Enter and Space rows: the close button holds the focus as soon as the
    // dialog opens.
    QCOMPARE(QApplication::focusWidget(), dialog->ui->Button1);
    QPointer<TForm3> kept(dialog);

    if (way == "click") {
        QTest::mouseClick(dialog->ui->Button1, Qt::LeftButton);
    } else if (way == "close") {
        QVERIFY(dialog->close());
    } else {
        // Sent to the native window, not to a widget, so Qt itself routes the key to whatever has
        // the focus.
        QTest::keyClick(dialog->windowHandle(), Qt::Key(key));
    }

    QVERIFY(kept);
    QCOMPARE(dialog->isVisible(), !closes);
    QVERIFY(m_program->Form().isVisible());
    QCOMPARE(m_program->Form().Form3(), dialog);
}

void TestAbout::theControlsAreLaidOut_data()
{
    // Geometries are relative to the parent named in the row. An empty text is compared as empty,
    // while a null QString skips the comparison, as for the contact line.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("the frame of the labels") << "GroupBox1"
                                             << "TForm3" << QRect(0, 0, 312, 266) << "";
    QTest::newRow("the program's name") << "Label1"
                                        << "GroupBox1" << QRect(83, 30, 150, 21) << "Halvory To Do List";
    QTest::newRow("the author") << "Label2"
                                << "GroupBox1" << QRect(83, 62, 134, 26) << "作者：Halvory";
    QTest::newRow("the contact line") << "Label3"
                                      << "GroupBox1" << QRect(99, 99, 110, 20) << QString();
    QTest::newRow("the feedback link") << "Label4"
                                       << "GroupBox1" << QRect(12, 143, 287, 25)
                                       << "有什么意见或发现了Bug，点击这里，呵呵";
    QTest::newRow("the close button") << "Button1"
                                      << "TForm3" << QRect(121, 196, 69, 28) << "关闭";
}

void TestAbout::theControlsAreLaidOut()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    TForm3 *dialog = Open();
    QCOMPARE(dialog->size(), QSize(312, 266));
    auto *control = dialog->findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), geometry);
    // True only if the parents are visible too, so this covers the frame around the labels as
    // well.
    QVERIFY(control->isVisible());
    // Only the close button takes the focus.
    QCOMPARE(control->focusPolicy() != Qt::NoFocus, name == "Button1");
    if (!text.isNull()) {
        // A group box keeps its caption in "title", the labels and the button in "text"; reading
        // by property name serves them all.
        const QVariant shown = control->property(name == "GroupBox1" ? "title" : "text");
        QCOMPARE(shown.toString(), text);
    }
}

void TestAbout::theTextsAndFonts()
{
    TForm3 *dialog = Open();
    Ui::TForm3 &ui = *dialog->ui;
    for (QLabel *label : { ui.Label1, ui.Label2, ui.Label3 }) {
        QCOMPARE(label->font().pixelSize(), 16);
        QVERIFY(!label->text().isEmpty());
    }
    QCOMPARE(dialog->font().pixelSize(), 11);
    const QFont link = ui.Label4->font();
    QCOMPARE(link.pixelSize(), 12);
    QVERIFY(link.bold());
    QVERIFY(link.underline());
    QCOMPARE(ui.Label4->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(ui.Label4->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(ui.Label4->toolTip(), QStringLiteral("程序更新主页"));
}

void TestAbout::theLinkOpensTheFeedbackPage()
{
    TUrlCatcher urls;
    TForm3 *dialog = Open();

    QTest::mouseClick(dialog->ui->Label4, Qt::LeftButton);

    QCOMPARE(urls.Opened.size(), 1);
    QCOMPARE(urls.Opened[0].toString(), QStringLiteral("https://example.org/tiskel/feedback"));
    QVERIFY(dialog->isVisible());
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestAbout::aLinkThatCannotBeOpenedReportsNothing()
{
    TUrlCatcher urls("Missing");
    TForm3 *dialog = Open();
    const QRect place = dialog->geometry();
    // Has to be announced before the click. QTest also fails the test if the warning never comes,
    // so this proves that the link did try to open the address.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No such method")));

    QTest::mouseClick(dialog->ui->Label4, Qt::LeftButton);

    QVERIFY(urls.Opened.isEmpty());
    QVERIFY(m_boxes->Texts.isEmpty());
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->geometry(), place);
}

QTEST_MAIN(TestAbout)
#include "tst_About.moc"
