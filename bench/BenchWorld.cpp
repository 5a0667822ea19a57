/*
 * Sets up what the benchmarks run on, inside the benchmark process itself: seeded SQLite files or
 * server databases, one running copy of the program, and raw SQLite reads to hold its times
 * against. A folder is seeded first, then entered, which builds the data module and the window in
 * it; both live in one static record until another folder is entered or they are left. Failures
 * while seeding or reading surface as std::runtime_error, so a benchmark does not go on with
 * half-made data. The memory figures are read from Linux's /proc.
 */
#include "bench/BenchWorld.h"

#include "mainwindow/Unit1.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "store/TextRules.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <libpq-fe.h>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

namespace Bench {

namespace {

[[noreturn]] void Fail(const QString &what, const QSqlError &error)
{
    throw std::runtime_error((what + QStringLiteral(": ") + error.text()).toStdString());
}

// The members are destroyed in reverse order, so at process exit the window goes before the data
// module, the same order Leave() keeps.
struct TWorld
{
    QString folder;
    std::unique_ptr<TDataModule5> dataModule;
    std::unique_ptr<TForm1> form;
};

TWorld &World()
{
    static TWorld world;
    return world;
}

}  // namespace

void Seed(const QString &folder, int count, TStatuses statuses, int nameLength)
{
    const QString file = QDir(folder).filePath(QStringLiteral("Link.dll"));
    // A file left from before would already hold TABLES and make the CREATE TABLE below fail.
    // Removing a file that is not there does no harm.
    QFile::remove(file);
    const QString name = QStringLiteral("bench-seed");
    {
        // The inner block ends the lives of `db` and `query` before removeDatabase(), which Qt
        // requires to find the connection no longer in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open()) {
            Fail(file, db.lastError());
        }
        QSqlQuery query(db);
        const auto exec = [&](const QString &sql) {
            if (!query.exec(sql)) {
                Fail(sql, query.lastError());
            }
        };
        exec(QStringLiteral(
            "CREATE TABLE TABLES (TABLENAME VARCHAR(255) , pCLASS VARCHAR(50) , IMAGEINDEX VARCHAR(50) "
            ", LANGINDEX VARCHAR(50) , TOTALPAGES VARCHAR(50) , id INTEGER PRIMARY KEY AUTOINCREMENT )"));
        exec(QStringLiteral("BEGIN"));
        // Names are a slice of a sentence (4 to 22 characters) and the task's number: 10 to 30 characters at
        // 100,000 tasks. Names of a given length are a longer slice and the number in 7 digits.
        const QString sentence
            = QStringLiteral("'Call the plumber about the kitchen sink, book a table for Friday, renew the card'");
        // For i = 1 the slice starts at 1 + 37 = 38 and is 4 + 7 = 11 long. The furthest one
        // starts at 58 and takes 22, ending at character 79 of the sentence's 80, so no slice is
        // cut short.
        QString taskName = QStringLiteral("substr(") + sentence
            + QStringLiteral(", 1 + (i * 37) % 58, 4 + (i * 7) % 19) || ' ' || i");
        if (nameLength > 0) {
            // The sentence is doubled to 161 characters so that long slices fit: from the last
            // start, 58, there are 104 left. The space and the 7 digits take the other 8, so a
            // `nameLength` of 100 asks for a slice of 92, and anything below 8 is treated as 8.
            taskName = QStringLiteral("substr(") + sentence + QStringLiteral(" || ' ' || ") + sentence
                + QStringLiteral(", 1 + (i * 37) % 58, ") + QString::number(std::max(nameLength, 8) - 8)
                + QStringLiteral(") || ' ' || printf('%07d', i)");
        }
        // The recursive query yields its first row before it tests the limit, so a count of 0
        // would still insert one task.
        if (count > 0) {
            // Month, day, hour and minute all come from i: task 1 gets 202402020101. Days stop at
            // 28, so the date exists in every month.
            exec(
                QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ")
                + QString::number(count)
                + QStringLiteral(") INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) SELECT ")
                + taskName
                + QStringLiteral(", printf('2024%02d%02d%02d%02d', 1 + i % 12, 1 + i % 28, i % 24, i % 60), '1', '1', ")
                + (statuses == TStatuses::Mixed ? QStringLiteral("CASE WHEN i % 3 = 0 THEN '0' ELSE '1' END")
                                                : QStringLiteral("'1'"))
                + QStringLiteral(" FROM n"));
        }
        exec(QStringLiteral("COMMIT"));
        // The log of changed tasks, as the program leaves a file it has written to.
        for (const QString &statement : Statements::ChangeLogCreate) {
            // Run after the rows are in, so that the insert trigger does not log the seeding
            // itself.
            exec(statement);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QString SeededFolder(int count, TStatuses statuses)
{
    // Callers with the same count and statuses share one folder, so what a benchmark leaves
    // changed in the file is what the next one finds. The shared_ptr is there because
    // QTemporaryDir cannot be copied into the map; the folders are deleted when the map is
    // destroyed at exit.
    static QMap<QPair<int, int>, std::shared_ptr<QTemporaryDir>> folders;
    const QPair<int, int> key(count, static_cast<int>(statuses));
    auto found = folders.find(key);
    if (found == folders.end()) {
        auto dir = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tiskel-bench-XXXXXX"));
        if (!dir->isValid()) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        Seed(dir->path(), count, statuses);
        found = folders.insert(key, dir);
    }
    return found.value()->path();
}

QString BenchServer()
{
    return qEnvironmentVariable("TISKEL_BENCH_SERVER");
}

// Runs `statements` one after another on the benchmark server's database `database`.
void ServerExec(const QString &database, const QStringList &statements)
{
    const QByteArray settings = (BenchServer() + QStringLiteral(" dbname=") + database).toUtf8();
    PGconn *connection = PQconnectdb(settings.constData());
    // Errors are collected here instead of thrown at once, so that PQfinish() runs on every path;
    // libpq wants it even for a connection that failed.
    std::string error;
    if (PQstatus(connection) != CONNECTION_OK) {
        error = PQerrorMessage(connection);
    }
    // The server's notices ("does not exist, skipping") are no news here.
    PQsetNoticeProcessor(
        connection, [](void *, const char *) {}, nullptr);
    for (const QString &statement : statements) {
        if (!error.empty()) {
            break;
        }
        // Each statement is sent on its own: PostgreSQL refuses CREATE DATABASE, DROP DATABASE and
        // VACUUM inside a transaction, and several statements in one string would form one.
        PGresult *result = PQexec(connection, statement.toUtf8().constData());
        if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
            error = statement.toStdString() + ": " + PQresultErrorMessage(result);
        }
        PQclear(result);
    }
    PQfinish(connection);
    if (!error.empty()) {
        throw std::runtime_error(settings.toStdString() + ": " + error);
    }
}

void SeedServer(const QString &folder, const QString &database, int count)
{
    if (BenchServer().isEmpty()) {
        throw std::runtime_error("no benchmark server (TISKEL_BENCH_SERVER)");
    }
    const QString serverFile = QDir(folder).filePath(QStringLiteral("Link.server"));
    QFile link(serverFile);
    if (!link.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || link.write((BenchServer() + QStringLiteral(" dbname=") + database + QLatin1Char('\n')).toUtf8()) < 0) {
        throw std::runtime_error(serverFile.toStdString() + ": cannot be written");
    }
    link.close();
    // Connects to the "postgres" database because a database cannot be dropped from a connection
    // to itself. The drop also fails while another session is still using it. The name stands
    // unquoted here and is folded to lower case, but not in the link's settings, so it has to be a
    // plain lower-case identifier.
    ServerExec(
        QStringLiteral("postgres"),
        { QStringLiteral("DROP DATABASE IF EXISTS ") + database, QStringLiteral("CREATE DATABASE ") + database });
    // The task table and its change notice as a move to the server makes them; then the rows of Seed(), made by the
    // server itself.
    QStringList statements { TextRules::CreateTableDialect(Statements::CreateTable, Statements::ServerCounterColumn) };
    statements << Statements::ServerChangeNotice;
    if (count > 0) {
        statements << QStringLiteral(
                          "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) "
                          "SELECT substr('Call the plumber about the kitchen sink, book a table for Friday, renew "
                          "the card', 1 + (i * 37) % 58, 4 + (i * 7) % 19) || ' ' || i, "
                          "'2024' || lpad((1 + i % 12)::text, 2, '0') || lpad((1 + i % 28)::text, 2, '0') "
                          "|| lpad((i % 24)::text, 2, '0') || lpad((i % 60)::text, 2, '0'), '1', '1', "
                          "CASE WHEN i % 3 = 0 THEN '0' ELSE '1' END FROM generate_series(1, ")
                + QString::number(count) + QStringLiteral(") AS i ORDER BY i");
    }
    // Gives the planner its statistics before the first measured query.
    statements << QStringLiteral("VACUUM ANALYZE tables");
    ServerExec(database, statements);
}

TForm1 &Enter(const QString &folder)
{
    TWorld &world = World();
    // The same folder gets the window as it stands, with nothing reloaded. After a failed start
    // `form` is null, so the folder's name alone does not count as entered.
    if (world.form && world.folder == folder) {
        return *world.form;
    }
    Leave();
    QDir::setCurrent(folder);
    world.folder = folder;
    world.dataModule = std::make_unique<TDataModule5>();
    // Set before the window is built, so that its constructor can already reach the data module
    // through the global.
    DataModule5 = world.dataModule.get();
    world.form = std::make_unique<TForm1>();
    world.form->show();
    world.form->activateWindow();
    // Only a warning: the run goes on, though without the keyboard focus an active window has.
    if (!QTest::qWaitForWindowActive(world.form.get())) {
        qWarning("the main window did not become active");
    }
    Settle();
    // A long list shows its last page first and reads the rest while the window is idle: the figures here are those
    // of a window with its whole list read.
    QDeadlineTimer deadline(120000);
    // Handles events in short turns and looks at both conditions again after each. After two
    // minutes it gives up, and the window is returned with part of its list unread.
    while (ClassesInfoList && ClassesInfoList->NotRead() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return *world.form;
}

void Leave()
{
    TWorld &world = World();
    // The window goes first, while the data module and the global pointer to it are still valid.
    world.form.reset();
    world.dataModule.reset();
    DataModule5 = nullptr;
    world.folder.clear();
}

void Settle()
{
    // One pass, not a wait: a timer that is not yet due stays pending. The benchmarks call this
    // before they stop the clock, so the painting counts as part of the command.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TRawConnection::TRawConnection(const QString &folder)
{
    const QByteArray file = QDir(folder).filePath(QStringLiteral("Link.dll")).toUtf8();
    // Without the create flag a missing file is an error rather than a new empty database. NOMUTEX
    // leaves out SQLite's locking, so one connection must not be used by two threads at once.
    if (sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the close. The handle is
        // closed here because a constructor that throws never gets its destructor run.
        const std::string error = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        throw std::runtime_error(file.toStdString() + ": " + error);
    }
    sqlite3_busy_timeout(m_db, 5000);
}

TRawConnection::~TRawConnection()
{
    sqlite3_close(m_db);
}

// Appends to `values` without clearing it, so a caller that reuses the buffer has to empty it
// first.
size_t TRawConnection::Read(const QString &sql, TRawValues &values)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare16_v2(m_db, sql.utf16(), int(sql.size() * 2), &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sql.toStdString() + ": " + sqlite3_errmsg(m_db));
    }
    const int columns = sqlite3_column_count(statement);
    size_t rows = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        for (int column = 0; column < columns; ++column) {
            // The text is asked for before its size, so that the size is that of the UTF-16 form.
            // NULL adds no characters but still an end: 'ab', NULL, 'c' read into empty values
            // gives ends 2, 2, 3.
            const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(statement, column));
            const int units = sqlite3_column_bytes16(statement, column) / 2;
            values.text.insert(values.text.end(), text, text + units);
            values.ends.push_back(values.text.size());
        }
        ++rows;
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) {
        throw std::runtime_error(sql.toStdString() + ": " + sqlite3_errmsg(m_db));
    }
    return rows;
}

size_t TRawConnection::Fetch(const QString &sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare16_v2(m_db, sql.utf16(), int(sql.size() * 2), &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sql.toStdString() + ": " + sqlite3_errmsg(m_db));
    }
    const int columns = sqlite3_column_count(statement);
    size_t units = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        for (int column = 0; column < columns; ++column) {
            // Asking for text turns an integer into its digits, so an id of 1234 adds 4 bytes;
            // NULL adds nothing.
            if (sqlite3_column_text(statement, column)) {
                units += size_t(sqlite3_column_bytes(statement, column));
            }
        }
    }
    // `step` keeps the outcome, so the statement is released whether the loop ended normally or on
    // an error.
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) {
        throw std::runtime_error(sql.toStdString() + ": " + sqlite3_errmsg(m_db));
    }
    return units;
}

long long ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages: 5000 pages of 4096 bytes give 20,480,000. The result
    // is -1 if the figure cannot be had.
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

long long PeakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // The kernel gives this line in kB: "VmHWM: 20480 kB" becomes 20,971,520 bytes. The
            // peak covers the process's whole life, earlier benchmarks included.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

}  // namespace Bench
