// The benchmark programs' shared results: medians collected from Google
// Benchmark's runs, and the figures table printed on the console and written
// as tab-separated lines for bench/run to gather into bench/RESULTS.md.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// One row of the results table at one depth.
struct Figure {
    std::string id;      // key of the row, the same at every depth
    std::string what;    // what was measured
    double value = 0;    // in `unit`
    std::string unit;    // "us", "ms", "%", "MB", ...
    std::string against; // what the ratio is taken against, or empty
    double ratio = 0;    // value over the value of `against`; 0 for none
    std::string goal;    // the goal in words, or empty
    int met = -1;        // 1 met, 0 missed, -1 no goal
};

// The console reporter, also keeping the median real time (in nanoseconds)
// of every benchmark by its registered name. A benchmark run without
// repetitions counts with its single result.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> medianNs;
    void ReportRuns(const std::vector<Run> &runs) override;
};

// The median of a benchmark in microseconds, or 0 when it did not run.
double medianUs(const MedianReporter &r, const std::string &name);

// Value at the given percentile (0..100) of the samples, nearest rank.
double percentile(std::vector<double> samples, double p);

// Prints the figures as an aligned table under a title.
void printFigures(const std::string &title, const std::vector<Figure> &figures);
// Writes one tab-separated line per figure: id, what, value, unit, against,
// ratio, goal, verdict (met, missed or -). False when the file cannot be written.
bool writeFigures(const std::string &path, const std::vector<Figure> &figures);

// The value of --name=value among the arguments, or `otherwise`.
std::string option(int argc, char **argv, const std::string &name, const std::string &otherwise);
