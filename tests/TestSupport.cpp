/*
 * Builds the surroundings a test runs in and looks at the results from outside the program. A
 * temporary folder becomes the process's working directory, and relative names such as Link.dll
 * and Link.server then lead to that test's files, so the folder has to be in place before a list
 * is seeded, a server database made or the program started. Separate SQLite or PostgreSQL
 * connections seed and read the data, while hooks on the message boxes and on the query object
 * record what the program does. Set-up that fails mostly ends the process through qFatal, so
 * callers get no error to check.
 */
#include "tests/TestSupport.h"

#include "platform/Dialogs.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

TWorkDir::TWorkDir()
    : m_previous(QDir::currentPath())
{
    QDir::setCurrent(m_dir.path());
}

// The body runs before the members are destroyed, so the process has left the folder by the time
// QTemporaryDir removes it. Some systems refuse to delete a current directory.
TWorkDir::~TWorkDir()
{
    QDir::setCurrent(m_previous);
}

namespace {

// A connection to the server with settings "key=value key=value".
QSqlDatabase OpenServer(const QString &name, const QString &settings)
{
    // The settings travel whole as connect options, which the driver takes separated by
    // semicolons: "host=/tmp/x user=postgres" becomes "host=/tmp/x;user=postgres".
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    QStringList options;
    for (const QString &setting : settings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        options << setting;
    }
    // A server that does not answer fails the test within a deadline instead of hanging it.
    if (!settings.contains(QStringLiteral("connect_timeout="))) {
        options << QStringLiteral("connect_timeout=10");
    }
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
        qFatal("cannot connect to %s: %s", qPrintable(settings), qPrintable(db.lastError().text()));
    }
    return db;
}

// How many stamps the tasks seeded since the test function began have taken.
int StampsTaken = 0;

// A stamp as the program writes one when it adds a task (minutes, 12 digits), later than the one taken before.
QString NextStamp()
{
    // Steps of 97 minutes from a fixed start: 202403040815, then 202403040952, then 202403041129.
    // Being longer than a minute, a step changes the text each time, and the fixed width makes
    // text order equal time order. UTC has no clock changes that could repeat an hour.
    const QDateTime first(QDate(2024, 3, 4), QTime(8, 15), Qt::UTC);
    return first.addSecs(qint64(StampsTaken++) * 97 * 60).toString(QStringLiteral("yyyyMMddhhmm"));
}

}  // namespace

QString TestServer()
{
    return qEnvironmentVariable("TISKEL_TEST_SERVER");
}

TServerList::TServerList()
{
    // A missing server ends the process here, so a test that should be skipped without one has to
    // ask TestServer() first.
    if (TestServer().isEmpty()) {
        qFatal("this test needs the tests' server (TISKEL_TEST_SERVER)");
    }
    static int serial = 0;
    // The process id keeps test programs running side by side apart, the serial number the lists
    // within one process.
    m_database = QStringLiteral("tiskel_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    {
        // The inner block destroys the query and the connection handle before removeDatabase,
        // which otherwise warns that the connection is still in use.
        QSqlDatabase admin = OpenServer(QStringLiteral("test-server-admin"), TestServer());
        QSqlQuery query(admin);
        if (!query.exec(QStringLiteral("CREATE DATABASE ") + m_database)) {
            qFatal("create database: %s", qPrintable(query.lastError().text()));
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-server-admin"));
    m_address = TestServer();
    // Only the database name changes, "dbname=postgres" to "dbname=tiskel_4711_1" for instance;
    // host and user stay. The settings must therefore contain a dbname.
    m_address.replace(QRegularExpression(QStringLiteral("dbname=\\S+")), QStringLiteral("dbname=") + m_database);
    QFile file(QStringLiteral("Link.server"));
    if (!file.open(QIODevice::WriteOnly) || file.write((m_address + QLatin1Char('\n')).toUtf8()) < 0) {
        qFatal("cannot write Link.server");
    }
}

TServerList::~TServerList()
{
    {
        QSqlDatabase admin = OpenServer(QStringLiteral("test-server-admin"), TestServer());
        QSqlQuery query(admin);
        // Sent from the server's own database, since PostgreSQL will not drop the one a session is
        // connected to. FORCE ends sessions the program may still have there.
        query.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + m_database + QStringLiteral(" WITH (FORCE)"));
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-server-admin"));
}

void TServerList::Admin(const QString &sql)
{
    AdminValue(sql);
}

QVariant TServerList::AdminValue(const QString &sql)
{
    // Stays an invalid QVariant when the statement returns no row. Each call has a connection of
    // its own, so temporary tables and session settings do not last until the next call.
    QVariant value;
    {
        QSqlDatabase admin = OpenServer(QStringLiteral("test-server-list-admin"), m_address);
        QSqlQuery query(admin);
        if (!query.exec(sql)) {
            qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        }
        if (query.next()) {
            value = query.value(0);
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-server-list-admin"));
    return value;
}

TPeer::TPeer(const QString &file)
{
    static int serial = 0;
    // Qt replaces a connection that is added again under the same name, so each peer needs its own
    // name for several to be open at once.
    m_name = QStringLiteral("test-peer-%1").arg(++serial);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(file);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_db.open()) {
        qFatal("cannot open %s: %s", qPrintable(file), qPrintable(m_db.lastError().text()));
    }
}

TPeer::~TPeer()
{
    m_db.close();
    // The member is itself a handle to the connection and has to let go before the name is
    // removed.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

void TPeer::Exec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql)) {
        qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    }
}

void TPeer::CreateTable()
{
    Exec(QStringLiteral("CREATE TABLE TABLES (TABLENAME VARCHAR(255) , pCLASS VARCHAR(50) , IMAGEINDEX VARCHAR(50) , "
                        "LANGINDEX VARCHAR(50) , TOTALPAGES VARCHAR(50) , id INTEGER PRIMARY KEY AUTOINCREMENT )"));
}

qint64 TPeer::Add(const QString &name, const QString &status, const QString &stamp)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                 "VALUES (?, ?, '1', '1', ?)"));
    query.addBindValue(name);
    // An empty stamp counts as none given, and a stamp that is given takes nothing from the
    // sequence. The binding order follows the columns, so the stamp comes before the status here,
    // unlike in the parameters.
    query.addBindValue(stamp.isEmpty() ? NextStamp() : stamp);
    query.addBindValue(status);
    if (!query.exec()) {
        qFatal("insert: %s", qPrintable(query.lastError().text()));
    }
    return query.lastInsertId().toLongLong();
}

void TPeer::AddMany(int count, int finishedEvery)
{
    m_db.transaction();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                 "VALUES (?, ?, '1', '1', ?)"));
    for (int i = 1; i <= count; ++i) {
        query.addBindValue(QStringLiteral("task %1").arg(i));
        query.addBindValue(NextStamp());
        // With finishedEvery 3 and count 10, tasks 3, 6 and 9 get "0". The test for > 0 comes
        // first, so that 0 never reaches the remainder.
        query.addBindValue((finishedEvery > 0 && i % finishedEvery == 0) ? QStringLiteral("0") : QStringLiteral("1"));
        if (!query.exec()) {
            qFatal("insert: %s", qPrintable(query.lastError().text()));
        }
    }
    m_db.commit();
}

std::vector<TStoredTask> TPeer::Tasks()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id FROM TABLES "
                                   "ORDER BY id"))) {
        qFatal("select: %s", qPrintable(query.lastError().text()));
    }
    std::vector<TStoredTask> tasks;
    while (query.next()) {
        // The values fill the struct by position, so the SELECT's columns must keep the order of
        // its fields. As QVariants they still tell NULL from an empty text.
        tasks.push_back({ query.value(0), query.value(1), query.value(2), query.value(3), query.value(4),
                          query.value(5).toLongLong() });
    }
    return tasks;
}

QStringList TPeer::Names()
{
    QStringList names;
    for (const TStoredTask &task : Tasks()) {
        names << task.TABLENAME.toString();
    }
    return names;
}

QList<qint64> SeedTasks(const QStringList &names, const QStringList &statuses)
{
    TPeer peer;
    peer.CreateTable();
    QList<qint64> ids;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Statuses may be fewer than names: three names with the single status "0" give one
        // finished task and two open ones.
        ids << peer.Add(names[i], i < statuses.size() ? statuses[i] : QStringLiteral("1"));
    }
    return ids;
}

void SeedNumberedTasks(int count)
{
    TPeer peer;
    peer.CreateTable();
    peer.AddMany(count);
}

TProgram::TProgram(bool show)
    : m_dataModule(std::make_unique<TDataModule5>())
{
    // Set before the form is built, so that the global already points to a live module while the
    // form is constructed.
    DataModule5 = m_dataModule.get();
    m_form = std::make_unique<TForm1>();
    if (show) {
        m_form->show();
        m_form->activateWindow();
        if (!QTest::qWaitForWindowActive(m_form.get())) {
            qWarning("main window did not become active");
        }
    }
}

TProgram::~TProgram()
{
    // Reverse order of the start: the form goes while the data module it may use still exists.
    m_form.reset();
    m_dataModule.reset();
    DataModule5 = nullptr;
}

TBoxes::TBoxes()
{
    // The hook keeps a pointer to this object and reads Answer at every box, so a test can change
    // the answer between two boxes. A text and its caption share the same index.
    Dialogs::SetInterceptor([this](const Dialogs::TRequest &request) {
        Texts << request.text;
        Captions << request.caption;
        return static_cast<Dialogs::TAnswer>(Answer);
    });
}

TBoxes::~TBoxes()
{
    Dialogs::SetInterceptor(nullptr);
}

// Has to come before Link.dll exists, because both ways fail on a name already taken.
bool BlockTheListFile()
{
#ifdef Q_OS_WIN
    // A folder of that name (a link there is a shortcut file, which the program would open as a damaged file).
    return QDir().mkdir(QStringLiteral("Link.dll"));
#else
    // A dangling link of that name: it is no file, and no file can be created under that name.
    return QFile::link(QStringLiteral("missing-folder/Link.dll"), QStringLiteral("Link.dll"));
#endif
}

QString IntegrityCheck()
{
    TPeer peer;
    QSqlQuery query(peer.Db());
    if (!query.exec(QStringLiteral("PRAGMA integrity_check")) || !query.next()) {
        return QStringLiteral("integrity_check did not run");
    }
    // SQLite gives one row "ok", or a row for each problem found; only the first is returned.
    return query.value(0).toString();
}

TStatements::TStatements()
{
    // Needs a live DataModule5 now and again in the destructor, so this object must be created
    // after TProgram and destroyed before it.
    DataModule5->ADOQuery1.SetTrace([this](const QString &text) { Texts << text; });
}

TStatements::~TStatements()
{
    DataModule5->ADOQuery1.SetTrace(nullptr);
}

QStringList TStatements::Starting(const QString &head) const
{
    QStringList found;
    for (const QString &text : Texts) {
        if (text.startsWith(head)) {
            found << text;
        }
    }
    return found;
}

QStringList ShownNames()
{
    QStringList names;
    for (int i = 0; ClassesInfoList && i < ClassesInfoList->Count(); ++i) {
        names << (*ClassesInfoList)[i].TABLENAME;
    }
    return names;
}

QPoint RowPoint(TForm1 &form, int row, int x)
{
    const TRect rect = form.ui->LstClasses->ItemRect(row);
    return QPoint(x, rect.Top + rect.Height() / 2);
}

void TFixture::init()
{
    // A test function whose set-up was cut short (a skip, a failed check) may have left the last one's parts.
    Release();
    StampsTaken = 0;  // the same stamps whichever test functions ran before
    // The old folder object must be gone by now. Assigning over it would build the new one first,
    // which would note the old folder as the place to return to, and the old one's destructor
    // would then lead the process out of the new folder.
    m_dir = std::make_unique<TWorkDir>();
    m_boxes = std::make_unique<TBoxes>();
    if (m_clipboard.isEmpty()) {
        QGuiApplication::clipboard()->clear();
    } else {
        QGuiApplication::clipboard()->setText(m_clipboard);
    }
    SetUp();
}

void TFixture::cleanup()
{
    // Runs while the folder and the box recorder still exist, so a test class can use both in its
    // own clean-up.
    TearDown();
    Release();
}

void TFixture::Release()
{
    // The boxes before the directory, each put back as it was before the test function.
    m_boxes.reset();
    m_dir.reset();
}

void WriteServerFile(const QString &line)
{
    // The text goes to a temporary file that replaces Link.server only at commit(); a failure
    // before that leaves the old file untouched.
    QSaveFile file(QStringLiteral("Link.server"));
    if (!file.open(QIODevice::WriteOnly) || file.write((line + QLatin1Char('\n')).toUtf8()) < 0 || !file.commit()) {
        qFatal("cannot write Link.server");
    }
}
