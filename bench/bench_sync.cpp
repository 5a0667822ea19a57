// The sync's benchmarks, on the private server tools/run-bench.sh starts: a command in a window whose server is
// frozen beside the same command in a window without a server; the first sync of 100,000 tasks, up to an empty
// server and down into a new Link.dll, each beside a raw transfer of the same rows; and how soon a change made on one
// machine is in another machine's Link.dll, beside a bare notification's trip through the same server.
#include "bench/BenchCommon.h"
#include "mainwindow/Unit1.h"
#include "store/Statements.h"
#include "store/TextRules.h"
#include "sync/SyncWorker.h"
#include "tests/ClusterProcesses.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace Bench;

namespace {

// One connection of the benchmark's own to a database on the benchmark server.
class TServer
{
public:
    explicit TServer(const QString &database)
    {
        const QByteArray settings = (BenchServer() + QStringLiteral(" dbname=") + database).toUtf8();
        m_conn = PQconnectdb(settings.constData());
        if (PQstatus(m_conn) != CONNECTION_OK) {
            const std::string error = PQerrorMessage(m_conn);
            PQfinish(m_conn);
            throw std::runtime_error(settings.toStdString() + ": " + error);
        }
        PQsetNoticeProcessor(
            m_conn, [](void *, const char *) {}, nullptr);
    }
    ~TServer() { PQfinish(m_conn); }
    TServer(const TServer &) = delete;
    TServer &operator=(const TServer &) = delete;

    PGconn *Conn() const { return m_conn; }

    // Runs `sql`; its first value, or empty.
    QByteArray Exec(const char *sql)
    {
        PGresult *result = PQexec(m_conn, sql);
        const ExecStatusType status = PQresultStatus(result);
        QByteArray value;
        if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
            value = PQgetvalue(result, 0, 0);
        }
        const std::string error = PQresultErrorMessage(result);
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw std::runtime_error(std::string(sql) + ": " + error);
        }
        return value;
    }

private:
    PGconn *m_conn = nullptr;
};

// A Link.dll opened through SQLite's own interface, as another program on the machine would.
class TLinkFile
{
public:
    explicit TLinkFile(const QString &file, int flags = SQLITE_OPEN_READWRITE)
    {
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, flags, nullptr) != SQLITE_OK) {
            const std::string error = sqlite3_errmsg(m_db);
            sqlite3_close(m_db);
            throw std::runtime_error(file.toStdString() + ": " + error);
        }
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~TLinkFile() { sqlite3_close(m_db); }

    // Waits for another program's lock as the window does: trying again every millisecond, for up to 5 s.
    void WaitForLocksAsTheWindowDoes()
    {
        sqlite3_busy_handler(
            m_db,
            [](void *started, int tries) {
                auto &since = *static_cast<Clock::time_point *>(started);
                if (tries == 0) {
                    since = Clock::now();
                }
                if (Clock::now() - since >= std::chrono::seconds(5)) {
                    return 0;
                }
                sqlite3_sleep(1);
                return 1;
            },
            &m_waitStarted);
    }
    TLinkFile(const TLinkFile &) = delete;
    TLinkFile &operator=(const TLinkFile &) = delete;

    sqlite3 *Db() const { return m_db; }

    void Exec(const char *sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(m_db));
        }
    }

    // The first value of `sql` with `id` bound, as text; empty when there is no row.
    QByteArray Value(const char *sql, qint64 id = 0)
    {
        sqlite3_stmt *statement = Prepare(sql);
        sqlite3_bind_int64(statement, 1, id);
        QByteArray value;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            value = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return value;
    }

    void Rename(qint64 id, const QByteArray &name)
    {
        sqlite3_stmt *statement = Prepare("UPDATE TABLES SET TABLENAME = ? WHERE id = ?");
        sqlite3_bind_text(statement, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, id);
        const int step = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE || sqlite3_changes(m_db) != 1) {
            throw std::runtime_error("the rename in Link.dll failed");
        }
    }

    sqlite3_stmt *Prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(m_db));
        }
        return statement;
    }

private:
    sqlite3 *m_db = nullptr;
    Clock::time_point m_waitStarted;
};

QString LinkDll(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("Link.dll"));
}

std::unique_ptr<QTemporaryDir> NewFolder()
{
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tiskel-bench-XXXXXX"));
    if (!dir->isValid()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    return dir;
}

bool NoServer(benchmark::State &state)
{
    if (!BenchServer().isEmpty()) {
        return false;
    }
    state.SkipWithError("no benchmark server: tools/run-bench.sh starts one (TISKEL_BENCH_SERVER)");
    return true;
}

// The folder the benchmark server's cluster lives in: its Unix socket's, the "host=" of TISKEL_BENCH_SERVER.
QString ClusterFolder()
{
    for (const QString &setting : BenchServer().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (setting.startsWith(QStringLiteral("host=/"))) {
            return setting.mid(5);
        }
    }
    throw std::runtime_error("TISKEL_BENCH_SERVER names no cluster folder (host=/...)");
}

// The benchmark server and every process it started, stopped with SIGSTOP while this lives: a frozen server still
// acknowledges its connections and takes statements, but never answers.
class TFrozenServer
{
public:
    TFrozenServer()
        : m_pids(ClusterProcesses(ClusterFolder() + QStringLiteral("/data")))
    {
        if (m_pids.isEmpty()) {
            throw std::runtime_error("the benchmark server's postmaster.pid cannot be read");
        }
        for (const qint64 pid : m_pids) {
            ::kill(pid_t(pid), SIGSTOP);
        }
    }
    ~TFrozenServer()
    {
        for (const qint64 pid : m_pids) {
            ::kill(pid_t(pid), SIGCONT);
        }
    }
    TFrozenServer(const TFrozenServer &) = delete;
    TFrozenServer &operator=(const TFrozenServer &) = delete;

private:
    QList<qint64> m_pids;
};

// Lets the event loop run until `done` holds, up to `seconds`; false when it did not.
template <typename Done> bool WaitFor(Done done, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        Settle();
        QThread::msleep(2);
    }
    return true;
}

// A folder whose Link.dll was built from a server list of `count` tasks in the database `database`, made anew.
std::unique_ptr<QTemporaryDir> MachineOnNewServerList(const QString &database, int count)
{
    auto dir = NewFolder();
    SeedServer(dir->path(), database, count);
    QString why;
    if (!BuildListFromServer(dir->path(), &why)) {
        throw std::runtime_error(("Link.dll could not be built from the server: " + why).toStdString());
    }
    return dir;
}

// ---- A command with the server frozen, beside the same command without a server ----

// The status of the last task flipped by a click on its icon, in a window on 100,000 tasks whose Link.server names
// the benchmark server, connected and then frozen; beside it, in the same rounds and in turns, the same clicks in a
// window on a copy of the same Link.dll without a Link.server. Each window is entered anew every round (a new
// window starts a new worker, which meets the frozen server as it starts). The ratio is of the totals, so that one
// command held up anywhere shows.
void FrozenServerBench(benchmark::State &state)
{
    if (NoServer(state)) {
        return;
    }
    constexpr int Commands = 15;
    const auto linked = MachineOnNewServerList(QStringLiteral("bench_frozen"), Large);
    const auto plain = NewFolder();
    if (!QFile::copy(LinkDll(linked->path()), LinkDll(plain->path()))) {
        throw std::runtime_error("cannot copy Link.dll");
    }
    {
        TForm1 &form = Started(linked->path());
        if (!WaitFor([&] { return form.SyncWorker() && form.SyncWorker()->PassesRun() > 0; }, 60)) {
            state.SkipWithError("the window's worker never synced with the server");
            return;
        }
    }
    auto frozen = std::make_unique<TFrozenServer>();
    double totals[2] = {};  // without a server, with the frozen one
    double cpu[2] = {};
    double worst = 0;
    bool linkedFirst = true;
    for (auto _ : state) {
        double round = 0;
        for (const bool onLinked : { linkedFirst, !linkedFirst }) {
            TForm1 &form = Started(onLinked ? linked->path() : plain->path());
            TListBox *list = form.ui->LstClasses;
            const QPoint point = RowPoint(form, list->Count() - 1, 5);
            for (int i = 0; i < Commands; ++i) {
                const double cpuBefore = ThreadCpu();
                const auto start = Clock::now();
                Click(list->viewport(), point);
                Settle();
                const double elapsed = Seconds(Clock::now() - start);
                cpu[onLinked] += ThreadCpu() - cpuBefore;
                totals[onLinked] += elapsed;
                if (onLinked) {
                    round += elapsed;
                    worst = std::max(worst, elapsed);
                }
            }
        }
        linkedFirst = !linkedFirst;
        state.SetIterationTime(round / Commands);
    }
    Leave();
    // The server goes on, and the workers of the windows that were closed on it end (their folders go next).
    frozen.reset();
    WaitFor([&] { return !QFile::exists(LinkDll(linked->path()) + QStringLiteral(".sync.lock")); }, 20);
    const double rounds = double(state.iterations());
    state.counters["baseline_ms"] = totals[0] * 1e3 / Commands / rounds;
    state.counters["ratio"] = totals[1] / totals[0];
    state.counters["cpu_ratio"] = cpu[0] > 0 ? cpu[1] / cpu[0] : 0;
    state.counters["worst_ms"] = worst * 1e3;
    Failed(state);
}

// ---- The first sync of 100,000 tasks ----

// COPY's text form of a value: the tab, the line end and the backslash escaped, NULL as \N.
void AppendCopyValue(QByteArray &line, const unsigned char *text, int bytes)
{
    if (!text) {
        line += "\\N";
        return;
    }
    for (int i = 0; i < bytes; ++i) {
        const char c = char(text[i]);
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            line += c;
        }
    }
}

// The floor of a first sync up: the rows of the Link.dll in `folder` read through SQLite's own interface and copied
// into the empty task table of `database` with COPY, in one transaction: no program moves them up faster.
double RawUp(const QString &folder, const QString &database)
{
    const auto start = Clock::now();
    TLinkFile file(LinkDll(folder), SQLITE_OPEN_READONLY);
    TServer server(database);
    server.Exec("BEGIN");
    PGresult *copy
        = PQexec(server.Conn(), "COPY tables (tablename, pclass, imageindex, langindex, totalpages) FROM STDIN");
    const bool copying = PQresultStatus(copy) == PGRES_COPY_IN;
    PQclear(copy);
    if (!copying) {
        throw std::runtime_error(std::string("COPY: ") + PQerrorMessage(server.Conn()));
    }
    sqlite3_stmt *rows
        = file.Prepare("SELECT TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES FROM TABLES ORDER BY id");
    QByteArray buffer;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        for (int column = 0; column < 5; ++column) {
            if (column > 0) {
                buffer += '\t';
            }
            AppendCopyValue(buffer, sqlite3_column_text(rows, column), sqlite3_column_bytes(rows, column));
        }
        buffer += '\n';
        if (buffer.size() > 65536) {
            PQputCopyData(server.Conn(), buffer.constData(), int(buffer.size()));
            buffer.clear();
        }
    }
    sqlite3_finalize(rows);
    PQputCopyData(server.Conn(), buffer.constData(), int(buffer.size()));
    PQputCopyEnd(server.Conn(), nullptr);
    PGresult *result = PQgetResult(server.Conn());
    const bool copied = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    while ((result = PQgetResult(server.Conn()))) {
        PQclear(result);
    }
    if (!copied) {
        throw std::runtime_error(std::string("COPY: ") + PQerrorMessage(server.Conn()));
    }
    server.Exec("COMMIT");
    return Seconds(Clock::now() - start);
}

// The floor of building Link.dll from the server: the task table of `database` read through libpq and written into
// a new SQLite file `file` with one prepared insert, in one transaction.
double RawDown(const QString &database, const QString &file)
{
    const auto start = Clock::now();
    TServer server(database);
    PGresult *rows = PQexec(server.Conn(),
                            "SELECT tablename, pclass, imageindex, langindex, totalpages, id FROM tables ORDER BY id");
    if (PQresultStatus(rows) != PGRES_TUPLES_OK) {
        PQclear(rows);
        throw std::runtime_error(std::string("SELECT: ") + PQerrorMessage(server.Conn()));
    }
    {
        TLinkFile link(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        link.Exec(
            TextRules::CreateTableDialect(Statements::CreateTable, QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"))
                .toUtf8()
                .constData());
        link.Exec("BEGIN");
        sqlite3_stmt *insert = link.Prepare("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, "
                                            "TOTALPAGES, id) VALUES (?, ?, ?, ?, ?, ?)");
        const int count = PQntuples(rows);
        for (int row = 0; row < count; ++row) {
            for (int column = 0; column < 5; ++column) {
                if (PQgetisnull(rows, row, column)) {
                    sqlite3_bind_null(insert, column + 1);
                } else {
                    sqlite3_bind_text(insert, column + 1, PQgetvalue(rows, row, column), PQgetlength(rows, row, column),
                                      SQLITE_STATIC);
                }
            }
            sqlite3_bind_int64(insert, 6, QByteArray(PQgetvalue(rows, row, 5)).toLongLong());
            if (sqlite3_step(insert) != SQLITE_DONE) {
                throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(link.Db()));
            }
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        link.Exec("COMMIT");
    }
    PQclear(rows);
    return Seconds(Clock::now() - start);
}

qint64 ServerTaskCount(const QString &database)
{
    return TServer(database).Exec("SELECT count(*) FROM tables").toLongLong();
}

// Reports a first sync beside its floor; the time of each iteration is set by the caller.
void ReportBesideFloor(benchmark::State &state, double floorTotal, const std::vector<double> &ratios)
{
    state.counters["baseline_ms"] = benchmark::Counter(floorTotal * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = Median(ratios);
}

// `tiskel --sync` on a Link.dll of 100,000 tasks and a server whose list is empty (the first link of a list kept so
// far in the file), beside the floor of moving the same rows up (RawUp), in turns.
void FirstSyncUpBench(benchmark::State &state)
{
    if (NoServer(state)) {
        return;
    }
    const QString seeded = SeededFolder(Large);
    double floorTotal = 0;
    std::vector<double> ratios;
    bool floorFirst = false;
    for (auto _ : state) {
        const auto machine = NewFolder();
        const auto floorFolder = NewFolder();
        SeedServer(machine->path(), QStringLiteral("bench_up"), 0);
        SeedServer(floorFolder->path(), QStringLiteral("bench_up_floor"), 0);
        if (!QFile::copy(LinkDll(seeded), LinkDll(machine->path()))) {
            throw std::runtime_error("cannot copy Link.dll");
        }
        double synced = 0;
        double raw = 0;
        for (const bool isFloor : { floorFirst, !floorFirst }) {
            if (isFloor) {
                raw = RawUp(seeded, QStringLiteral("bench_up_floor"));
                continue;
            }
            QString out;
            QString err;
            const auto start = Clock::now();
            const int status = SyncOnce(LinkDll(machine->path()),
                                        QDir(machine->path()).filePath(QStringLiteral("Link.server")), out, err);
            synced = Seconds(Clock::now() - start);
            if (status != 0) {
                state.SkipWithError(("tiskel --sync failed: " + err).toStdString().c_str());
                return;
            }
        }
        if (ServerTaskCount(QStringLiteral("bench_up")) != Large
            || ServerTaskCount(QStringLiteral("bench_up_floor")) != Large) {
            state.SkipWithError("the server does not hold the 100,000 tasks");
            return;
        }
        floorFirst = !floorFirst;
        state.SetIterationTime(synced);
        floorTotal += raw;
        ratios.push_back(synced / raw);
    }
    ReportBesideFloor(state, floorTotal, ratios);
}

// Link.dll built from a server list of 100,000 tasks that has never been synced (a new machine, or a list moved to
// the server before the sync), as the window's first start in the folder builds it; beside the floor of bringing
// the same rows down (RawDown), in turns.
void FirstSyncDownBench(benchmark::State &state)
{
    if (NoServer(state)) {
        return;
    }
    double floorTotal = 0;
    std::vector<double> ratios;
    bool floorFirst = false;
    for (auto _ : state) {
        const auto machine = NewFolder();
        const auto floorFolder = NewFolder();
        SeedServer(machine->path(), QStringLiteral("bench_down"), Large);
        double built = 0;
        double raw = 0;
        for (const bool isFloor : { floorFirst, !floorFirst }) {
            if (isFloor) {
                raw = RawDown(QStringLiteral("bench_down"), LinkDll(floorFolder->path()));
                continue;
            }
            QString why;
            const auto start = Clock::now();
            const bool ok = BuildListFromServer(machine->path(), &why);
            built = Seconds(Clock::now() - start);
            if (!ok) {
                state.SkipWithError(("Link.dll was not built: " + why).toStdString().c_str());
                return;
            }
        }
        for (const QString &folder : { machine->path(), floorFolder->path() }) {
            if (TLinkFile(LinkDll(folder)).Value("SELECT count(*) FROM TABLES").toLongLong() != Large) {
                state.SkipWithError("Link.dll does not hold the 100,000 tasks");
                return;
            }
        }
        floorFirst = !floorFirst;
        state.SetIterationTime(built);
        floorTotal += raw;
        ratios.push_back(built / raw);
    }
    ReportBesideFloor(state, floorTotal, ratios);
}

// The longest the sync holds Link.dll's write lock while a Link.dll of its own (one task) links for the first time
// with a server list of 100,000 tasks and merges them all, as `tiskel --sync` does: another connection takes the
// write lock over and over meanwhile (BEGIN IMMEDIATE, waiting as the window's commands do), and the longest wait is
// the figure
// (target: 100 ms, so that a command never waits on the sync).
void FirstLinkLockBench(benchmark::State &state)
{
    if (NoServer(state)) {
        return;
    }
    double longest = 0;
    for (auto _ : state) {
        const auto machine = NewFolder();
        SeedServer(machine->path(), QStringLiteral("bench_link"), Large);
        {
            TLinkFile file(LinkDll(machine->path()), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            file.Exec(TextRules::CreateTableDialect(Statements::CreateTable,
                                                    QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"))
                          .toUtf8()
                          .constData());
            file.Exec("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                      "VALUES ('mine', '202401020304', '1', '1', '1')");
        }
        std::atomic<bool> done { false };
        double waited = 0;
        std::thread window([&] {
            TLinkFile file(LinkDll(machine->path()));
            file.WaitForLocksAsTheWindowDoes();
            while (!done) {
                const auto start = Clock::now();
                file.Exec("BEGIN IMMEDIATE");
                waited = std::max(waited, Seconds(Clock::now() - start));
                file.Exec("COMMIT");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        QString out;
        QString err;
        const auto start = Clock::now();
        const int status = SyncOnce(LinkDll(machine->path()),
                                    QDir(machine->path()).filePath(QStringLiteral("Link.server")), out, err);
        const double synced = Seconds(Clock::now() - start);
        done = true;
        window.join();
        if (status != 0) {
            state.SkipWithError(("tiskel --sync failed: " + err).toStdString().c_str());
            return;
        }
        longest = std::max(longest, waited);
        state.SetIterationTime(synced);
    }
    state.counters["longest_lock_ms"] = longest * 1e3;
}

// ---- Convergence between two machines ----

// A notification sent on one connection and received on another that listens: the bare trip through the server
// that every change between two machines takes at least.
double NotifyTrip(TServer &listener, TServer &notifier)
{
    const auto start = Clock::now();
    notifier.Exec("NOTIFY tiskel_bench_ping");
    const auto deadline = start + std::chrono::seconds(10);
    for (;;) {
        PQconsumeInput(listener.Conn());
        if (PGnotify *notice = PQnotifies(listener.Conn())) {
            PQfreemem(notice);
            return Seconds(Clock::now() - start);
        }
        if (Clock::now() >= deadline) {
            throw std::runtime_error("a notification never came");
        }
        pollfd fd { PQsocket(listener.Conn()), POLLIN, 0 };
        ::poll(&fd, 1, 100);
    }
}

// Two machines on one server list of `count` tasks, each a Link.dll with its worker running: a task renamed in one
// machine's Link.dll, the worker told of the write as the window tells it, until the other machine's Link.dll holds
// the new name; the machines take turns. Beside it, in the same iterations, a bare notification's trip. The
// changes come apart as a person's do (half a second between them).
void ConvergenceBench(benchmark::State &state, int count)
{
    if (NoServer(state)) {
        return;
    }
    const QString database = QStringLiteral("bench_hub_%1").arg(count);
    const auto first = MachineOnNewServerList(database, count);
    const auto second = NewFolder();
    if (!QFile::copy(QDir(first->path()).filePath(QStringLiteral("Link.server")),
                     QDir(second->path()).filePath(QStringLiteral("Link.server")))
        || !BuildListFromServer(second->path())) {
        throw std::runtime_error("the second machine's Link.dll was not built");
    }
    std::unique_ptr<TSyncWorker> workers[2] { std::make_unique<TSyncWorker>(first->path()),
                                              std::make_unique<TSyncWorker>(second->path()) };
    TLinkFile files[2] { TLinkFile(LinkDll(first->path())), TLinkFile(LinkDll(second->path())) };
    for (auto &worker : workers) {
        worker->Start();
    }
    if (!WaitFor([&] { return workers[0]->PassesRun() > 0 && workers[1]->PassesRun() > 0; }, 60)) {
        state.SkipWithError("the workers never synced with the server");
        return;
    }
    const char *nameOf = "SELECT TABLENAME FROM TABLES WHERE id = ?";
    const qint64 id = count / 2;
    if (files[0].Value(nameOf, id).isEmpty() || files[0].Value(nameOf, id) != files[1].Value(nameOf, id)) {
        state.SkipWithError("the machines do not hold the same task under the same id");
        return;
    }
    TServer listener(database);
    TServer notifier(database);
    listener.Exec("LISTEN tiskel_bench_ping");
    std::vector<double> trips;
    std::vector<double> floors;
    int step = 0;
    for (auto _ : state) {
        WaitFor([] { return false; }, 0.5);
        const int from = step % 2;
        const QByteArray name = "converged " + QByteArray::number(step++);
        floors.push_back(NotifyTrip(listener, notifier));
        const auto start = Clock::now();
        files[from].Rename(id, name);
        workers[from]->Nudge();
        const bool seen = WaitFor([&] { return files[1 - from].Value(nameOf, id) == name; }, 10);
        const double trip = Seconds(Clock::now() - start);
        if (!seen) {
            state.SkipWithError("a change did not reach the other machine within 10 s");
            break;
        }
        state.SetIterationTime(trip);
        trips.push_back(trip);
    }
    for (auto &worker : workers) {
        worker->StopAndWait();
    }
    if (trips.empty()) {
        return;
    }
    state.counters["baseline_ms"] = Median(floors) * 1e3;
    state.counters["median_ms"] = Median(trips) * 1e3;
    state.counters["worst_ms"] = *std::max_element(trips.begin(), trips.end()) * 1e3;
    state.counters["ratio"] = Median(trips) / Median(floors);
}

// ---- The sync's own CPU when little happens ----

// The process's CPU time so far, in seconds (the worker's thread is the only one busy while the bench sleeps).
double ProcessCpu()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A worker on a list of 100,000 tasks, its window idle: its CPU over 31 s with nothing changing (one pass the worker
// makes anyway in that time included), then over ten renames another machine makes on the server, a second apart,
// each taken into Link.dll.
void SyncIdleBench(benchmark::State &state)
{
    if (NoServer(state)) {
        return;
    }
    const QString database = QStringLiteral("bench_idle");
    const auto machine = MachineOnNewServerList(database, Large);
    TSyncWorker worker(machine->path());
    worker.Start();
    if (!WaitFor([&] { return worker.PassesRun() > 0; }, 60)) {
        state.SkipWithError("the worker never synced with the server");
        return;
    }
    QThread::sleep(2);
    TServer other(database);
    TLinkFile file(LinkDll(machine->path()));
    const qint64 id = Large / 2;
    double idle = 0;
    double perChange = 0;
    for (auto _ : state) {
        const double before = ProcessCpu();
        QThread::sleep(31);
        idle = (ProcessCpu() - before) / 31;
        const double start = ProcessCpu();
        constexpr int Changes = 10;
        for (int i = 0; i < Changes; ++i) {
            const QByteArray name = "renamed elsewhere " + QByteArray::number(i);
            other.Exec(
                ("UPDATE tables SET tablename = '" + name + "' WHERE id = " + QByteArray::number(id)).constData());
            QThread::sleep(1);
            if (!WaitFor([&] { return file.Value("SELECT TABLENAME FROM TABLES WHERE id = ?", id) == name; }, 10)) {
                state.SkipWithError("a change made elsewhere did not reach Link.dll within 10 s");
                return;
            }
        }
        perChange = (ProcessCpu() - start) / Changes;
        state.SetIterationTime(idle * 31);
    }
    worker.StopAndWait();
    state.counters["idle_percent"] = idle * 100;
    state.counters["per_change_ms"] = perChange * 1e3;
}

// The CPU a machine's worker spends while any role floods the list's channel with notices (one every 50 ms, as a
// role without any right on the list may send them), beside the same worker left alone for as long; as a share of
// one core, on a list of `count` tasks. The process holds nothing else that runs meanwhile.
void NoticeFloodBench(benchmark::State &state, int count)
{
    if (NoServer(state)) {
        return;
    }
    const QString database = QStringLiteral("bench_flood_%1").arg(count);
    const auto machine = MachineOnNewServerList(database, count);
    TSyncWorker worker(machine->path());
    worker.Start();
    if (!WaitFor([&] { return worker.PassesRun() > 0; }, 60)) {
        state.SkipWithError("the worker never synced with the server");
        return;
    }
    WaitFor([] { return false; }, 1.0);  // the first pass's aftermath
    TServer notifier(database);
    constexpr double Seconds = 5.0;
    double flooded = 0;
    double quiet = 0;
    for (auto _ : state) {
        double cpu = ProcessCpu();
        WaitFor([] { return false; }, Seconds);
        quiet += ProcessCpu() - cpu;
        cpu = ProcessCpu();
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::duration<double>(Seconds)) {
            notifier.Exec("NOTIFY tiskel_tables");
            WaitFor([] { return false; }, 0.05);
        }
        flooded += ProcessCpu() - cpu;
        state.SetIterationTime(Seconds);
    }
    worker.StopAndWait();
    const double rounds = double(state.iterations());
    state.counters["quiet_core_pct"] = quiet / (Seconds * rounds) * 100;
    state.counters["flooded_core_pct"] = flooded / (Seconds * rounds) * 100;
    state.counters["passes"] = double(worker.PassesRun());
}

}  // namespace

namespace Bench {

void RegisterSync()
{
    const auto timed = [](const std::string &name, void (*bench)(benchmark::State &)) {
        return benchmark::RegisterBenchmark(name.c_str(), bench)->Unit(benchmark::kMillisecond)->UseManualTime();
    };
    const std::string large = Suffix(Large);
    timed("FrozenServer/Toggle" + large, FrozenServerBench)->Iterations(6);
    timed("FirstSyncUp" + large, FirstSyncUpBench)->Iterations(2);
    timed("FirstSyncDown" + large, FirstSyncDownBench)->Iterations(2);
    timed("FirstLinkLock" + large, FirstLinkLockBench)->Iterations(2);
    benchmark::RegisterBenchmark(("NoticeFlood" + large).c_str(), NoticeFloodBench, Large)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(2);
    // The time a change takes between machines at a small list, and what comparing a large one adds.
    for (const int count : { 1000, Large }) {
        benchmark::RegisterBenchmark(("Convergence" + Suffix(count)).c_str(), ConvergenceBench, count)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(20);
    }
    timed("SyncIdle" + large, SyncIdleBench)->Iterations(1);
}

}  // namespace Bench
