// Collecting the benchmarks' medians and printing and writing the figures table.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// How many nanoseconds one unit holds, so that medians reported in different units can share one
// map; whatever is not listed counts as nanoseconds already.
static double toNs(benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kSecond:
        return 1e9;
    case benchmark::kMillisecond:
        return 1e6;
    case benchmark::kMicrosecond:
        return 1e3;
    default:
        return 1;
    }
}

// A run that stopped on an error (or, from 1.8 on, was skipped) has no time to take.
static bool failedRun(const benchmark::BenchmarkReporter::Run &run)
{
#ifdef KORA_BENCHMARK_SKIPPED
    return run.skipped != benchmark::internal::NotSkipped;
#else
    return run.error_occurred;
#endif
}

// Prints through the base class first, then picks at most one number per benchmark: with
// repetitions the "median" aggregate, since each single repetition has repetitions above 1 and is
// passed over, otherwise the lone iteration run. The key leaves out a benchmark's arguments, and a
// later run with the same key replaces the earlier one. A time of 2.5 in milliseconds is stored as
// 2.5e6.
void MedianReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (failedRun(run))
            continue;
        bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (median || single)
            medianNs[run.run_name.function_name] = run.GetAdjustedRealTime() * toNs(run.time_unit);
    }
}

double medianUs(const MedianReporter &r, const std::string &name)
{
    auto it = r.medianNs.find(name);
    return it == r.medianNs.end() ? 0 : it->second / 1000;
}

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    // Sorts the by-value copy, so the caller's order is kept.
    std::sort(samples.begin(), samples.end());
    // Nearest rank: the smallest sample with at least p % of them at or below it.
    long rank = (long)std::ceil(p / 100 * samples.size());
    // With 10 samples, p = 95 gives rank ceil(9.5) = 10, the largest. p = 0 gives rank 0, which is
    // raised to the first sample. The caller must keep p at 100 or below, or the index runs past
    // the end.
    if (rank < 1)
        rank = 1;
    return samples[rank - 1];
}

static std::string verdict(int met)
{
    return met < 0 ? "-" : met ? "met" : "missed";
}

void printFigures(const std::string &title, const std::vector<Figure> &figures)
{
    printf("\n%s\n", title.c_str());
    printf("%-58s %12s  %-9s %s\n", "measured", "value", "ratio", "against / goal");
    for (const Figure &f : figures) {
        char value[32], ratio[32];
        snprintf(value, sizeof value, "%.3f %s", f.value, f.unit.c_str());
        if (f.ratio > 0)
            snprintf(ratio, sizeof ratio, "%.2fx", f.ratio);
        else
            snprintf(ratio, sizeof ratio, "-");
        // With against "A", goal "G" and met 1 the tail reads "A; goal G: met"; without the
        // against text it starts at "goal".
        std::string tail = f.against;
        if (!f.goal.empty())
            tail += (tail.empty() ? "" : "; ") + std::string("goal ") + f.goal + ": " + verdict(f.met);
        printf("%-58s %12s  %-9s %s\n", f.what.c_str(), value, ratio, tail.c_str());
    }
    fflush(stdout);
}

bool writeFigures(const std::string &path, const std::vector<Figure> &figures)
{
    FILE *out = fopen(path.c_str(), "w");
    if (!out)
        return false;
    // Empty against and goal become "-" so that no column is blank. Nothing is escaped, so the
    // strings must hold no tabs or line breaks.
    for (const Figure &f : figures)
        fprintf(out, "%s\t%s\t%.6g\t%s\t%s\t%.6g\t%s\t%s\n", f.id.c_str(), f.what.c_str(), f.value,
                f.unit.c_str(), f.against.empty() ? "-" : f.against.c_str(), f.ratio,
                f.goal.empty() ? "-" : f.goal.c_str(), verdict(f.met).c_str());
    // Buffered rows may only reach the file here, so a failing close counts as a failed write.
    return fclose(out) == 0;
}

std::string option(int argc, char **argv, const std::string &name, const std::string &otherwise)
{
    // The "=" belongs to the prefix, so a longer option name that starts the same does not match.
    // The first match wins, and "--name=" yields an empty string rather than the default.
    std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.compare(0, prefix.size(), prefix) == 0)
            return arg.substr(prefix.size());
    }
    return otherwise;
}
