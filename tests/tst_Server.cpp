// The list kept on a database server behaves as the list kept in the file: the same commands give the same rows,
// another client's change comes in by itself, and a server that went away or stopped answering is told, never
// waited on for long, and never costs a task or a typed name.

#include "platform/Application.h"
#include "platform/TaskText.h"
#include "store/MoveToServer.h"
#include "store/ServerAddress.h"
#include "store/Statements.h"
#include "store/StoreError.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace {

// The rows as another client reads them: name, status, in id order.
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

// The bytes of every stored name, in id order, as hexadecimal UTF-8: what either engine holds, free of any driver's
// reading of a leading U+FEFF.
QStringList StoredNameBytes()
{
    TPeer peer;
    QSqlQuery query(peer.Db());
    const bool server = QFileInfo(QStringLiteral("Link.server")).isFile();
    if (!query.exec(server ? QStringLiteral("SELECT upper(encode(convert_to(tablename, 'UTF8'), 'hex')) FROM tables "
                                            "ORDER BY id")
                           : QStringLiteral("SELECT hex(TABLENAME) FROM TABLES ORDER BY id"))) {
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

}  // namespace

class TestServerStore : public TFixture
{
    Q_OBJECT

private slots:
    void addressesWithAPasswordAreRefused_data();
    void addressesWithAPasswordAreRefused();

    void theCommandsGiveTheSameRowsOnBothEngines_data();
    void theCommandsGiveTheSameRowsOnBothEngines();
    void namesAreStoredAlikeOnBothEngines_data();
    void namesAreStoredAlikeOnBothEngines();
    void anotherClientsChangeComesIn_data();
    void anotherClientsChangeComesIn();

    void theFirstStartCreatesTheListOnce();
    void aRoleWithoutCreateRightsWorksOnAnExistingList();
    void anIdleWindowSendsNoStatements();
    void aLostConnectionIsToldAndOpenedAnew();
    void aFrozenServerIsNotWaitedOnForLong_data();
    void aFrozenServerIsNotWaitedOnForLong();
    void movingToTheServerCopiesEveryTaskOnce();

private:
    void SetUp() override;
    void TearDown() override;
    void UseEngine(const QString &engine);
    std::unique_ptr<TServerList> m_server;
};

void TestServerStore::SetUp()
{
    if (TestServer().isEmpty()) {
        QSKIP("no test server (TISKEL_TEST_SERVER)");
    }
}

void TestServerStore::TearDown()
{
    m_server.reset();
}

void TestServerStore::UseEngine(const QString &engine)
{
    if (engine == QStringLiteral("server")) {
        m_server = std::make_unique<TServerList>();
    }
}

void TestServerStore::addressesWithAPasswordAreRefused_data()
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

void TestServerStore::addressesWithAPasswordAreRefused()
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

void TestServerStore::theCommandsGiveTheSameRowsOnBothEngines_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("file") << "file";
    QTest::newRow("server") << "server";
}

void TestServerStore::theCommandsGiveTheSameRowsOnBothEngines()
{
    QFETCH(QString, engine);
    UseEngine(engine);
    TProgram program;
    QCOMPARE(m_boxes->Texts.join('\n'), QString());
    // The first start made the list with its first task.
    QCOMPARE(Rows(), QStringList { QStringLiteral("新任务|1") });

    QGuiApplication::clipboard()->setText(QStringLiteral("buy 'milk'"));
    Guarded([&] { program->MNewToDoClick(); });
    TypeName(program.Form(), QStringLiteral("buy 'bread'"));
    QGuiApplication::clipboard()->setText(QStringLiteral("call Bob"));
    Guarded([&] { program->MNewToDoClick(); });
    TypeName(program.Form(), QStringLiteral("call Bob"));
    QCOMPARE(Rows(), (QStringList { "新任务|1", "buy 'bread'|1", "call Bob|1" }));

    // Finished, cleared, brought back; deleted, brought back.
    QTest::mouseClick(program->ui->LstClasses->viewport(), Qt::LeftButton, {}, RowPoint(program.Form(), 1, 10));
    QCOMPARE(Rows(), (QStringList { "新任务|1", "buy 'bread'|0", "call Bob|1" }));
    Guarded([&] { program->btnClearClick(); });
    QCOMPARE(Rows(), (QStringList { "新任务|1", "call Bob|1" }));
    Guarded([&] { program->UndoLastCommand(); });
    QCOMPARE(Rows(), (QStringList { "新任务|1", "buy 'bread'|0", "call Bob|1" }));
    program->ui->LstClasses->SetItemIndex(0);
    program->ui->LstClasses->selectionModel()->select(ClassesInfoList->index(0), QItemSelectionModel::ClearAndSelect);
    Guarded([&] { program->MDelToDoClick(); });
    QCOMPARE(Rows(), (QStringList { "buy 'bread'|0", "call Bob|1" }));
    Guarded([&] { program->UndoLastCommand(); });
    QCOMPARE(Rows(), (QStringList { "新任务|1", "buy 'bread'|0", "call Bob|1" }));

    // The three orders.
    Guarded([&] { program->ListAllToDo(lkByFinished); });
    const QStringList openFirst = ShownNames();
    QCOMPARE(openFirst, (QStringList { "新任务", "call Bob", "buy 'bread'" }));
    // The one box was Clear finished's question.
    QCOMPARE(m_boxes->Texts, QStringList { QStringLiteral("确定要清空已完成的任务么?") });

    // A new task after the undo takes an id past every id put back.
    QGuiApplication::clipboard()->setText(QStringLiteral("last"));
    Guarded([&] { program->MNewToDoClick(); });
    TPeer peer;
    const std::vector<TStoredTask> tasks = peer.Tasks();
    QCOMPARE(tasks.back().TABLENAME.toString(), QStringLiteral("last"));
    QVERIFY(tasks.back().id > tasks[tasks.size() - 2].id);
}

void TestServerStore::namesAreStoredAlikeOnBothEngines_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("stored");
    const QString nul(QChar(0));
    const QString long300 = QString(300, QChar(u'名'));
    for (const char *engine : { "file", "server" }) {
        QTest::addRow("%s: a NUL inside", engine) << engine << "a" + nul + "b"
                                                  << "ab";
        QTest::addRow("%s: only NULs", engine) << engine << nul + nul << "";
        QTest::addRow("%s: 300 characters", engine) << engine << long300 << long300.left(255);
        QTest::addRow("%s: a pair across the cut", engine)
            << engine << QString(254, QChar(u'x')) + QStringLiteral("😀") << QString(254, QChar(u'x'));
        QTest::addRow("%s: a leading byte-order mark", engine)
            << engine << QString(QChar(0xFEFF)) + "bom" << QString(QChar(0xFEFF)) + "bom";
    }
}

void TestServerStore::namesAreStoredAlikeOnBothEngines()
{
    QFETCH(QString, engine);
    QFETCH(QString, pasted);
    QFETCH(QString, stored);
    UseEngine(engine);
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
    program->ui->LstClasses->SetItemIndex(1);
    program->ui->LstClasses->selectionModel()->select(ClassesInfoList->index(1), QItemSelectionModel::ClearAndSelect);
    Guarded([&] { program->MDelToDoClick(); });
    QCOMPARE(StoredNameBytes().size(), 1);
    Guarded([&] { program->UndoLastCommand(); });
    Guarded([&] { program->UndoLastCommand(); });
    QCOMPARE(m_boxes->Texts.join('\n'), QString());
    QCOMPARE(StoredNameBytes().value(1), Hex(stored));
}

void TestServerStore::anotherClientsChangeComesIn_data()
{
    theCommandsGiveTheSameRowsOnBothEngines_data();
}

void TestServerStore::anotherClientsChangeComesIn()
{
    QFETCH(QString, engine);
    UseEngine(engine);
    Seed({ QStringLiteral("a"), QStringLiteral("b") });
    TProgram program;
    QCOMPARE(ShownNames(), (QStringList { "a", "b" }));
    QElapsedTimer clock;
    clock.start();
    TPeer().Add(QStringLiteral("from elsewhere"));
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "a", "b", "from elsewhere" }), 5000);
    qInfo("another client's insert shown after %lld ms", static_cast<long long>(clock.elapsed()));
    QVERIFY2(clock.elapsed() < 1500, "the change took longer than a second to show");
}

void TestServerStore::theFirstStartCreatesTheListOnce()
{
    UseEngine(QStringLiteral("server"));
    // Two programs start at the same moment on the empty database.
    QList<QProcess *> programs;
    for (int i = 0; i < 2; ++i) {
        auto *driver = new QProcess(this);
        driver->start(QStringLiteral(TISKEL_DRIVER), { QDir::currentPath(), QStringLiteral("p%1").arg(i) });
        programs << driver;
    }
    for (QProcess *driver : programs) {
        QVERIFY(driver->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(driver->canReadLine(), 20000);
        QCOMPARE(driver->readLine().trimmed(), QByteArray("ready 1"));
        driver->write("quit\n");
        QVERIFY(driver->waitForFinished(20000));
        QCOMPARE(driver->exitCode(), 0);
    }
    QCOMPARE(Rows(), QStringList { QStringLiteral("新任务|1") });
    QCOMPARE(m_server->AdminValue(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE NOT tgisinternal")).toInt(), 1);
}

void TestServerStore::aRoleWithoutCreateRightsWorksOnAnExistingList()
{
    UseEngine(QStringLiteral("server"));
    Seed({ QStringLiteral("shared") });
    const QString role = m_server->Database() + QStringLiteral("_user");
    m_server->Admin(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    m_server->Admin(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
    m_server->Admin(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
    m_server->Admin(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON tables TO %1").arg(role));
    m_server->Admin(QStringLiteral("GRANT USAGE ON SEQUENCE tables_id_seq TO %1").arg(role));
    {
        QFile file(QStringLiteral("Link.server"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((m_server->Address().replace(QStringLiteral("user=postgres"), QStringLiteral("user=") + role)
                    + QStringLiteral("\n"))
                       .toUtf8());
    }
    {
        TProgram program;
        QCOMPARE(ShownNames(), QStringList { QStringLiteral("shared") });
        QGuiApplication::clipboard()->setText(QStringLiteral("mine"));
        Guarded([&] { program->MNewToDoClick(); });
        QCOMPARE(ShownNames(), (QStringList { "shared", "mine" }));
        QCOMPARE(m_boxes->Texts.join('\n'), QString());
    }
    m_server->Admin(QStringLiteral("REASSIGN OWNED BY %1 TO postgres").arg(role));
    m_server->Admin(QStringLiteral("DROP OWNED BY %1").arg(role));
}

void TestServerStore::anIdleWindowSendsNoStatements()
{
    UseEngine(QStringLiteral("server"));
    Seed({ QStringLiteral("a") });
    TProgram program;
    const QString lastChange = QStringLiteral(
        "SELECT state_change FROM pg_stat_activity WHERE application_name = 'tiskel' AND datname = current_database()");
    const QVariant before = m_server->AdminValue(lastChange);
    QVERIFY(before.isValid());
    QTest::qWait(2000);  // what is measured is that nothing happens during this time
    QCOMPARE(m_boxes->Texts, QStringList());
    QCOMPARE(m_server->AdminValue(lastChange), before);
}

void TestServerStore::aLostConnectionIsToldAndOpenedAnew()
{
    UseEngine(QStringLiteral("server"));
    Seed({ QStringLiteral("a"), QStringLiteral("b") });
    TProgram program;
    m_server->Admin(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                   "WHERE application_name = 'tiskel' AND datname = current_database()"));
    TPeer().Add(QStringLiteral("meanwhile"));
    // The window finds the connection gone, opens it anew and reads the whole list again.
    QTRY_COMPARE_WITH_TIMEOUT(ShownNames(), (QStringList { "a", "b", "meanwhile" }), 10000);
    QCOMPARE(m_boxes->Texts.join('\n'), QString());
    // Commands work on the new connection.
    QGuiApplication::clipboard()->setText(QStringLiteral("after"));
    Guarded([&] { program->MNewToDoClick(); });
    QCOMPARE(m_boxes->Texts.join('\n'), QString());
    QCOMPARE(Rows(), (QStringList { "a|1", "b|1", "meanwhile|1", "after|1" }));
}

// Each command's first statement to the server: a write's BEGIN, and the look for the task table, which the server
// prepares before it runs it.
void TestServerStore::aFrozenServerIsNotWaitedOnForLong_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("delete") << QStringLiteral("delete");
    QTest::newRow("new task") << QStringLiteral("new task");
}

void TestServerStore::aFrozenServerIsNotWaitedOnForLong()
{
    QFETCH(QString, command);
    UseEngine(QStringLiteral("server"));
    Seed({ QStringLiteral("a"), QStringLiteral("b") });
    TProgram program;
    const qint64 pid = m_server
                           ->AdminValue(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = "
                                                       "'tiskel' AND datname = current_database()"))
                           .toLongLong();
    QVERIFY(pid > 0);
    // The window's server process stops answering, as a frozen server does.
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    program->ui->LstClasses->SetItemIndex(0);
    program->ui->LstClasses->selectionModel()->select(ClassesInfoList->index(0), QItemSelectionModel::ClearAndSelect);
    QGuiApplication::clipboard()->setText(QStringLiteral("new"));
    QElapsedTimer clock;
    clock.start();
    Guarded([&] {
        if (command == QStringLiteral("delete")) {
            program->MDelToDoClick();
        } else {
            program->MNewToDoClick();
        }
    });
    const qint64 waited = clock.elapsed();
    ::kill(pid_t(pid), SIGCONT);
    qInfo("a %s on a frozen server was given up after %lld ms", qPrintable(command), static_cast<long long>(waited));
    QVERIFY2(waited < 7000, "the window waited too long on the frozen server");
    QCOMPARE(m_boxes->Texts.size(), 1);
    QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("服务器")), qPrintable(m_boxes->Texts[0]));
    // Nothing is shown as done: both tasks are still listed.
    QCOMPARE(ShownNames(), (QStringList { "a", "b" }));
    // The window comes back to the server by itself.
    QTRY_VERIFY_WITH_TIMEOUT(TPeer().Names().size() >= 1, 10000);
    TPeer().Add(QStringLiteral("later"));
    QTRY_VERIFY_WITH_TIMEOUT(ShownNames().contains(QStringLiteral("later")), 15000);
}

void TestServerStore::movingToTheServerCopiesEveryTaskOnce()
{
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
    const auto fileBytes = [] {
        QFile file(QStringLiteral("Link.dll"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = fileBytes();
    const QStringList fileNames = StoredNameBytes();
    UseEngine(QStringLiteral("server"));

    QCOMPARE(MoveToServer(QStringLiteral("Link.dll"), QStringLiteral("Link.server")), qint64(3));
    QCOMPARE(fileBytes(), before);
    QCOMPARE(StoredNameBytes(), fileNames);
    const QString rows = QStringLiteral(
        "SELECT string_agg(concat_ws('|', id, coalesce(pclass, 'NULL'), imageindex, langindex, totalpages), ' ' "
        "ORDER BY id) FROM tables");
    const QString moved = QStringLiteral("1|20240101010101|1|1|1 7|202401010102|1|1|0 4294967298|NULL|1|1|1");
    QCOMPARE(m_server->AdminValue(rows).toString(), moved);

    // A second move finds the list full and changes nothing.
    try {
        MoveToServer(QStringLiteral("Link.dll"), QStringLiteral("Link.server"));
        QFAIL("a second move was not refused");
    } catch (const TStoreError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("已有 3 个任务")), error.what());
    }
    QCOMPARE(m_server->AdminValue(rows).toString(), moved);

    // The program works on the moved list, and a new task takes an id past the file's counter.
    TProgram program;
    QCOMPARE((*ClassesInfoList)[1].TABLENAME, QString(QChar(0xFEFF)) + QStringLiteral("bom"));
    QGuiApplication::clipboard()->setText(QStringLiteral("next"));
    Guarded([&] { program->MNewToDoClick(); });
    QCOMPARE(m_boxes->Texts.join('\n'), QString());
    QCOMPARE(m_server->AdminValue(QStringLiteral("SELECT max(id) FROM tables")).toLongLong(), 5000000001LL);
}

QTEST_MAIN(TestServerStore)
#include "tst_Server.moc"
