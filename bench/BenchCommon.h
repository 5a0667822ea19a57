// What the benchmark files share: the list sizes, the helpers that start the program and time it, the measurement
// of a command beside its floor, and the figures the summary is made of.
#pragma once

#include "bench/BenchWorld.h"
#include "mainwindow/Unit1.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace Bench {

constexpr int Large = 100000;
constexpr int Huge = 1000000;
using Clock = std::chrono::steady_clock;

// "/<count>", the end of a benchmark's name. Built by appending: GCC 12 warns (-Wrestrict) on "/" + std::string.
std::string Suffix(int count);

struct TOrder
{
    const char *name;
    ListKind kind;
};
inline const TOrder Orders[] = { { "ByDate", lkByDate }, { "OpenFirst", lkByFinished }, { "FinishedFirst", lkByUnDo } };

// Message boxes are answered OK at once; any box but the clear question means the command failed.
QStringList &UnexpectedBoxes();
void InterceptBoxes();
bool Failed(benchmark::State &state);

// The program in the folder with `count` tasks, its list freshly loaded in creation order and painted.
TForm1 &Started(const QString &folder);

double Seconds(Clock::duration duration);
// The CPU time this thread has used, in seconds: the program's own work, without the time it waited for the disk
// or for a processor that other processes held.
double ThreadCpu();
double Median(std::vector<double> values);
// One raw read of `sql`, timed.
double TimedRawRead(TRawConnection &raw, const QString &sql);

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

// The middle of a row of the list, `x` pixels from its left; a left click there, pressed and released.
QPoint RowPoint(TForm1 &form, int row, int x);
void Click(QWidget *target, QPoint pos);

// The commands that change the list (bench_commands.cpp).
void NewTaskBench(benchmark::State &state, int count);
void DeleteBench(benchmark::State &state);
void ClearFinishedBench(benchmark::State &state);
void ToggleBench(benchmark::State &state, int count);
void RenameBench(benchmark::State &state, int count);
void ChangeElsewhereBench(benchmark::State &state, int count);
void ChangeElsewhereNeverWrittenBench(benchmark::State &state, int count);

// Every benchmark registered with its timing (bench_lists.cpp); the sync's (bench_sync.cpp).
void Register();
void RegisterSync();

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

// The figures against their targets, and "all_ok" into the file TISKEL_BENCH_FIGURES names (bench_summary.cpp).
void PrintSummary(const std::map<std::string, TFigure> &figures, bool failures);

}  // namespace Bench
