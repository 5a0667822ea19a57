// The benchmarks of the list itself: loading it in each order, painting and scrolling it, the start-up and the
// memory it takes; and their registration, with the commands'.
#include "bench/BenchCommon.h"
#include "mainwindow/Unit1.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Bench;

namespace {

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

}  // namespace

namespace Bench {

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
    timed("ChangeElsewhereNeverWritten" + large, ChangeElsewhereNeverWrittenBench, Large)->Iterations(12);
    once("Memory" + large, MemoryBench);
    timed("StartUp" + large, StartUpBench)->Iterations(5);
    // With a server: a command while it is frozen, the first sync, and how soon two machines agree.
    RegisterSync();

    // At a million tasks, together: the list is loaded once for them.
    const std::string huge = Suffix(Huge);
    timed("Toggle" + huge, ToggleBench, Huge)->MinTime(1.0);
    timed("ChangeElsewhere" + huge, ChangeElsewhereBench, Huge)->Iterations(6);
    timed("ChangeElsewhereNeverWritten" + huge, ChangeElsewhereNeverWrittenBench, Huge)->Iterations(6);
    computed("Scroll" + huge, ScrollBench, Huge);
    timed("NewTask" + huge, NewTaskBench, Huge)->Iterations(3);
    once("Memory" + huge, HugeMemoryBench);
}
}  // namespace Bench
