// The message boxes speak Chinese: their buttons, Qt's own texts, and the first line of an engine's failure.

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "store/StoreError.h"
#include "tests/TestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

// Reads back the texts a user would meet by two routes. The button test drops the recorder, opens
// a real modal box and collects its captions from inside that box's event loop; the test of
// failures keeps the recorder and compares what HandleException passed to it. That later test
// dereferences m_boxes again, so it relies on the fixture making a new recorder. Qt Test runs the
// slots in declaration order, so the buttons are read before the translations test has loaded Qt's
// own texts.
class TestDialogs : public TFixture
{
    Q_OBJECT

private slots:
    void theButtonsAreChinese_data();
    void theButtonsAreChinese();
    void qtsOwnTextsAreChinese();
    void anEnginesFailureFollowsALineOfOurs_data();
    void anEnginesFailureFollowsALineOfOurs();
};

void TestDialogs::theButtonsAreChinese_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("OK") << int(Dialogs::ButtonsOk) << QStringList { "确定" };
    QTest::newRow("OK and Cancel") << int(Dialogs::ButtonsOkCancelDefaultCancel) << QStringList { "取消", "确定" };
    QTest::newRow("Yes and No") << int(Dialogs::ButtonsYesNoDefaultNo) << QStringList { "否", "是" };
}

void TestDialogs::theButtonsAreChinese()
{
    QFETCH(int, buttons);
    QFETCH(QStringList, texts);
    m_boxes.reset();  // the real box, not the recorder
    // Without Qt's translations: the program names the buttons itself.
    QStringList shown;
    // MessageBox blocks in an event loop of its own, so the check is queued before the call; the
    // zero timer fires once that loop runs and the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        for (QAbstractButton *button : box->buttons()) {
            shown << button->text();
        }
        // Ends the modal loop; without it MessageBox would not return.
        box->reject();
    });
    Dialogs::TRequest request;
    request.text = QStringLiteral("问题");
    request.buttons = Dialogs::TButtons(buttons);
    Dialogs::MessageBox(nullptr, request);
    // The platform decides the order of buttons in a box, so both sides are sorted and only the
    // captions count.
    shown.sort();
    texts.sort();
    QCOMPARE(shown, texts);
}

void TestDialogs::qtsOwnTextsAreChinese()
{
    auto *app = static_cast<TApplication *>(QCoreApplication::instance());
    QVERIFY(app->LoadQtTranslations());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QCOMPARE(QCoreApplication::translate("QLineEdit", "&Paste"), QStringLiteral("粘贴(&P)"));
}

void TestDialogs::anEnginesFailureFollowsALineOfOurs_data()
{
    QTest::addColumn<bool>("ours");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the engine's") << false << "操作未能完成，数据库报告的错误如下：\ndatabase is locked";
    QTest::newRow("the program's own") << true << "database is locked";
}

void TestDialogs::anEnginesFailureFollowsALineOfOurs()
{
    QFETCH(bool, ours);
    QFETCH(QString, shown);
    // Both rows use this one text, so only the exception's type decides whether the extra line
    // appears.
    const QString text = QStringLiteral("database is locked");
    if (ours) {
        TApplication::HandleException(TOwnMessage(text));
    } else {
        TApplication::HandleException(TStoreError(text));
    }
    QCOMPARE(m_boxes->Texts, QStringList { shown });
}

// The application object of the program, so that its translations can be loaded.
int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TestDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Dialogs.moc"
