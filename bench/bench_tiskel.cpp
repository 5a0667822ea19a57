// The program at scale: loading the list and every command that changes it, each beside its floor measured in the
// same run: a raw read of the same rows through SQLite's own interface. The summary at the end gives each figure as a
// ratio to its floor.

#include "bench/BenchWorld.h"
#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMap>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <time.h>

using namespace Bench;

namespace {

constexpr int Large = 100000;
constexpr int Huge = 1000000;
using Clock = std::chrono::steady_clock;

// "/<count>", the end of a benchmark's name. Built by appending: GCC 12 warns (-Wrestrict) on "/" + std::string.
std::string Suffix(int count)
{
    std::string suffix = "/";
    suffix += std::to_string(count);
    return suffix;
}

struct TOrder
{
    const char *name;
    ListKind kind;
};
const TOrder Orders[] = { { "ByDate", lkByDate }, { "OpenFirst", lkByFinished }, { "FinishedFirst", lkByUnDo } };

// Message boxes are answered OK at once; any box but the clear question means the command failed.
QStringList &UnexpectedBoxes()
{
    static QStringList boxes;
    return boxes;
}

void InterceptBoxes()
{
    Dialogs::SetInterceptor([](const Dialogs::TRequest &request) {
        if (request.text != QStringLiteral("确定要清空已完成的任务么?")) {
            UnexpectedBoxes() << request.text;
        }
        return Dialogs::IdOk;
    });
}

bool Failed(benchmark::State &state)
{
    if (UnexpectedBoxes().isEmpty()) {
        return false;
    }
    state.SkipWithError(UnexpectedBoxes().join(QStringLiteral("; ")).toStdString().c_str());
    UnexpectedBoxes().clear();
    return true;
}

// The program in the folder with `count` tasks, its list freshly loaded in creation order and painted.
TForm1 &Started(const QString &folder)
{
    TForm1 &form = Enter(folder);
    if (form.ui->Edit1->isVisible()) {
        form.ui->Edit1->clear();
        form.ui->LstClasses->setFocus(Qt::OtherFocusReason);
    }
    form.ListAllToDo(lkByDate);
    Settle();
    return form;
}

// Runs a statement on the program's own connection, past the program: the set-up between two measured commands.
void ExecOwn(const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(DataModule5->con2.Database());
    query.prepare(sql);
    for (const QVariant &value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
    }
}

QPoint RowPoint(TForm1 &form, int row, int x)
{
    const TRect rect = form.ui->LstClasses->ItemRect(row);
    return QPoint(x, rect.Top + rect.Height() / 2);
}

void Click(QWidget *target, QPoint pos)
{
    const QPointF local(pos);
    const QPointF global(target->mapToGlobal(pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

void PressKey(QWidget *target, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The CPU time this thread has used, in seconds: the program's own work, without the time it waited for the disk
// or for a processor that other processes held.
double ThreadCpu()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One raw read of `sql`, timed.
double TimedRawRead(TRawConnection &raw, const QString &sql)
{
    const auto start = Clock::now();
    TRawValues values;
    raw.Read(sql, values);
    benchmark::DoNotOptimize(values.text.data());
    const auto stop = Clock::now();
    values = {};
    return Seconds(stop - start);
}

// Measures a command beside the raw read of `sql` over the same file, in turns within each iteration (the order
// swapped every time), so that whatever else the machine does weighs on both alike. `prepare` and `restore` run
// untimed before and after the command. Reports the command's time, the baseline's, and the median of the
// per-iteration ratios.
template <typename Prepare, typename Command, typename Restore>
void Paired(benchmark::State &state, const QString &folder, const QString &sql, Prepare prepare, Command command,
            Restore restore)
{
    TRawConnection raw(folder);
    std::vector<double> ratios;
    double baselines = 0;
    double commandCpu = 0;
    double baselineCpu = 0;
    bool baselineFirst = true;
    for (auto _ : state) {
        double baseline = 0;
        double cpu = 0;
        if (baselineFirst) {
            cpu = ThreadCpu();
            baseline = TimedRawRead(raw, sql);
            baselineCpu += ThreadCpu() - cpu;
        }
        prepare();
        cpu = ThreadCpu();
        const auto start = Clock::now();
        command();
        Settle();
        const double elapsed = Seconds(Clock::now() - start);
        commandCpu += ThreadCpu() - cpu;
        restore();
        if (!baselineFirst) {
            cpu = ThreadCpu();
            baseline = TimedRawRead(raw, sql);
            baselineCpu += ThreadCpu() - cpu;
        }
        baselineFirst = !baselineFirst;
        state.SetIterationTime(elapsed);
        baselines += baseline;
        ratios.push_back(elapsed / baseline);
    }
    state.counters["baseline_ms"] = benchmark::Counter(baselines * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = Median(ratios);
    state.counters["cpu_ratio"] = baselineCpu > 0 ? commandCpu / baselineCpu : 0;
}

// The time the program's own statements take inside a command: from the moment the statement object is handed a
// text until the list's model hears of the stored change.
class TStatementClock
{
public:
    TStatementClock()
    {
        DataModule5->ADOQuery1.SetTrace([this](const QString &) {
            m_start = Clock::now();
            m_startCpu = ThreadCpu();
            m_pending = true;
            ++m_count;
        });
        m_connection = QObject::connect(ClassesInfoList.get(), &QAbstractItemModel::dataChanged, [this] {
            if (m_pending) {
                m_total += Seconds(Clock::now() - m_start);
                m_totalCpu += ThreadCpu() - m_startCpu;
                m_pending = false;
            }
        });
    }
    ~TStatementClock()
    {
        QObject::disconnect(m_connection);
        DataModule5->ADOQuery1.SetTrace(nullptr);
    }
    double Total() const { return m_total; }
    double TotalCpu() const { return m_totalCpu; }
    int Count() const { return m_count; }

private:
    Clock::time_point m_start;
    double m_startCpu = 0;
    bool m_pending = false;
    double m_total = 0;
    double m_totalCpu = 0;
    int m_count = 0;
    QMetaObject::Connection m_connection;
};

// The time spent painting: every paint event of every widget is timed (an application-wide filter hands it on
// right there); the paints of the list's rows are counted apart.
class TPaintClock : public QObject
{
public:
    explicit TPaintClock(QWidget *viewport)
        : m_viewport(viewport)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TPaintClock() override { QCoreApplication::instance()->removeEventFilter(this); }
    double TotalCpu() const { return m_totalCpu; }
    double ListCpu() const { return m_listCpu; }
    int ListCount() const { return m_listCount; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_inside) {
            return false;
        }
        m_inside = true;
        const double cpu = ThreadCpu();
        QCoreApplication::sendEvent(watched, event);
        const double spent = ThreadCpu() - cpu;
        m_inside = false;
        m_totalCpu += spent;
        if (watched == m_viewport) {
            m_listCpu += spent;
            ++m_listCount;
        }
        return true;
    }

private:
    QWidget *m_viewport;
    bool m_inside = false;
    double m_totalCpu = 0;
    double m_listCpu = 0;
    int m_listCount = 0;
};

// A command that changes one row in place, beside its statement: the time beyond the statement is the program's
// own. The baseline is the raw read of the whole list, measured before.
template <typename Prepare, typename Command>
void InPlace(benchmark::State &state, const QString &folder, QWidget *viewport, Prepare prepare, Command command)
{
    TRawConnection raw(folder);
    std::vector<double> reads;
    for (int i = 0; i < 3; ++i) {
        reads.push_back(TimedRawRead(raw, Statements::ListByDate));
    }
    const double baseline = Median(reads);
    TStatementClock statements;
    TPaintClock paints(viewport);
    double total = 0;
    double totalCpu = 0;
    double paintCpu = 0;
    double listPaintCpu = 0;
    int paintCount = 0;
    std::vector<double> beyond;
    for (auto _ : state) {
        prepare();
        const double paintedCpu = paints.TotalCpu();
        const double listCpu = paints.ListCpu();
        const int painted = paints.ListCount();
        const double before = statements.Total();
        const double cpu = ThreadCpu();
        const auto start = Clock::now();
        command();
        Settle();
        const double elapsed = Seconds(Clock::now() - start);
        totalCpu += ThreadCpu() - cpu;
        paintCpu += paints.TotalCpu() - paintedCpu;
        listPaintCpu += paints.ListCpu() - listCpu;
        paintCount += paints.ListCount() - painted;
        total += elapsed;
        beyond.push_back(elapsed - (statements.Total() - before));
        state.SetIterationTime(elapsed);
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0) {
        return;
    }
    state.counters["baseline_ms"] = baseline * 1e3;
    state.counters["ratio"] = total / n / baseline;
    state.counters["statement_ms"] = statements.Total() / n * 1e3;
    state.counters["statements"] = statements.Count() / n;
    state.counters["beyond_ms"] = Median(beyond) * 1e3;
    state.counters["beyond_cpu_ms"] = (totalCpu - statements.TotalCpu()) / n * 1e3;
    state.counters["repaints"] = paintCount / n;
    state.counters["repaint_cpu_ms"] = listPaintCpu / n * 1e3;
    state.counters["paint_cpu_ms"] = paintCpu / n * 1e3;
}

// ---- the benchmarks ----

void ListAllToDoBench(benchmark::State &state, ListKind kind, int count)
{
    const QString folder = SeededFolder(count);
    TForm1 &form = Started(folder);
    Paired(
        state, folder, ListQuery(kind), [] {}, [&] { form.ListAllToDo(kind); }, [] {});
    state.counters["rows"] = form.ui->LstClasses->Count();
    form.ListAllToDo(lkByDate);
    Failed(state);
}

void NewTaskBench(benchmark::State &state, int count)
{
    const QString folder = SeededFolder(count);
    TForm1 &form = Started(folder);
    QGuiApplication::clipboard()->clear();
    Paired(
        state, folder, Statements::ListByDate, [] {}, [&] { form.MNewToDoClick(); },
        [&] {
            // An empty editor stores nothing when it is left; then the new task goes again.
            form.ui->Edit1->clear();
            form.ui->LstClasses->setFocus(Qt::OtherFocusReason);
            Settle();
            ExecOwn(QStringLiteral("DELETE FROM TABLES WHERE id = (SELECT max(id) FROM TABLES)"));
        });
    state.counters["rows"] = form.ui->LstClasses->Count();
    Failed(state);
}

void DeleteBench(benchmark::State &state)
{
    const QString folder = SeededFolder(Large);
    TForm1 &form = Started(folder);
    TListBox *list = form.ui->LstClasses;
    TClassesInfo victim;
    Paired(
        state, folder, Statements::ListByDate,
        [&] {
            // The last row selected and current, as a click on it leaves it.
            const int row = list->Count() - 1;
            victim = (*ClassesInfoList)[row];
            list->SetItemIndex(row);
            list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
            Settle();
        },
        [&] { form.MDelToDoClick(); },
        [&] {
            ExecOwn(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id) "
                                   "VALUES (?, ?, '1', '1', ?, ?)"),
                    { victim.TABLENAME, victim.pCLASS, QString::number(victim.TotaLPages), victim.ID });
        });
    state.counters["rows"] = list->Count();
    Failed(state);
}

void ClearFinishedBench(benchmark::State &state)
{
    const QString folder = SeededFolder(Large, TStatuses::AllOpen);
    TForm1 &form = Started(folder);
    constexpr int Finished = 1000;
    Paired(
        state, folder, Statements::ListByDate,
        [] {
            ExecOwn(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                   "SELECT TABLENAME, pCLASS, '1', '1', '0' FROM TABLES ORDER BY id LIMIT %1")
                        .arg(Finished));
        },
        [&] { form.btnClearClick(); }, [] {});
    state.counters["rows"] = form.ui->LstClasses->Count();
    state.counters["cleared"] = Finished;
    Failed(state);
}

void ToggleBench(benchmark::State &state, int count)
{
    const QString folder = SeededFolder(count);
    TForm1 &form = Started(folder);
    TListBox *list = form.ui->LstClasses;
    // A press on the status icon of the last row, the one in view.
    const QPoint point = RowPoint(form, list->Count() - 1, 5);
    InPlace(
        state, folder, list->viewport(), [] {}, [&] { Click(list->viewport(), point); });
    Failed(state);
}

void RenameBench(benchmark::State &state, int count)
{
    const QString folder = SeededFolder(count);
    TForm1 &form = Started(folder);
    TListBox *list = form.ui->LstClasses;
    const QPoint point = RowPoint(form, list->Count() - 1, 100);
    const QString names[] = { QStringLiteral("Renew the library card"), QStringLiteral("Book a table for Friday") };
    int turn = 0;
    InPlace(
        state, folder, list->viewport(),
        [&] {
            form.LstClassesDblClick(point);  // the editor opens on the row
            form.ui->Edit1->setText(names[turn++ % 2]);
            Settle();
        },
        [&] { PressKey(form.ui->Edit1, Qt::Key_Return, QStringLiteral("\r")); });
    Failed(state);
}

void PaintBench(benchmark::State &state, int count)
{
    TForm1 &form = Started(SeededFolder(count));
    // The first rows are the same tasks in every seeded list: the same rows are painted at any count.
    form.ui->LstClasses->scrollToTop();
    Settle();
    QWidget *viewport = form.ui->LstClasses->viewport();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        viewport->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["rows"] = form.ui->LstClasses->Count();
}

// Scrolling by a page in the middle of the list, painting included: the same rows are painted at any count.
void ScrollBench(benchmark::State &state, int count)
{
    TForm1 &form = Started(SeededFolder(count));
    TListBox *list = form.ui->LstClasses;
    QScrollBar *bar = list->verticalScrollBar();
    const int top = bar->maximum() / 2;
    bool down = true;
    for (auto _ : state) {
        bar->setValue(down ? top + bar->pageStep() : top);
        list->viewport()->repaint();
        down = !down;
    }
    state.counters["rows"] = list->Count();
}

// One task changed by another process (sqlite3 with its own busy wait), as a user of another program changes it: in
// turns renamed, deleted, and put back with its id.
bool ChangeElsewhere(const QString &folder, qint64 id, int step)
{
    QString sql;
    switch (step % 3) {
    case 0:
        sql = QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed elsewhere %1' WHERE id = %2").arg(step).arg(id);
        break;
    case 1:
        sql = QStringLiteral("DELETE FROM TABLES WHERE id = %1").arg(id);
        break;
    default:
        sql = QStringLiteral("INSERT INTO TABLES VALUES ('back %1', '202401010101', '1', '1', '1', %2)")
                  .arg(step)
                  .arg(id);
        break;
    }
    QProcess writer;
    writer.setWorkingDirectory(folder);
    writer.start(QStringLiteral("sqlite3"),
                 { QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), QStringLiteral("Link.dll"), sql });
    return writer.waitForFinished(30000) && writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
}

// A single-task change made by another process, and the open window bringing its list up to date, painting
// included: the window's CPU time. Beside it, in the same iterations and for a change of the same kind, the window
// reading the whole list again (what every change cost before the file kept its log of changed tasks). A task in
// the middle of the list; the current row and the view at the top.
void ChangeElsewhereBench(benchmark::State &state, int count)
{
    const QString folder = SeededFolder(count);
    TForm1 &form = Enter(folder);
    Settle();
    const qint64 id = count / 2;
    int step = 0;
    double wholeCpu = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        double cpu[2] = {};
        for (const bool whole : { false, true }) {
            if (!ChangeElsewhere(folder, id, step++)) {
                state.SkipWithError("the writer failed");
                return;
            }
            const double before = ThreadCpu();
            if (whole) {
                form.RefreshFromFile();
            } else {
                form.RefreshIfChanged(true);
            }
            Settle();
            cpu[whole ? 1 : 0] = ThreadCpu() - before;
        }
        state.SetIterationTime(cpu[0]);
        wholeCpu += cpu[1];
        ratios.push_back(cpu[0] / cpu[1]);
    }
    if (form.ui->LstClasses->Count() < count - 1 || !UnexpectedBoxes().isEmpty()) {
        state.SkipWithError("the list does not show the file's tasks");
        return;
    }
    state.counters["baseline_ms"] = benchmark::Counter(wholeCpu * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = Median(ratios);
}

// The resident set of a fresh process that started the program in `folder`, once its window is painted; with
// `work`, also the most it was resident while it then added three tasks and reloaded the list in each order.
struct TResident
{
    long long started = -1;
    long long peak = -1;
};

TResident ProbeResident(const QString &folder, bool work)
{
    QProcess probe;
    QStringList arguments { QStringLiteral("--rss-probe"), folder };
    if (work) {
        arguments << QStringLiteral("--work");
    }
    probe.start(QCoreApplication::applicationFilePath(), arguments);
    if (!probe.waitForFinished(300000) || probe.exitCode() != 0) {
        return {};
    }
    const QList<QByteArray> figures = probe.readAllStandardOutput().trimmed().split(' ');
    return { figures.value(0).toLongLong(), figures.value(1).toLongLong() };
}

constexpr double MB = 1024.0 * 1024.0;

// A folder holding the list of SeededFolder(count) and a "Link.server" that names a server where nothing listens:
// the window works on the file as it does without a server, and the sync beside it finds the server gone.
QString LinkedFolder(int count)
{
    static QMap<int, std::shared_ptr<QTemporaryDir>> folders;
    auto found = folders.find(count);
    if (found == folders.end()) {
        auto dir = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tiskel-bench-XXXXXX"));
        QFile link(dir->filePath(QStringLiteral("Link.server")));
        if (!dir->isValid()
            || !QFile::copy(QDir(SeededFolder(count)).filePath(QStringLiteral("Link.dll")),
                            dir->filePath(QStringLiteral("Link.dll")))
            || !link.open(QIODevice::WriteOnly)
            || link.write("postgresql://tiskel@127.0.0.1:1/tiskel?connect_timeout=2\n") < 0) {
            throw std::runtime_error("cannot make a folder linked to a server");
        }
        found = folders.insert(count, dir);
    }
    return found.value()->path();
}

// The program's start on 100,000 tasks in a folder linked to a server that is gone, beside the same start without a
// server, in turns within each iteration: from nothing to the window shown with its list read, laid out and painted.
void StartUpBench(benchmark::State &state)
{
    const QString file = SeededFolder(Large);
    const QString linked = LinkedFolder(Large);
    std::vector<double> ratios;
    double fileTotal = 0;
    bool fileFirst = true;
    int rows[2] = { -1, -1 };
    for (auto _ : state) {
        double elapsed[2] = {};
        for (const bool onFile : { fileFirst, !fileFirst }) {
            Leave();
            const auto start = Clock::now();
            TForm1 &form = Enter(onFile ? file : linked);
            Settle();
            elapsed[onFile ? 0 : 1] = Seconds(Clock::now() - start);
            rows[onFile ? 0 : 1] = form.ui->LstClasses->Count();
        }
        Leave();
        fileFirst = !fileFirst;
        state.SetIterationTime(elapsed[1]);
        fileTotal += elapsed[0];
        ratios.push_back(elapsed[1] / elapsed[0]);
    }
    if (rows[0] != Large || rows[1] != Large) {
        const std::string shown = "the list shows " + std::to_string(rows[0]) + " rows without a server and "
            + std::to_string(rows[1]) + " with one named";
        state.SkipWithError(shown.c_str());
        return;
    }
    state.counters["baseline_ms"] = benchmark::Counter(fileTotal * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = Median(ratios);
    Failed(state);
}

void MemoryBench(benchmark::State &state)
{
    TResident empty;
    TResident loaded;
    for (auto _ : state) {
        empty = ProbeResident(SeededFolder(0), false);
        loaded = ProbeResident(SeededFolder(Large), false);
    }
    if (empty.started < 0 || loaded.started < 0) {
        state.SkipWithError("the memory probe failed");
        return;
    }
    state.counters["empty_MB"] = empty.started / MB;
    state.counters["loaded_MB"] = loaded.started / MB;
    state.counters["extra_MB"] = (loaded.started - empty.started) / MB;
}

void HugeMemoryBench(benchmark::State &state)
{
    TResident huge;
    for (auto _ : state) {
        huge = ProbeResident(SeededFolder(Huge), true);
    }
    if (huge.started < 0 || huge.peak < 0) {
        state.SkipWithError("the memory probe failed");
        return;
    }
    state.counters["started_MB"] = huge.started / MB;
    state.counters["peak_MB"] = huge.peak / MB;
}

void Register()
{
    const auto timed = [](const std::string &name, auto bench, auto... arguments) {
        return benchmark::RegisterBenchmark(name.c_str(), bench, arguments...)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    };
    // Work that only computes (painting, scrolling): its least CPU time over a few repetitions is its cost,
    // whatever else ran.
    const auto computed = [](const std::string &name, void (*bench)(benchmark::State &, int), int count) {
        benchmark::RegisterBenchmark(name.c_str(), bench, count)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(5);
    };
    const auto once = [](const std::string &name, void (*bench)(benchmark::State &)) {
        benchmark::RegisterBenchmark(name.c_str(), bench)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    };
    for (const int count : { 1000, 10000, Large }) {
        for (const TOrder &order : Orders) {
            const std::string name = std::string("ListAllToDo/") + order.name + Suffix(count);
            timed(name, ListAllToDoBench, order.kind, count)->MinTime(count == Large ? 3.0 : 1.0);
        }
    }
    const std::string large = Suffix(Large);
    timed("NewTask" + large, NewTaskBench, Large)->MinTime(3.0);
    timed("Delete" + large, DeleteBench)->MinTime(3.0);
    timed("ClearFinished" + large, ClearFinishedBench)->MinTime(3.0);
    // In place: the same at 100 tasks as at 100,000 and at 1,000,000 (below).
    for (const int count : { 100, Large }) {
        const std::string suffix = Suffix(count);
        timed("Toggle" + suffix, ToggleBench, count)->MinTime(1.0);
        timed("Rename" + suffix, RenameBench, count)->MinTime(1.0);
    }
    computed("Paint/100", PaintBench, 100);
    computed("Paint" + large, PaintBench, Large);
    computed("Scroll/100", ScrollBench, 100);
    timed("ChangeElsewhere" + large, ChangeElsewhereBench, Large)->Iterations(12);
    once("Memory" + large, MemoryBench);
    timed("StartUp" + large, StartUpBench)->Iterations(5);

    // At a million tasks, together: the list is loaded once for them.
    const std::string huge = Suffix(Huge);
    timed("Toggle" + huge, ToggleBench, Huge)->MinTime(1.0);
    timed("ChangeElsewhere" + huge, ChangeElsewhereBench, Huge)->Iterations(6);
    computed("Scroll" + huge, ScrollBench, Huge);
    timed("NewTask" + huge, NewTaskBench, Huge)->Iterations(3);
    once("Memory" + huge, HugeMemoryBench);
}

// ---- the summary ----

struct TFigure
{
    double ms = 0;
    double cpuMs = 0;
    double leastCpuMs = 0;  // over the repetitions
    std::map<std::string, double> counters;
    bool median = false;
};

// Keeps each benchmark's figure (the median when repeated) while the console shows the runs as usual.
class TCollector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                failures = true;
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) {
                continue;
            }
            TFigure &figure = figures[run.run_name.function_name];
            if (run.run_type == Run::RT_Iteration) {
                const double cpu = run.GetAdjustedCPUTime() * 1000.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
                figure.leastCpuMs = figure.leastCpuMs > 0 ? std::min(figure.leastCpuMs, cpu) : cpu;
            }
            if (figure.median && !median) {
                continue;
            }
            figure.median = median;
            figure.ms = run.GetAdjustedRealTime() * 1000.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            figure.cpuMs = run.GetAdjustedCPUTime() * 1000.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            figure.counters.clear();
            for (const auto &[name, counter] : run.counters) {
                figure.counters[name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, TFigure> figures;
    bool failures = false;
};

class TSummary
{
public:
    explicit TSummary(const std::map<std::string, TFigure> &figures)
        : m_figures(figures)
    { }

    const TFigure *Find(const std::string &name) const
    {
        const auto found = m_figures.find(name);
        return found == m_figures.end() ? nullptr : &found->second;
    }

    static double Counter(const TFigure &figure, const char *name)
    {
        const auto found = figure.counters.find(name);
        return found == figure.counters.end() ? 0 : found->second;
    }

    // A command measured beside its baseline in the same iterations; no limit (0) shows the ratio only.
    void Paired(const std::string &label, const std::string &name, double limit)
    {
        if (const TFigure *figure = Find(name)) {
            const double ratio = Counter(*figure, "ratio");
            Line(label, Format("%10.2f ms", figure->ms), Format("%10.2f ms", Counter(*figure, "baseline_ms")),
                 Format("%6.2f", ratio), limit > 0 ? Format("<= %.1f", limit) : "", limit <= 0 || ratio <= limit,
                 limit > 0);
        }
    }

    // Two figures from separate benchmarks, by their least CPU time over the repetitions: work that only
    // computes, measured apart, compares best without what other processes did meanwhile. A limit of 0 shows the
    // ratio without holding it to a bound.
    void CpuRatio(const std::string &label, const std::string &subject, const std::string &baseline, double limit)
    {
        const TFigure *s = Find(subject);
        const TFigure *b = Find(baseline);
        if (!s || !b) {
            return;
        }
        const double ratio = s->leastCpuMs / b->leastCpuMs;
        if (limit <= 0) {  // shown only
            Line(label, Format("%10.3f ms", s->leastCpuMs), Format("%10.3f ms", b->leastCpuMs), Format("%6.2f", ratio),
                 "", true, false);
            return;
        }
        Line(label, Format("%10.3f ms", s->leastCpuMs), Format("%10.3f ms", b->leastCpuMs), Format("%6.2f", ratio),
             Format("<= %.2f", limit), ratio <= limit);
    }

    void Info(const std::string &label, double value, const char *unit)
    {
        Line(label, Format("%10.3f ", value) + unit, "", "", "", true, false);
    }

    void Limit(const std::string &label, double value, const char *unit, double limit)
    {
        Line(label, Format("%10.3f ", value) + unit, "", "", Format("<= %.0f ", limit) + unit, value <= limit);
    }

    void Line(const std::string &label, const std::string &value, const std::string &baseline, const std::string &ratio,
              const std::string &target, bool ok, bool verdict = true)
    {
        std::printf("%-56s %14s %14s %7s  %-9s %s\n", label.c_str(), value.c_str(), baseline.c_str(), ratio.c_str(),
                    target.c_str(), verdict ? (ok ? "ok" : "OVER") : "");
        m_allOk = m_allOk && ok;
    }

    bool AllOk() const { return m_allOk; }

    static std::string Format(const char *format, double value)
    {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return text;
    }

private:
    const std::map<std::string, TFigure> &m_figures;
    bool m_allOk = true;
};

void PrintSummary(const std::map<std::string, TFigure> &figures, bool failures)
{
    TSummary summary(figures);
    std::printf("\n%-56s %14s %14s %7s  %-9s\n", "Figure", "time", "floor", "ratio", "target");
    std::printf("(floor: a raw read of the same rows through SQLite's own interface, every column copied as UTF-16)\n");
    for (const int count : { 1000, 10000, Large }) {
        for (const TOrder &order : Orders) {
            const std::string name = std::string("ListAllToDo/") + order.name + Suffix(count);
            summary.Paired(name, name, count == Large ? 2.0 : 0);
        }
    }
    const std::string large = Suffix(Large);
    const std::string huge = Suffix(Huge);
    for (const char *command : { "NewTask", "Delete", "ClearFinished", "Toggle", "Rename" }) {
        summary.Paired(command + large, command + large, 2.0);
    }
    summary.Paired("NewTask" + huge, "NewTask" + huge, 1.5);
    summary.Paired("StartUp" + large + " linked to a server that is gone (floor: without a server)", "StartUp" + large,
                   1.2);
    // A single-task change made by another process: the window's CPU, painting included, beside the window reading
    // the whole list again for the same change.
    for (const int count : { Large, Huge }) {
        const std::string name = "ChangeElsewhere" + Suffix(count);
        if (const TFigure *figure = summary.Find(name)) {
            summary.Line(name + " (floor: the whole list read again)", TSummary::Format("%10.2f ms", figure->ms),
                         TSummary::Format("%10.2f ms", TSummary::Counter(*figure, "baseline_ms")),
                         TSummary::Format("%6.3f", TSummary::Counter(*figure, "ratio")), "<= 10 ms",
                         figure->ms <= 10.0);
        }
    }
    // In place: the program's own CPU time beyond its statements (elapsed time on a shared machine also holds the
    // time other processes took the processor), with its painting and without it. At 100 tasks for comparison.
    for (const char *command : { "Toggle", "Rename" }) {
        for (const int count : { Huge, Large, 100 }) {
            const std::string name = std::string(command) + Suffix(count);
            const TFigure *figure = summary.Find(name);
            if (!figure) {
                continue;
            }
            const double beyond = TSummary::Counter(*figure, "beyond_cpu_ms");
            const double painting = TSummary::Counter(*figure, "paint_cpu_ms");
            const double own = beyond - painting;
            const std::string statements
                = TSummary::Format(" beyond %.0f statement(s)", TSummary::Counter(*figure, "statements"));
            if (count != 100) {
                summary.Limit(name + statements + ", with painting", beyond, "ms", 1.0);
            } else {
                summary.Info(name + statements + ", with painting", beyond, "ms");
            }
            summary.Info(
                TSummary::Format("  of it %.0f repaint(s) of the list's rows", TSummary::Counter(*figure, "repaints")),
                TSummary::Counter(*figure, "repaint_cpu_ms"), "ms");
            summary.Info("  of it painting other controls", painting - TSummary::Counter(*figure, "repaint_cpu_ms"),
                         "ms");
            if (count != 100) {
                summary.Limit(name + statements + ", without", own, "ms", 1.0);
            } else {
                summary.Info(name + statements + ", without", own, "ms");
            }
        }
    }
    summary.CpuRatio("Paint/100000 vs Paint/100 (least CPU, one full repaint)", "Paint" + large, "Paint/100", 1.25);
    // A page scrolled at a million tasks must be instant: under a millisecond of CPU, painting included, like a
    // toggle. Its ratio to the same at 100 tasks is shown but not held to a bound: at half a millisecond, two runs on
    // a shared machine differ by a quarter.
    if (const TFigure *scroll = summary.Find("Scroll" + huge)) {
        summary.Limit("Scroll" + huge + ", a page with painting (least CPU)", scroll->leastCpuMs, "ms", 1.0);
    }
    summary.CpuRatio("  vs Scroll/100", "Scroll" + huge, "Scroll/100", 0);
    if (const TFigure *memory = summary.Find("Memory" + large)) {
        summary.Limit("Memory" + large + " resident beyond the empty list", TSummary::Counter(*memory, "extra_MB"),
                      "MB", 20.0);
    }
    if (const TFigure *memory = summary.Find("Memory" + huge)) {
        summary.Limit("Memory" + huge + " resident after the start", TSummary::Counter(*memory, "started_MB"), "MB",
                      160.0);
        summary.Limit("Memory" + huge + " peak, 3 new tasks and 3 reloads included",
                      TSummary::Counter(*memory, "peak_MB"), "MB", 250.0);
    }
    if (failures) {
        std::printf("Some benchmarks failed (see above)\n");
    }
    const QByteArray out = qgetenv("TISKEL_BENCH_FIGURES");
    if (!out.isEmpty()) {
        QFile file(QString::fromLocal8Bit(out));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(QByteArray("all_ok ") + (summary.AllOk() && !failures ? "1" : "0") + '\n');
        }
    }
}

// A separate process: starts the program in `folder` and prints its resident set once the window is painted. With
// "--work" it then adds three tasks and reloads the list in each order, and prints the most it was resident as well.
int RssProbe(int argc, char **argv)
{
    TApplication app(argc, argv);
    InterceptBoxes();
    TForm1 &form = Enter(QString::fromLocal8Bit(argv[2]));
    for (int i = 0; i < 5; ++i) {
        Settle();
    }
    const long long started = ResidentBytes();
    if (argc > 3) {
        QGuiApplication::clipboard()->clear();
        for (int i = 0; i < 3; ++i) {
            form.ToolButton4Click();
            Settle();
        }
        for (const auto &reload : { &TForm1::ToolButton3Click, &TForm1::ToolButton1Click, &TForm1::ToolButton6Click }) {
            (form.*reload)();
            Settle();
        }
    }
    std::printf("%lld %lld\n", started, PeakResidentBytes());
    Leave();
    return UnexpectedBoxes().isEmpty() ? 0 : 1;
}

// A separate process: the raw read of the tasks in `folder` in creation order, timed from opening the file, as a
// program that has just started would do it: SQLite's own interface, every value fetched as the file holds it and
// nothing converted, copied or kept (the floor of any program that shows the rows). Prints milliseconds.
int RawReadOnly(int, char **argv)
{
    const auto start = Clock::now();
    const size_t bytes = TRawConnection(QString::fromLocal8Bit(argv[2])).Fetch(Statements::ListByDate);
    benchmark::DoNotOptimize(bytes);
    std::printf("%.3f\n", Seconds(Clock::now() - start) * 1e3);
    return 0;
}

// A separate process: the database named by argv[3] on the benchmark server seeded with argv[4] tasks, and a
// "Link.server" naming it written into the folder argv[2].
int SeedServerOnly(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SeedServer(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]).toInt());
    return 0;
}

int SeedOnly(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = QByteArray(argv[3]).toInt();
    Seed(QString::fromLocal8Bit(argv[2]), count, TStatuses::Mixed);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR")) {
        qputenv("QT_QPA_FONTDIR", "/usr/share/fonts");
    }
    if (argc >= 3 && std::strcmp(argv[1], "--rss-probe") == 0) {
        return RssProbe(argc, argv);
    }
    if (argc == 3 && std::strcmp(argv[1], "--raw-read") == 0) {
        return RawReadOnly(argc, argv);
    }
    if (argc == 4 && std::strcmp(argv[1], "--seed") == 0) {
        return SeedOnly(argc, argv);
    }
    if (argc == 5 && std::strcmp(argv[1], "--seed-server") == 0) {
        return SeedServerOnly(argc, argv);
    }

    TApplication app(argc, argv);
    InterceptBoxes();
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    Leave();
    PrintSummary(collector.figures, collector.failures);
    benchmark::Shutdown();
    return 0;
}
