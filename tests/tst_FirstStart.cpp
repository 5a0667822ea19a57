// The exit status of a first start that cannot create its list, on the program's own application object and
// without any window system: the status says the start failed.

#include "platform/Application.h"
#include "tests/TestSupport.h"

#include <QTest>

class TestFirstStart : public TFixture
{
    Q_OBJECT

private slots:
    void aFirstStartThatCannotCreateItsFileFails();
};

void TestFirstStart::aFirstStartThatCannotCreateItsFileFails()
{
    QVERIFY(BlockTheListFile());
    const int status = RunProgram(*TApplication::Instance());
    QCOMPARE(m_boxes->Texts, QStringList { QStringLiteral("不能创建数据库，请重新运行") });
    QCOMPARE(m_boxes->Captions, QStringList { QStringLiteral("严重错误") });
    QVERIFY2(status != 0, qPrintable(QString::number(status)));
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestFirstStart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FirstStart.moc"
