// The program at scale: loading the list and every command that changes it, each beside its floor measured in the
// same run: a raw read of the same rows through SQLite's own interface. The summary at the end gives each figure as a
// ratio to its floor.

#include "bench/BenchCommon.h"
#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QClipboard>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <time.h>

using namespace Bench;

namespace Bench {

std::string Suffix(int count)
{
    std::string suffix = "/";
    suffix += std::to_string(count);
    return suffix;
}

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

}  // namespace Bench

namespace {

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

// A separate process: `folder` (argv[2]) seeded with argv[3] tasks; with argv[4], names of that many characters.
int SeedOnly(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = QByteArray(argv[3]).toInt();
    const int nameLength = argc > 4 ? QByteArray(argv[4]).toInt() : 0;
    Seed(QString::fromLocal8Bit(argv[2]), count, TStatuses::Mixed, nameLength);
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
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--seed") == 0) {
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
