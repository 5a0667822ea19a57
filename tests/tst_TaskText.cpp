/*
 * Checks the TaskText functions against tables of names and addresses. Qt Test pairs each test
 * slot with the slot of the same name plus _data, runs that one first to fill the table, then
 * calls the test once per row. Rows share no state, and lengths are counted in UTF-16 units, so
 * the cases cluster around the cut limits of 35, 40 and 255.
 */
#include "platform/TaskText.h"

#include <QTest>

using namespace TaskText;

class TestTaskText : public QObject
{
    Q_OBJECT

private slots:
    void cuts_data();
    void cuts();
    void webAddress_data();
    void webAddress();
    void nameLimit_data();
    void nameLimit();
};

namespace {
const QString Emoji = QString::fromUtf8("😀");  // two UTF-16 units
}

void TestTaskText::cuts_data()
{
    // Column names and types must match the QFETCH lines in cuts(), since the lookup happens by
    // name at run time.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rowText");
    QTest::addColumn<QString>("paintedText");

    const QString a35(35, u'a');
    const QString a40(40, u'b');
    QTest::newRow("a short name stands whole") << "买菜"
                                               << "买菜"
                                               << "买菜";
    QTest::newRow("35 units are their own row text") << a35 << a35 << a35;
    QTest::newRow("36 units are cut at 35 for the row") << a35 + "X" << a35 + "..." << a35 + "X";
    QTest::newRow("40 units are painted whole") << a40 << a40.left(35) + "..." << a40;
    QTest::newRow("41 units are painted as 40 and dots") << a40 + "Y" << a40.left(35) + "..." << a40 + "...";
    // The emoji fills units 35 and 36, so a cut at 35 would leave half a surrogate pair; the row
    // text keeps 34. The whole name is 34 + 2 + 4 = 40 units, which still paints uncut.
    QTest::newRow("a two-unit character across the row cut is dropped whole")
        << QString(34, u'c') + Emoji + "tail" << QString(34, u'c') + "..." << QString(34, u'c') + Emoji + "tail";
    QTest::newRow("a two-unit character across the paint cut is dropped whole")
        << QString(39, u'd') + Emoji + "x" << QString(35, u'd') + "..." << QString(39, u'd') + "...";
    QTest::newRow("an empty name") << ""
                                   << ""
                                   << "";
}

void TestTaskText::cuts()
{
    QFETCH(QString, name);
    QFETCH(QString, rowText);
    QFETCH(QString, paintedText);
    QCOMPARE(RowText(name), rowText);
    QCOMPARE(PaintedText(name), paintedText);
}

void TestTaskText::webAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("web");

    QTest::newRow("http") << "http://example.org" << true;
    QTest::newRow("https") << "https://example.org/a b" << true;
    QTest::newRow("www with the dot") << "www.example.org" << true;
    QTest::newRow("leading blanks and capitals") << "   HTTP://EXAMPLE.ORG" << true;
    QTest::newRow("leading tab and line break") << "\t\r\nHttps://x" << true;
    QTest::newRow("www without the dot") << "wwwexample.org" << false;
    QTest::newRow("a single slash") << "http:/example.org" << false;
    QTest::newRow("another scheme") << "ftp://example.org" << false;
    // QString::trimmed() would strip U+00A0, so this row fails if the blank skipping is widened to
    // all Unicode spaces.
    QTest::newRow("a non-breaking space is not trimmed") << QString(QChar(0xA0)) + "http://x" << false;
    QTest::newRow("full-width letters are not lower-cased") << QString::fromUtf8("ＨＴＴＰ://x") << false;
    // Painting keeps the 40 blanks and replaces the address with dots, so nothing is left to
    // recognise.
    QTest::newRow("painted text of 40 blanks and an address")
        << PaintedText(QString(40, u' ') + "http://example.org") << false;
}

void TestTaskText::webAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, web);
    QCOMPARE(IsWebAddress(text), web);
}

void TestTaskText::nameLimit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("cut");

    const QString q255(255, u'q');
    QTest::newRow("255 units stay whole") << q255 << q255 << false;
    QTest::newRow("300 units keep the first 255") << QString(300, u'r') << QString(255, u'r') << true;
    QTest::newRow("a two-unit character at 255 is dropped whole")
        << QString(254, u's') + Emoji + "t" << QString(254, u's') << true;
    // 253 + 2 is exactly 255, so the pair fits and only the "v" goes.
    QTest::newRow("a two-unit character ending at 255 stays")
        << QString(253, u'u') + Emoji + "v" << QString(253, u'u') + Emoji << true;
}

void TestTaskText::nameLimit()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QFETCH(bool, cut);
    bool wasCut = false;
    // This call must come before the flag check because it sets wasCut; a mismatch here returns at
    // once and skips that check.
    QCOMPARE(CutToNameLimit(name, &wasCut), stored);
    QCOMPARE(wasCut, cut);
}

// Runs without an application object, so tests added here can't rely on one. The .moc include
// below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TestTaskText)
#include "tst_TaskText.moc"
