// The summary printed after the runs: each figure beside its floor and its target.
#include "bench/BenchCommon.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

using namespace Bench;

namespace {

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

}  // namespace

namespace Bench {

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
    // The sync: a command while the window's server is frozen, beside the same without a server; the first sync of
    // 100,000 tasks each way beside the raw transfer of the rows (no target: shown); how soon a change made on one
    // machine is in another's Link.dll, every change within a second.
    summary.Paired("FrozenServer/Toggle" + large + " (floor: no server)", "FrozenServer/Toggle" + large, 1.1);
    if (const TFigure *frozen = summary.Find("FrozenServer/Toggle" + large)) {
        summary.Info("  its slowest command with the server frozen", TSummary::Counter(*frozen, "worst_ms"), "ms");
    }
    summary.Paired("FirstSyncUp" + large + ", to an empty server (floor: COPY)", "FirstSyncUp" + large, 0);
    summary.Paired("FirstSyncDown" + large + ", Link.dll built (floor: SELECT, insert)", "FirstSyncDown" + large, 0);
    for (const int count : { 1000, Large }) {
        const std::string name = "Convergence" + Suffix(count);
        if (const TFigure *convergence = summary.Find(name)) {
            const double median = TSummary::Counter(*convergence, "median_ms");
            const double floor = TSummary::Counter(*convergence, "baseline_ms");
            summary.Line(name + ", a change into another Link.dll, median", TSummary::Format("%10.1f ms", median),
                         TSummary::Format("%10.2f ms", floor),
                         TSummary::Format("%6.0f", floor > 0 ? median / floor : 0), "", true, false);
            summary.Limit(name + ", the slowest change", TSummary::Counter(*convergence, "worst_ms"), "ms", 1000.0);
        }
    }
    // The longest hold of Link.dll's write lock by the sync while a first link merges a big list.
    if (const TFigure *lock = summary.Find("FirstLinkLock" + large)) {
        summary.Limit("FirstLinkLock" + large + ", the longest wait for Link.dll",
                      TSummary::Counter(*lock, "longest_lock_ms"), "ms", 100.0);
    }
    // Notices on the list's channel from any role, one every 50 ms: the worker's share of a core.
    if (const TFigure *flood = summary.Find("NoticeFlood" + large)) {
        summary.Info("NoticeFlood" + large + ", the worker left alone", TSummary::Counter(*flood, "quiet_core_pct"),
                     "%");
        summary.Limit("NoticeFlood" + large + ", a notice every 50 ms", TSummary::Counter(*flood, "flooded_core_pct"),
                      "%", 5.0);
    }
    // The worker's own CPU with its window idle on 100,000 tasks: nothing changing, and a change another machine
    // makes (no floor: shown).
    if (const TFigure *idle = summary.Find("SyncIdle" + large)) {
        summary.Info("SyncIdle" + large + ", the worker's CPU with nothing changing",
                     TSummary::Counter(*idle, "idle_percent"), "%");
        summary.Info("SyncIdle" + large + ", its CPU for each change made elsewhere",
                     TSummary::Counter(*idle, "per_change_ms"), "ms");
    }
    // A single-task change made by another process: the window's CPU, painting included, beside the window reading
    // the whole list again for the same change.
    // The same on a file the window has only read, never written.
    for (const std::string change : { "ChangeElsewhere", "ChangeElsewhereNeverWritten" })
        for (const int count : { Large, Huge }) {
            const std::string name = change + Suffix(count);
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
}  // namespace Bench
