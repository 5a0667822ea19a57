// The toolbar's sync button: there only in a folder linked to a server, in the toolbar's free space; its tooltip
// tells where the sync stands (when the list last agreed with the server, what waits, why it cannot go on), a press
// shows the same in a box, and a refusal the user must act on is told in a box once, while plain offline never is.

#include "platform/TaskText.h"
#include "sync/SyncWorker.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QToolButton>

namespace {

TSyncStatus Status(TSyncStatus::TKind kind, int waiting, const QString &reason = {})
{
    TSyncStatus status;
    status.kind = kind;
    status.waiting = waiting;
    status.reason = reason;
    return status;
}

}  // namespace

class TestSyncButton : public TFixture
{
    Q_OBJECT

private slots:
    void theButtonIsThereOnlyWithAServer();
    void theTooltipAndTheBoxTellTheWholeState();
    void aRefusalIsToldOnceAndOfflineNever();
    void theWorkerTellsItsStatus();
    void aRefusalOfTheServersIsToldInABox();
    void aKeptConflictIsToldAtTheNextStartAndThenNoMore();
};

void TestSyncButton::theButtonIsThereOnlyWithAServer()
{
    SeedTasks({ "a" });
    {
        TProgram program;
        QCOMPARE(program->SyncButton(), nullptr);
        QCOMPARE(program->ui->ToolBar1->findChild<QToolButton *>(QStringLiteral("SyncButton")), nullptr);
    }
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    TProgram program;
    QToolButton *button = program->SyncButton();
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QVERIFY(!button->icon().isNull());
    // In the toolbar's free space: inside it, over no other control of it.
    const QRect place = button->geometry();
    QVERIFY(program->ui->ToolBar1->rect().contains(place));
    for (QToolButton *other : program->ui->ToolBar1->findChildren<QToolButton *>()) {
        if (other != button && other->isVisible()) {
            QVERIFY2(!other->geometry().intersects(place), qPrintable(other->objectName()));
        }
    }
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
}

void TestSyncButton::theTooltipAndTheBoxTellTheWholeState()
{
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    SeedTasks({ "a" });
    TProgram program;
    QToolButton *button = program->SyncButton();
    QVERIFY(button);
    const QString why = QStringLiteral("无法连接到服务器：") + QString(300, u'x');
    TSyncStatus offline = Status(TSyncStatus::Offline, 3, why);
    program->ShowSyncStatus(offline);
    // The whole reason, however long: the caption may show only its start.
    QVERIFY2(button->toolTip().contains(QStringLiteral("离线")), qPrintable(button->toolTip()));
    QVERIFY(button->toolTip().contains(QStringLiteral("等待同步的修改：3 项")));
    QVERIFY(button->toolTip().contains(why));
    QVERIFY(button->toolTip().contains(QStringLiteral("还没有与服务器一致过")));
    const QIcon offlineLook = button->icon();

    TSyncStatus inStep = Status(TSyncStatus::InStep, 0);
    inStep.lastAgreed = QDateTime(QDate(2027, 1, 4), QTime(9, 30, 5));
    program->ShowSyncStatus(inStep);
    QVERIFY(button->toolTip().contains(QStringLiteral("已与服务器同步")));
    QVERIFY2(button->toolTip().contains(QStringLiteral("上次与服务器一致：2027-01-04 09:30:05")),
             qPrintable(button->toolTip()));
    QVERIFY(!button->toolTip().contains(QStringLiteral("原因")));
    QVERIFY(button->icon().cacheKey() != offlineLook.cacheKey());

    // A press tells the same in a box.
    program->ShowSyncStatus(offline);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(m_boxes->Texts.size(), 1);
    QCOMPARE(m_boxes->Texts[0], button->toolTip());
    QCOMPARE(program->Caption(), QStringLiteral("a"));  // the caption is the worker's to tell, not the button's
}

void TestSyncButton::aRefusalIsToldOnceAndOfflineNever()
{
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    SeedTasks({ "a" });
    TProgram program;
    const QString password = QStringLiteral("服务器拒绝了密码（server）：password authentication failed");
    program->ShowSyncStatus(Status(TSyncStatus::Offline, 1, QStringLiteral("connection refused")));
    QTest::qWait(300);
    QCOMPARE(m_boxes->Texts, QStringList());

    program->ShowSyncStatus(Status(TSyncStatus::NeedsUser, 1, password));
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts.size(), 1, 5000);
    QVERIFY2(m_boxes->Texts[0].contains(password), qPrintable(m_boxes->Texts[0]));
    // The same refusal again, or after a spell offline: not told again.
    program->ShowSyncStatus(Status(TSyncStatus::NeedsUser, 2, password));
    program->ShowSyncStatus(Status(TSyncStatus::Offline, 2, QStringLiteral("timeout")));
    program->ShowSyncStatus(Status(TSyncStatus::NeedsUser, 2, password));
    QTest::qWait(300);
    QCOMPARE(m_boxes->Texts.size(), 1);
    // Another refusal is; and once in step, the first one is news again.
    const QString rights = QStringLiteral("此用户没有修改清单的权限");
    program->ShowSyncStatus(Status(TSyncStatus::NeedsUser, 2, rights));
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts.size(), 2, 5000);
    QVERIFY(m_boxes->Texts[1].contains(rights));
    program->ShowSyncStatus(Status(TSyncStatus::InStep, 0));
    program->ShowSyncStatus(Status(TSyncStatus::NeedsUser, 1, password));
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts.size(), 3, 5000);
}

// The worker's own status: a server that refuses connections is offline, with the reason.
void TestSyncButton::theWorkerTellsItsStatus()
{
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    SeedTasks({ "a" });
    TProgram program;
    TSyncWorker *worker = program->SyncWorker();
    QVERIFY(worker);
    QTRY_VERIFY_WITH_TIMEOUT(program->SyncButton()->toolTip().contains(QStringLiteral("原因：")), 10000);
    QVERIFY2(program->SyncButton()->toolTip().startsWith(QStringLiteral("离线")),
             qPrintable(program->SyncButton()->toolTip()));
    QVERIFY(program->SyncButton()->toolTip().contains(QStringLiteral("等待同步的修改：1 项")));
    QCOMPARE(m_boxes->Texts, QStringList());
}

// A real server that refuses the list (no such database on it): the window tells it in a box, once.
void TestSyncButton::aRefusalOfTheServersIsToldInABox()
{
    const QString server = qEnvironmentVariable("TISKEL_TEST_SERVER");
    if (server.isEmpty()) {
        QSKIP("no test server (TISKEL_TEST_SERVER)");
    }
    QString address = server;
    address.replace(QRegularExpression(QStringLiteral("dbname=\\S+")), QStringLiteral("dbname=no_such_list"));
    WriteServerFile(address);
    SeedTasks({ "a" });
    TProgram program;
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts.size(), 1, 10000);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("服务器上没有这个数据库")), qPrintable(m_boxes->Texts[0]));
    QVERIFY(program->SyncButton()->toolTip().startsWith(QStringLiteral("同步需要你处理")));
    // The worker tries again now and then, and finds the same: told once.
    QTest::qWait(3000);
    QCOMPARE(m_boxes->Texts.size(), 1);
}

// A conflict an earlier run found and kept in Link.dll, the window having ended before the user came back: told at
// the next start, once the user is at the window, with its name on the clipboard; then Link.dll keeps it no more.
void TestSyncButton::aKeptConflictIsToldAtTheNextStartAndThenNoMore()
{
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    SeedTasks({ "theirs" });
    const auto kept = [] {
        TPeer peer;
        QSqlQuery query(peer.Db());
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'tiskel_sync_conflict'"))
            || !query.next() || query.value(0).toInt() == 0) {
            return -1;
        }
        return query.exec(QStringLiteral("SELECT count(*) FROM tiskel_sync_conflict")) && query.next()
            ? query.value(0).toInt()
            : -1;
    };
    {
        TProgram program;  // its sync makes its side tables in Link.dll
        QTRY_COMPARE_WITH_TIMEOUT(kept(), 0, 10000);
    }
    const QString message = QStringLiteral("任务“a”已在另一台机器上改名为“theirs”，本机改的名称“mine”没有保存。");
    TPeer().Exec(
        QStringLiteral("INSERT INTO tiskel_sync_conflict (message, clipboard) VALUES ('%1', 'mine')").arg(message));
    {
        TProgram program;
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts,
                                  QStringList { message + QLatin1Char('\n') + TaskText::NameOnClipboardLine }, 10000);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("mine"));
        QTRY_COMPARE_WITH_TIMEOUT(kept(), 0, 5000);
    }
    TProgram program;
    QTest::qWait(1500);
    QCOMPARE(m_boxes->Texts.size(), 1);
}

QTEST_MAIN(TestSyncButton)
#include "tst_SyncButton.moc"
