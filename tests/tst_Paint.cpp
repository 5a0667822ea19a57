// What a painted row looks like: frame, fill, text colours, underline and the two icons, pixel by pixel.

#include "platform/Colors.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QAccessible>
#include <QItemSelectionModel>
#include <QScreen>
#include <QTest>
#include <QWindow>

class TestPaint : public TFixture
{
    Q_OBJECT

private slots:
    void marginsAndOutline();
    void theCurrentRowOfTheFocusedListIsMarked();
    void textColours_data();
    void textColours();
    void icons_data();
    void icons();
    void aScreenReaderReadsTheRows();
    void aScreenReaderHearsTheSelection();
    void aScreenReaderFollowsRowsPutInAndTakenOut();

private:
    void SetUp() override;
    void TearDown() override;
    QImage Grab();
    TRect Row(int row) const { return m_program->Form().ui->LstClasses->ItemRect(row); }

    std::unique_ptr<TProgram> m_program;
};

namespace {

enum Rows
{
    OpenRow,
    FinishedRow,
    WebRow,
    FinishedWebRow,
    PinStatusRow,
    OutOfRangeStatusRow,
    LastRow,
};

// Glyphs are smoothed at their edges: their cores carry the text colour, give or take a little.
bool Near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 40 && std::abs(a.green() - b.green()) <= 40
        && std::abs(a.blue() - b.blue()) <= 40;
}

int CountColour(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += Near(image.pixelColor(x, y), colour) ? 1 : 0;
        }
    }
    return count;
}

// The longest horizontal run of `colour` in the area: an underline is a long one.
int LongestRun(const QImage &image, const QRect &area, const QColor &colour)
{
    int longest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int run = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            run = image.pixelColor(x, y) == colour ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

// A picture as it looks on the list: a few of its pixels that no other picture shares, at (x, y) from its top-left
// corner. Written down from the pictures in resources/icons, never drawn by the program under test.
struct TPixel
{
    int x;
    int y;
    QColor colour;
};
using TPicture = std::vector<TPixel>;

// The blue "i" on a white face.
const TPicture OpenMark = { { 7, 9, QColor(0x1f5fd6) }, { 7, 12, QColor(0x1f5fd6) }, { 3, 7, Qt::white } };
// The red tick on a brown board.
const TPicture FinishedMark = { { 11, 6, QColor(0xe32222) }, { 7, 10, QColor(0xe32222) }, { 3, 12, QColor(0xc8924f) } };
// The grey pin, leaning to the right.
const TPicture PinMark = { { 6, 7, QColor(0xb3b8bf) }, { 9, 5, QColor(0xb3b8bf) }, { 0, 15, Colors::ListColor } };
// The red bar across a round grey button.
const TPicture DeleteMark = { { 4, 7, QColor(0xd91c1c) }, { 11, 8, QColor(0xd91c1c) }, { 0, 0, Colors::ListColor } };
// Nothing: the list's colour only.
const TPicture NoPicture = {};

// The first pixel of the 16 x 16 square at `topLeft` that differs from `picture`, or an empty string.
QString Mismatch(const QImage &image, QPoint topLeft, const TPicture &picture)
{
    TPicture expected = picture;
    if (picture.empty()) {
        for (int i = 0; i < 16 * 16; ++i) {
            expected.push_back({ i % 16, i / 16, Colors::ListColor });
        }
    }
    for (const TPixel &pixel : expected) {
        const QColor shown = image.pixelColor(topLeft + QPoint(pixel.x, pixel.y));
        if (shown != pixel.colour) {
            return QStringLiteral("(%1, %2) is %3, expected %4")
                .arg(pixel.x)
                .arg(pixel.y)
                .arg(shown.name(), pixel.colour.name());
        }
    }
    return QString();
}

}  // namespace

Q_DECLARE_METATYPE(TPicture)

void TestPaint::SetUp()
{
    SeedTasks({ "MMMM open", "MMMM finished", "  HTTP://EXAMPLE.ORG", "www.example.org", "MMMM status five",
                "MMMM status twelve", "MMMM last" },
              { "1", "0", "1", "0", "5", "12", "1" });
    m_program = std::make_unique<TProgram>();
    QVERIFY(QTest::qWaitForWindowExposed(&m_program->Form()));
}

void TestPaint::TearDown()
{
    m_program.reset();
}

QImage TestPaint::Grab()
{
    QWidget *viewport = m_program->Form().ui->LstClasses->viewport();
    return viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void TestPaint::marginsAndOutline()
{
    TListBox *list = m_program->Form().ui->LstClasses;
    list->selectionModel()->select(list->model()->index(FinishedRow, 0), QItemSelectionModel::Select);
    const QImage image = Grab();
    const QColor highlight = list->palette().color(QPalette::Highlight);

    const TRect open = Row(OpenRow);
    const TRect selected = Row(FinishedRow);
    // The 3-pixel margin keeps the list's colour around every row but the current one of the focused list.
    for (const TRect &row : { open, selected }) {
        QCOMPARE(image.pixelColor(row.Left + 1, row.Top + 1), Colors::ListColor);
        QCOMPARE(image.pixelColor(row.Right - 2, row.Bottom - 2), Colors::ListColor);
    }
    // A selected row has a red outline and the highlight fill; an unselected one shows no outline at all.
    QCOMPARE(image.pixelColor(200, selected.Top + 3), Colors::clRed);
    QCOMPARE(image.pixelColor(selected.Left + 3, selected.Top + 14), Colors::clRed);
    QCOMPARE(image.pixelColor(300, selected.Top + 14), highlight);
    QCOMPARE(image.pixelColor(200, open.Top + 3), Colors::ListColor);
    QCOMPARE(image.pixelColor(300, open.Top + 14), Colors::ListColor);
    // The outline's columns: x = 3 to 355 on the 360-pixel row, the same at every height.
    int leftmost = image.width();
    int rightmost = -1;
    for (int y = selected.Top; y < selected.Bottom; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == Colors::clRed) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
        }
    }
    QCOMPARE(selected.Right, 360);
    QCOMPARE(leftmost, 3);
    QCOMPARE(rightmost, 355);
    // Its text keeps the colour of its status.
    QVERIFY(CountColour(image, QRect(26, selected.Top + 4, 200, 18), Colors::clGray) > 5);
}

// What the window shows on the screen, not a fresh rendering: a marker left behind stays in it.
void TestPaint::theCurrentRowOfTheFocusedListIsMarked()
{
    TForm1 &form = m_program->Form();
    TListBox *list = form.ui->LstClasses;
    // The pixels of a row's margin, left and top, that are not the list's colour.
    const auto marked = [&](int row) {
        const QPoint listAt = list->viewport()->mapTo(&form, QPoint(0, 0));
        const QImage shown
            = form.windowHandle()->screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const TRect rect = Row(row);
        int count = 0;
        for (int y = rect.Top + 1; y < rect.Bottom - 1; ++y) {
            count += shown.pixelColor(listAt + QPoint(rect.Left + 1, y)) != Colors::ListColor ? 1 : 0;
        }
        for (int x = rect.Left + 1; x < rect.Right - 1; ++x) {
            count += shown.pixelColor(listAt + QPoint(x, rect.Top + 1)) != Colors::ListColor ? 1 : 0;
        }
        return count;
    };
    list->setFocus(Qt::OtherFocusReason);
    QCOMPARE(list->ItemIndex(), int(LastRow));
    QTRY_VERIFY(marked(LastRow) > 10);
    QCOMPARE(marked(OpenRow), 0);

    // The arrow keys move the current row, and the marker with it.
    QTest::keyClick(list, Qt::Key_Up);
    QTRY_VERIFY(marked(LastRow - 1) > 10);
    QTRY_COMPARE(marked(LastRow), 0);

    // The focus leaving the list takes it away, and its coming back brings it back.
    QTest::keyClick(list, Qt::Key_F2);
    QVERIFY(form.ui->Edit1->hasFocus());
    QTRY_COMPARE(marked(LastRow - 1), 0);
    QTest::keyClick(form.ui->Edit1, Qt::Key_Return);
    QVERIFY(list->hasFocus());
    QTRY_VERIFY(marked(LastRow - 1) > 10);
}

void TestPaint::textColours_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("underlined");
    QTest::newRow("an open task is white") << int(OpenRow) << Colors::clWhite << false;
    QTest::newRow("a finished task is grey") << int(FinishedRow) << Colors::clGray << false;
    QTest::newRow("an open web address is blue and underlined") << int(WebRow) << Colors::clBlue << true;
    QTest::newRow("a finished web address is grey and underlined") << int(FinishedWebRow) << Colors::clGray << true;
    QTest::newRow("another status is painted as open") << int(PinStatusRow) << Colors::clWhite << false;
}

void TestPaint::textColours()
{
    QFETCH(int, row);
    QFETCH(QColor, colour);
    QFETCH(bool, underlined);
    const QImage image = Grab();
    const TRect rect = Row(row);
    const QRect text(26, rect.Top + 4, 220, 20);
    QVERIFY2(CountColour(image, text, colour) > 5, "no glyph pixels in the status colour");
    if (underlined) {
        QVERIFY(LongestRun(image, text, colour) >= 40);
    } else {
        QVERIFY(LongestRun(image, text, colour) < 20);
    }
}

void TestPaint::icons_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<TPicture>("status");
    QTest::newRow("open: the open mark") << int(OpenRow) << OpenMark;
    QTest::newRow("finished: the finished mark") << int(FinishedRow) << FinishedMark;
    QTest::newRow("status 5: the pin") << int(PinStatusRow) << PinMark;
    QTest::newRow("status 12: no picture") << int(OutOfRangeStatusRow) << NoPicture;
}

void TestPaint::icons()
{
    QFETCH(int, row);
    QFETCH(TPicture, status);
    const QImage image = Grab();
    const TRect rect = Row(row);
    const QString statusShown = Mismatch(image, QPoint(rect.Left + 6, rect.Top + 5), status);
    QVERIFY2(statusShown.isEmpty(), qPrintable("status icon: " + statusShown));
    const QString deleteShown = Mismatch(image, QPoint(rect.Right - 17, rect.Top + 5), DeleteMark);
    QVERIFY2(deleteShown.isEmpty(), qPrintable("delete icon: " + deleteShown));
}

QTEST_MAIN(TestPaint)
void TestPaint::aScreenReaderReadsTheRows()
{
    TListBox *list = m_program->Form().ui->LstClasses;
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(list);
    QVERIFY(view);
    QCOMPARE(view->role(), QAccessible::List);
    QAccessibleTableInterface *rows = view->tableInterface();
    QVERIFY(rows);
    QCOMPARE(rows->rowCount(), int(LastRow) + 1);
    QCOMPARE(view->childCount(), int(LastRow) + 1);
    QAccessibleInterface *cell = rows->cellAt(WebRow, 0);
    QVERIFY(cell);
    QCOMPARE(cell->role(), QAccessible::ListItem);
    QCOMPARE(cell->text(QAccessible::Name), ClassesInfoList->Items(WebRow));
    QCOMPARE(cell->parent(), view);
    QCOMPARE(view->indexOfChild(cell), int(WebRow));
    QCOMPARE(rows->cellAt(WebRow, 0), cell);  // asked again, the same row
    QCOMPARE(rows->cellAt(LastRow, 0)->text(QAccessible::Name), ClassesInfoList->Items(LastRow));
    QVERIFY(!rows->cellAt(LastRow + 1, 0));
    QVERIFY(!rows->cellAt(-1, 0));
    QVERIFY(!rows->cellAt(WebRow, 1));
}

void TestPaint::aScreenReaderHearsTheSelection()
{
    TListBox *list = m_program->Form().ui->LstClasses;
    list->setFocus();
    list->ClearSelection();
    list->selectionModel()->select(list->model()->index(WebRow, 0), QItemSelectionModel::Select);
    list->selectionModel()->select(list->model()->index(LastRow, 0), QItemSelectionModel::Select);
    list->SetItemIndex(LastRow);
    QTRY_VERIFY(list->hasFocus());

    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(list);
    QAccessibleTableInterface *rows = view->tableInterface();
    QCOMPARE(rows->selectedRows(), QList<int>({ WebRow, LastRow }));
    QCOMPARE(rows->selectedCellCount(), 2);
    QVERIFY(rows->isRowSelected(WebRow));
    QVERIFY(!rows->isRowSelected(OpenRow));
    const QList<QAccessibleInterface *> cells = rows->selectedCells();
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells.at(0), rows->cellAt(WebRow, 0));

    const QAccessible::State web = rows->cellAt(WebRow, 0)->state();
    QVERIFY(web.selected);
    QVERIFY(web.selectable);
    QVERIFY(!web.focused);
    const QAccessible::State last = rows->cellAt(LastRow, 0)->state();
    QVERIFY(last.selected);
    QVERIFY(last.focused);
    QCOMPARE(view->focusChild(), rows->cellAt(LastRow, 0));
    const QAccessible::State open = rows->cellAt(OpenRow, 0)->state();
    QVERIFY(!open.selected);
    QVERIFY(open.selectable);
    QVERIFY(open.focusable);
}

void TestPaint::aScreenReaderFollowsRowsPutInAndTakenOut()
{
    TListBox *list = m_program->Form().ui->LstClasses;
    QAccessibleTableInterface *rows = QAccessible::queryAccessibleInterface(list)->tableInterface();
    QCOMPARE(rows->cellAt(WebRow, 0)->text(QAccessible::Name), ClassesInfoList->Items(WebRow));
    const QAccessible::Id lastRowsCell = QAccessible::uniqueId(rows->cellAt(LastRow, 0));
    const QString finishedWeb = ClassesInfoList->Items(FinishedWebRow);
    const QString web = ClassesInfoList->Items(WebRow);

    // A row taken out above: every row below moves up one, and the last row is gone.
    ClassesInfoList->RemoveRow(OpenRow);
    QCOMPARE(rows->rowCount(), int(LastRow));
    QCOMPARE(rows->cellAt(WebRow, 0)->text(QAccessible::Name), finishedWeb);
    QVERIFY(!rows->cellAt(LastRow, 0));
    QVERIFY(!QAccessible::accessibleInterface(lastRowsCell));  // the rows made before are dropped

    // A row put in above: they move down again.
    TTaskRecords added;
    added.Add(TTaskText::Utf16(u"put in"), TTaskText::Utf16(u"2020-01-01"), 0, 0, 1, 9999);
    ClassesInfoList->InsertRow(OpenRow, added, 0);
    QCOMPARE(rows->rowCount(), int(LastRow) + 1);
    QCOMPARE(rows->cellAt(WebRow, 0)->text(QAccessible::Name), web);
    QCOMPARE(rows->cellAt(OpenRow, 0)->text(QAccessible::Name), ClassesInfoList->Items(OpenRow));
    QVERIFY(ClassesInfoList->Items(OpenRow).contains(QStringLiteral("put in")));
}

#include "tst_Paint.moc"
