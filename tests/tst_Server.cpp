// A folder linked to a server ("Link.server"): the window works on "Link.dll" exactly as without one, whether the
// server answers, is gone or is frozen; it tells the sync's state in its caption and the sync's conflicts in a box
// once the user is at the window; it hands every write to the sync at once. Also the rules of the address line, and
// the move of a file's list to an empty server list.

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/TaskText.h"
#include "store/MoveToServer.h"
#include "store/ServerAddress.h"
#include "store/StoreError.h"
#include "sync/SyncWorker.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The rows as another program reads them from "Link.dll": name, status, in id order.
QStringList Rows()
{
    TPeer peer;
    QStringList rows;
    for (const TStoredTask &task : peer.Tasks()) {
        rows << task.TABLENAME.toString() + QLatin1Char('|') + task.TOTALPAGES.toString();
    }
    return rows;
}

void Seed(const QStringList &names)
{
    TPeer peer;
    peer.CreateTable();
    for (const QString &name : names) {
        peer.Add(name);
    }
}

// A server that takes connections and never answers, as a frozen one does: the system completes each connection
// into the backlog of a socket that no one accepts from or reads.
class TFrozenServer
{
public:
    TFrozenServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_socket, 64) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
            qFatal("cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
    }
    ~TFrozenServer() { ::close(m_socket); }
    TFrozenServer(const TFrozenServer &) = delete;
    TFrozenServer &operator=(const TFrozenServer &) = delete;
    int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// The bytes of every name "Link.dll" holds, in id order, as hexadecimal UTF-8.
QStringList StoredNameBytes()
{
    TPeer peer;
    QSqlQuery query(peer.Db());
    if (!query.exec(QStringLiteral("SELECT hex(TABLENAME) FROM TABLES ORDER BY id"))) {
        qFatal("names: %s", qPrintable(query.lastError().text()));
    }
    QStringList names;
    while (query.next()) {
        names << query.value(0).toString();
    }
    return names;
}

QString Hex(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toHex().toUpper());
}

// A name typed into the open editor and stored with Enter.
void TypeName(TForm1 &form, const QString &name)
{
    form.ui->Edit1->setText(name);
    QTest::keyClick(form.ui->Edit1, Qt::Key_Return);
}

void SelectRow(TForm1 &form, int row)
{
    form.ui->LstClasses->SetItemIndex(row);
    form.ui->LstClasses->selectionModel()->select(ClassesInfoList->index(row), QItemSelectionModel::ClearAndSelect);
}

}  // namespace

class TestServerLink : public TFixture
{
    Q_OBJECT

private slots:
    void addressesWithAPasswordAreRefused_data();
    void addressesWithAPasswordAreRefused();
    void aServerAcrossTheNetworkMustProveItsIdentity_data();
    void aServerAcrossTheNetworkMustProveItsIdentity();

    void theWindowWorksOnTheFileWhateverTheServerDoes_data();
    void theWindowWorksOnTheFileWhateverTheServerDoes();
    void namesAreStoredByteForByte_data();
    void namesAreStoredByteForByte();
    void anotherProgramsChangeComesIn();
    void aFirstStartShowsItsFirstTaskAtOnceWhateverTheServerDoes_data();
    void aFirstStartShowsItsFirstTaskAtOnceWhateverTheServerDoes();
    void aFirstStartTakesTheServersListOnceItAnswers_data();
    void aFirstStartTakesTheServersListOnceItAnswers();

    void theSyncStateShowsInFrontOfTheCaption();
    void theWorkersSignalsReachTheWindow();
    void aConflictIsToldWhenTheUserIsAtTheWindow_data();
    void aConflictIsToldWhenTheUserIsAtTheWindow();
    void everyWriteIsHandedToTheSync_data();
    void everyWriteIsHandedToTheSync();

    void movingToTheServerCopiesEveryTaskOnce();
};

void TestServerLink::addressesWithAPasswordAreRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("refused");
    QTest::newRow("uri") << "postgresql://anna@nas.local/tiskel?sslmode=verify-full" << false;
    QTest::newRow("service") << "service=tiskel" << false;
    QTest::newRow("settings") << "host=/run/postgresql dbname=tiskel" << false;
    QTest::newRow("uri with a password") << "postgresql://anna:secret@nas.local/tiskel" << true;
    QTest::newRow("password setting") << "host=nas.local password=secret" << true;
    QTest::newRow("password in the query") << "postgresql://nas.local/tiskel?password=secret" << true;
    QTest::newRow("empty") << "  " << true;
    QTest::newRow("unreadable") << "host='unterminated" << true;
}

void TestServerLink::addressesWithAPasswordAreRefused()
{
    QFETCH(QString, line);
    QFETCH(bool, refused);
    const TServerAddress address = ParseServerAddress(line);
    QCOMPARE(!address.Error.isEmpty(), refused);
    // The refusal never repeats the secret.
    QVERIFY(!address.Error.contains(QStringLiteral("secret")));
    if (!refused) {
        QVERIFY(!address.Describe().isEmpty());
    }
}

void TestServerLink::aServerAcrossTheNetworkMustProveItsIdentity_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("sslmode");  // what the connection asks for; empty: libpq's default
    QTest::addColumn<bool>("unchecked");  // the caption warns that the server's identity goes unchecked

    QTest::newRow("a host name") << "postgresql://anna@nas.local/tiskel"
                                 << "verify-full" << false;
    QTest::newRow("an address") << "host=192.168.1.5 dbname=tiskel"
                                << "verify-full" << false;
    QTest::newRow("an IPv6 address") << "host=fe80::1 dbname=tiskel"
                                     << "verify-full" << false;
    QTest::newRow("a name that starts like a loopback address") << "host=127.0.0.1.nip.io"
                                                                << "verify-full" << false;
    QTest::newRow("a network address behind a loopback name") << "host=localhost hostaddr=192.168.1.5"
                                                              << "verify-full" << false;
    QTest::newRow("one of several hosts across the network") << "host=localhost,nas.local"
                                                             << "verify-full" << false;
    QTest::newRow("asks for the name checked") << "host=nas.local sslmode=verify-full"
                                               << "verify-full" << false;
    QTest::newRow("asks for the authority checked") << "host=nas.local sslmode=verify-ca"
                                                    << "verify-ca" << false;
    QTest::newRow("asks for encryption only") << "postgresql://nas.local/tiskel?sslmode=require"
                                              << "require" << true;
    QTest::newRow("asks for encryption the old way") << "host=nas.local requiressl=1"
                                                     << "require" << true;
    QTest::newRow("asks for TLS when offered") << "host=nas.local sslmode=prefer"
                                               << "prefer" << true;
    QTest::newRow("asks for no TLS") << "host=nas.local sslmode=disable"
                                     << "disable" << true;
    QTest::newRow("the local socket") << "postgresql:///tiskel"
                                      << "" << false;
    QTest::newRow("a socket folder") << "host=/run/postgresql dbname=tiskel"
                                     << "" << false;
    QTest::newRow("localhost") << "postgresql://anna@localhost/tiskel"
                               << "" << false;
    QTest::newRow("a loopback address") << "host=127.0.0.2"
                                        << "" << false;
    QTest::newRow("the IPv6 loopback address") << "postgresql://[::1]/tiskel"
                                               << "" << false;
    QTest::newRow("a name checked against a loopback address") << "host=nas.local hostaddr=127.0.0.1"
                                                               << "" << false;
    QTest::newRow("weak on this machine") << "host=localhost sslmode=disable"
                                          << "disable" << false;
    QTest::newRow("a service: its file decides") << "service=tiskel"
                                                 << "" << false;
}

void TestServerLink::aServerAcrossTheNetworkMustProveItsIdentity()
{
    QFETCH(QString, line);
    QFETCH(QString, sslmode);
    QFETCH(bool, unchecked);
    for (const char *variable : { "PGHOST", "PGHOSTADDR", "PGSSLMODE", "PGREQUIRESSL" }) {
        QVERIFY(qEnvironmentVariableIsEmpty(variable));
    }
    const TServerAddress address = ParseServerAddress(line);
    QVERIFY2(address.Error.isEmpty(), qPrintable(address.Error));
    QCOMPARE(address.SslMode(), sslmode);
    QCOMPARE(address.IdentityUnchecked(), unchecked);
}

void TestServerLink::theWindowWorksOnTheFileWhateverTheServerDoes_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("nothing listens") << "nothing";
    QTest::newRow("frozen") << "frozen";
    QTest::newRow("a line that is refused") << "password";
}

void TestServerLink::theWindowWorksOnTheFileWhateverTheServerDoes()
{
    QFETCH(QString, server);
    // A window that sent one statement to the frozen server would wait on it for good.
    TFrozenServer frozen;
    if (server == QStringLiteral("frozen")) {
        WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:%1/tiskel").arg(frozen.Port()));
    } else if (server == QStringLiteral("nothing")) {
        WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    } else {
        WriteServerFile(QStringLiteral("postgresql://tiskel:secret@127.0.0.1:1/tiskel"));
    }
    TProgram program;
    QVERIFY(program->SyncWorker());
    // The first start made "Link.dll" with its first task, as in a folder without a server.
    QCOMPARE(Rows(), QStringList { QStringLiteral("新任务|1") });

    QGuiApplication::clipboard()->setText(QStringLiteral("buy 'milk'"));
    Guarded([&] { program->MNewToDoClick(); });
    TypeName(program.Form(), QStringLiteral("buy 'bread'"));
    QGuiApplication::clipboard()->setText(QStringLiteral("call Bob"));
    Guarded([&] { program->MNewToDoClick(); });
    TypeName(program.Form(), QStringLiteral("call Bob"));
    QCOMPARE(Rows(), (QStringList { "新任务|1", "buy 'bread'|1", "call Bob|1" }));

    // Finished, cleared, brought back; deleted, brought back; the three orders.
    QTest::mouseClick(program->ui->LstClasses->viewport(), Qt::LeftButton, {}, RowPoint(program.Form(), 1, 10));
    QCOMPARE(Rows(), (QStringList { "新任务|1", "buy 'bread'|0", "call Bob|1" }));
    Guarded([&] { program->btnClearClick(); });
    QCOMPARE(Rows(), (QStringList { "新任务|1", "call Bob|1" }));
    Guarded([&] { program->UndoLastCommand(); });
    QCOMPARE(Rows(), (QStringList { "新任务|1", "buy 'bread'|0", "call Bob|1" }));
    SelectRow(program.Form(), 0);
    Guarded([&] { program->MDelToDoClick(); });
    QCOMPARE(Rows(), (QStringList { "buy 'bread'|0", "call Bob|1" }));
    Guarded([&] { program->UndoLastCommand(); });
    QCOMPARE(Rows(), (QStringList { "新任务|1", "buy 'bread'|0", "call Bob|1" }));
    Guarded([&] { program->ListAllToDo(lkByFinished); });
    QCOMPARE(ShownNames(), (QStringList { "新任务", "call Bob", "buy 'bread'" }));
    // The idle window goes on without a word of the server's; a line it refuses is told once, the user having to
    // mend it.
    QTest::qWait(1000);
    QStringList boxes = m_boxes->Texts;
    QVERIFY(boxes.removeOne(QStringLiteral("确定要清空已完成的任务么?")));
    if (server == QStringLiteral("password")) {
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith(QStringLiteral("同步需要你处理：")) && boxes[0].contains(QStringLiteral("密码")),
                 qPrintable(boxes[0]));
    } else {
        QCOMPARE(boxes, QStringList());
    }
    QCOMPARE(Rows(), (QStringList { "新任务|1", "buy 'bread'|0", "call Bob|1" }));
}

void TestServerLink::namesAreStoredByteForByte_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("stored");
    const QString nul(QChar(0));
    const QString long300 = QString(300, QChar(u'名'));
    QTest::newRow("a NUL inside") << "a" + nul + "b"
                                  << "ab";
    QTest::newRow("only NULs") << nul + nul << "";
    QTest::newRow("300 characters") << long300 << long300.left(255);
    QTest::newRow("a pair across the cut")
        << QString(254, QChar(u'x')) + QStringLiteral("😀") << QString(254, QChar(u'x'));
    QTest::newRow("a leading byte-order mark") << QString(QChar(0xFEFF)) + "bom" << QString(QChar(0xFEFF)) + "bom";
}

// The sync carries the file's bytes: a linked folder's file holds each name exactly as the window shows it.
void TestServerLink::namesAreStoredByteForByte()
{
    QFETCH(QString, pasted);
    QFETCH(QString, stored);
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    Seed({ QStringLiteral("first") });
    TProgram program;
    QGuiApplication::clipboard()->setText(pasted);
    Guarded([&] { program->MNewToDoClick(); });
    QCOMPARE(m_boxes->Texts.join('\n'), QString());
    QCOMPARE(StoredNameBytes().value(1), Hex(stored));
    QCOMPARE((*ClassesInfoList)[1].TABLENAME, stored);
    // The same rules hold for a name typed into the editor, and undo gives the name back byte for byte.
    TypeName(program.Form(), pasted + QStringLiteral("!"));
    QCOMPARE(m_boxes->Texts.join('\n'), QString());
    QCOMPARE(StoredNameBytes().value(1), Hex(TaskText::CutToNameLimit(pasted + QStringLiteral("!"), nullptr)));
    SelectRow(program.Form(), 1);
    Guarded([&] { program->MDelToDoClick(); });
    QCOMPARE(StoredNameBytes().size(), 1);
    Guarded([&] { program->UndoLastCommand(); });
    Guarded([&] { program->UndoLastCommand(); });
    QCOMPARE(m_boxes->Texts.join('\n'), QString());
    QCOMPARE(StoredNameBytes().value(1), Hex(stored));
}

// The sync writes what it pulls into "Link.dll" as any other program would; the window shows it within a second.
void TestServerLink::anotherProgramsChangeComesIn()
{
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    Seed({ QStringLiteral("a"), QStringLiteral("b") });
    TProgram program;
    QCOMPARE(ShownNames(), (QStringList { "a", "b" }));
    QElapsedTimer clock;
    clock.start();
    TPeer().Add(QStringLiteral("from elsewhere"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "a", "b", "from elsewhere" }), 5000);
    qInfo("another program's insert shown after %lld ms", static_cast<long long>(clock.elapsed()));
    QVERIFY2(clock.elapsed() < 1500, "the change took longer than a second to show");
}

void TestServerLink::aFirstStartShowsItsFirstTaskAtOnceWhateverTheServerDoes_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("frozen") << "frozen";
    QTest::newRow("nothing listens") << "nothing";
    QTest::newRow("no server") << "";
}

// The window makes its first start as in a folder without a server, and never waits on one.
void TestServerLink::aFirstStartShowsItsFirstTaskAtOnceWhateverTheServerDoes()
{
    QFETCH(QString, server);
    TFrozenServer frozen;
    if (server == QStringLiteral("frozen")) {
        WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:%1/tiskel").arg(frozen.Port()));
    } else if (server == QStringLiteral("nothing")) {
        WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    }
    QElapsedTimer clock;
    clock.start();
    TProgram program;
    const qint64 shownAfter = clock.elapsed();
    QVERIFY(program->isVisible());
    QCOMPARE(ShownNames(), QStringList { QStringLiteral("新任务") });
    QVERIFY2(shownAfter < 1000, qPrintable(QStringLiteral("the window showed after %1 ms").arg(shownAfter)));
    QCOMPARE(program->Caption(), QStringLiteral("新任务"));
    QCOMPARE(m_boxes->Texts, QStringList());
}

void TestServerLink::aFirstStartTakesTheServersListOnceItAnswers_data()
{
    QTest::addColumn<QString>("meanwhile");  // what the user did before the server answered
    QTest::addColumn<QStringList>("shown");  // sorted
    QTest::newRow("nothing: the server's list in its place") << "" << QStringList { "from the server", "second" };
    QTest::newRow("the first task renamed: merged") << "rename" << QStringList { "from the server", "mine", "second" };
    QTest::newRow("a task added: merged, the untouched first task dropped")
        << "add" << QStringList { "added", "from the server", "second" };
}

// A new machine: its first start shows the first task at once; once the server answers, the server's list comes
// in. A change the user made before is kept, merged with the server's tasks.
void TestServerLink::aFirstStartTakesTheServersListOnceItAnswers()
{
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, shown);
    if (TestServer().isEmpty()) {
        QSKIP("no test server (TISKEL_TEST_SERVER)");
    }
    TServerList server;
    {
        TPeer other(QStringLiteral("other.db"));
        other.CreateTable();
        other.Add(QStringLiteral("from the server"));
        other.Add(QStringLiteral("second"), QStringLiteral("0"));
    }
    QCOMPARE(MoveToServer(QStringLiteral("other.db"), QStringLiteral("Link.server")), qint64(2));
    // Not reached at first.
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));

    TProgram program;
    QCOMPARE(ShownNames(), QStringList { QStringLiteral("新任务") });
    if (meanwhile == QStringLiteral("rename")) {
        SelectRow(program.Form(), 0);
        Guarded([&] { program->RenameCurrentTask(); });
        TypeName(program.Form(), QStringLiteral("mine"));
    } else if (meanwhile == QStringLiteral("add")) {
        QGuiApplication::clipboard()->setText(QStringLiteral("added"));
        Guarded([&] { program->MNewToDoClick(); });
        TypeName(program.Form(), QStringLiteral("added"));
    }
    WriteServerFile(server.Address());
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sorted(ShownNames()), shown, 20000);
    if (meanwhile.isEmpty()) {
        // The server's tasks under the server's ids, in its order.
        QCOMPARE(ShownNames(), shown);
        QStringList ids;
        for (const TStoredTask &task : TPeer().Tasks()) {
            ids << QString::number(task.id);
        }
        QCOMPARE(
            ids.join(QLatin1Char(' ')),
            server.AdminValue(QStringLiteral("SELECT string_agg(id::text, ' ' ORDER BY id) FROM tables")).toString());
        QVERIFY(!QFile::exists(QStringLiteral("Link.dll.building")));
    }
    // What the window shows is what the server holds.
    QTRY_COMPARE_WITH_TIMEOUT(server
                                  .AdminValue(QStringLiteral(
                                      "SELECT string_agg(tablename, '|' ORDER BY tablename COLLATE \"C\") FROM tables"))
                                  .toString(),
                              shown.join(QLatin1Char('|')), 10000);
    QVERIFY2(m_boxes->Texts.isEmpty(), qPrintable(m_boxes->Texts.join(QLatin1Char('\n'))));
}

// Driven through the form alone: a worker beside it would tell states of its own meanwhile.
void TestServerLink::theSyncStateShowsInFrontOfTheCaption()
{
    Seed({ QStringLiteral("a"), QStringLiteral("b") });
    TProgram program;
    QCOMPARE(program->Caption(), QStringLiteral("b"));

    // The state as the worker words it, on one line, and kept while rows, commands and reloads set the caption.
    program->ShowSyncState(QStringLiteral("离线：2 个更改等待发送"));
    QCOMPARE(program->Caption(), QStringLiteral("【离线：2 个更改等待发送】b"));
    SelectRow(program.Form(), 0);
    Guarded([&] { program->RenameCurrentTask(); });
    TypeName(program.Form(), QStringLiteral("a2"));
    QCOMPARE(program->Caption(), QStringLiteral("【离线：2 个更改等待发送】a2"));
    Guarded([&] { program->UndoLastCommand(); });
    QCOMPARE(program->Caption(), QStringLiteral("【离线：2 个更改等待发送】a"));
    TPeer().Add(QStringLiteral("c"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames().size(), 3, 5000);
    QCOMPARE(program->Caption(), QStringLiteral("【离线：2 个更改等待发送】a"));

    program->ShowSyncState(QStringLiteral("无法连接到服务器 127.0.0.1/tiskel：\nconnection refused"));
    QCOMPARE(program->Caption(), QStringLiteral("【无法连接到服务器 127.0.0.1/tiskel： connection refused】a"));
    // Plain again: the caption is the program's own, exactly.
    program->ShowSyncState(QString());
    QCOMPARE(program->Caption(), QStringLiteral("a"));
    Guarded([&] { program->UndoLastCommand(); });
    QCOMPARE(program->Caption(), TaskText::NothingToUndoCaption);
    QCOMPARE(m_boxes->Texts, QStringList());
}

// The worker's own signals reach the caption and the box.
void TestServerLink::theWorkersSignalsReachTheWindow()
{
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    Seed({ QStringLiteral("a") });
    TProgram program;
    TSyncWorker *worker = program->SyncWorker();
    QVERIFY(worker);
    emit worker->StateChanged(QStringLiteral("离线"));
    QCOMPARE(program->Caption(), QStringLiteral("【离线】a"));
    emit worker->StateChanged(QString());
    QCOMPARE(program->Caption(), QStringLiteral("a"));
    emit worker->ConflictFound(QStringLiteral("冲突"), QStringLiteral("mine"));
    // The box says the name is on the clipboard, as it is.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts, QStringList { QStringLiteral("冲突\n") + TaskText::NameOnClipboardLine },
                              5000);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("mine"));
}

void TestServerLink::aConflictIsToldWhenTheUserIsAtTheWindow_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("the window active") << "active";
    QTest::newRow("inside another box") << "box";
    QTest::newRow("a rename open") << "rename";
    QTest::newRow("another window active") << "inactive";
}

void TestServerLink::aConflictIsToldWhenTheUserIsAtTheWindow()
{
    QFETCH(QString, when);
    Seed({ QStringLiteral("a"), QStringLiteral("b") });
    TProgram program;
    const QString message = QStringLiteral("任务“a”在另一台电脑上已改名为“a elsewhere”，此处的改名“a here”未保存。");
    const QString shown = message + QLatin1Char('\n') + TaskText::NameOnClipboardLine;
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's"));

    QWidget other;
    if (when == QStringLiteral("active")) {
        program->TellSyncConflict(message, QStringLiteral("a here"));
    } else if (when == QStringLiteral("box")) {
        // The conflict arrives while the question of Clear finished is open: it waits until that box has closed.
        bool inside = false;
        QStringList order;
        Dialogs::SetInterceptor([&](const Dialogs::TRequest &request) {
            order << request.text;
            if (!inside && order.size() == 1) {
                inside = true;
                program->TellSyncConflict(message, QStringLiteral("a here"));
                QTest::qWait(1000);  // the box's own loop runs meanwhile
                inside = false;
            }
            return Dialogs::IdNo;
        });
        Guarded([&] { program->btnClearClick(); });
        QCOMPARE(order, QStringList { QStringLiteral("确定要清空已完成的任务么?") });
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 5000);
        QCOMPARE(order[1], shown);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a here"));
        return;
    } else if (when == QStringLiteral("rename")) {
        SelectRow(program.Form(), 0);
        Guarded([&] { program->RenameCurrentTask(); });
        program->TellSyncConflict(message, QStringLiteral("a here"));
        QTest::qWait(1000);
        QCOMPARE(m_boxes->Texts, QStringList());
        TypeName(program.Form(), QStringLiteral("a typed"));
    } else {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        program->TellSyncConflict(message, QStringLiteral("a here"));
        QTest::qWait(1000);
        // Nothing of the sync's shows by itself, and the clipboard stays the user's.
        QCOMPARE(m_boxes->Texts, QStringList());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the user's"));
        program->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&program.Form()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts, QStringList { shown }, 5000);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a here"));
    // Told once.
    QTest::qWait(1000);
    QCOMPARE(m_boxes->Texts.size(), 1);
}

void TestServerLink::everyWriteIsHandedToTheSync_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("writes");
    for (const char *command : { "new task", "rename", "finish", "finish two", "delete", "clear finished", "undo" }) {
        QTest::newRow(command) << command << true;
    }
    QTest::newRow("an order") << "order" << false;
    QTest::newRow("copy") << "copy" << false;
}

void TestServerLink::everyWriteIsHandedToTheSync()
{
    QFETCH(QString, command);
    QFETCH(bool, writes);
    WriteServerFile(QStringLiteral("postgresql://tiskel@127.0.0.1:1/tiskel"));
    Seed({ QStringLiteral("a"), QStringLiteral("b") });
    TPeer().Exec(QStringLiteral("UPDATE TABLES SET TOTALPAGES = '0' WHERE TABLENAME = 'b'"));
    TProgram program;
    SelectRow(program.Form(), 0);
    QSignalSpy written(&program.Form(), &TForm1::ListWritten);
    const QStringList before = Rows();
    Guarded([&] {
        if (command == QStringLiteral("new task")) {
            program->MNewToDoClick();
        } else if (command == QStringLiteral("rename")) {
            program->RenameCurrentTask();
            TypeName(program.Form(), QStringLiteral("renamed"));
        } else if (command == QStringLiteral("finish")) {
            program->ToggleSelectedTasks();
        } else if (command == QStringLiteral("finish two")) {
            program->ui->LstClasses->selectAll();
            program->ToggleSelectedTasks();
        } else if (command == QStringLiteral("delete")) {
            program->btnDelClick();
        } else if (command == QStringLiteral("clear finished")) {
            program->btnClearClick();
        } else if (command == QStringLiteral("undo")) {
            SelectRow(program.Form(), 1);
            program->btnDelClick();
            written.clear();
            program->UndoLastCommand();
        } else if (command == QStringLiteral("order")) {
            program->ToolButton3Click();
        } else {
            program->CopyToDoItemExecute();
        }
    });
    QCOMPARE(m_boxes->Texts.filter(QStringLiteral("清空")).size(), command == QStringLiteral("clear finished") ? 1 : 0);
    QVERIFY2(m_boxes->Texts.size() <= 1, qPrintable(m_boxes->Texts.join('\n')));
    // Handed over as soon as the file holds it, before the command returns.
    QCOMPARE(written.isEmpty(), !writes);
    if (writes && command != QStringLiteral("undo")) {
        QVERIFY(Rows() != before);
    }
}

void TestServerLink::movingToTheServerCopiesEveryTaskOnce()
{
    if (TestServer().isEmpty()) {
        QSKIP("no test server (TISKEL_TEST_SERVER)");
    }
    // A file as another program may have left it: a number and a NULL in text columns, a leading U+FEFF, an id past
    // 2^32, and a counter past every id still there.
    {
        TPeer peer;
        peer.CreateTable();
        peer.Exec(QStringLiteral("INSERT INTO TABLES VALUES ('新任务', '20240101010101', '1', '1', '1', 1), "
                                 "(char(65279) || 'bom', '202401010102', '1', '1', '0', 7), "
                                 "('it''s', NULL, 1, '1', '1', 4294967298), ('gone', '1', '1', '1', '1', 5000000000)"));
        peer.Exec(QStringLiteral("DELETE FROM TABLES WHERE id = 5000000000"));
    }
    const QString fileNames = StoredNameBytes().join(QLatin1Char(' '));
    TServerList server;

    QCOMPARE(MoveToServer(QStringLiteral("Link.dll"), QStringLiteral("Link.server")), qint64(3));
    // The move is the first sync: Link.dll keeps its tasks, byte for byte, and gains the sync's own tables; the
    // server holds the same names byte for byte and gives the ids.
    QCOMPARE(StoredNameBytes().join(QLatin1Char(' ')), fileNames);
    QCOMPARE(server
                 .AdminValue(QStringLiteral("SELECT string_agg(upper(encode(convert_to(tablename, 'UTF8'), 'hex')), "
                                            "' ' ORDER BY id) FROM tables"))
                 .toString(),
             fileNames);
    const QString rows = QStringLiteral(
        "SELECT string_agg(concat_ws('|', coalesce(pclass, 'NULL'), imageindex, langindex, totalpages), ' ' "
        "ORDER BY id) FROM tables");
    const QString moved = QStringLiteral("20240101010101|1|1|1 202401010102|1|1|0 NULL|1|1|1");
    QCOMPARE(server.AdminValue(rows).toString(), moved);

    // A second move finds the list full and changes nothing.
    try {
        MoveToServer(QStringLiteral("Link.dll"), QStringLiteral("Link.server"));
        QFAIL("a second move was not refused");
    } catch (const TStoreError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("已有 3 个任务")), error.what());
    }
    QCOMPARE(server.AdminValue(rows).toString(), moved);
}

QTEST_MAIN(TestServerLink)
#include "tst_Server.moc"
