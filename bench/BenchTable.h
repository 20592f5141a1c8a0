// The table of ratios that every benchmark program prints: each row sets a
// figure of the library over the figure of its baseline, both measured in
// the same run of the same program.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

namespace bench {

// Where a figure comes from: a benchmark's time per iteration (divided by
// its "items" counter when it has one), or one of its counters.
struct Figure {
  Figure(std::string b, std::string c = {}, std::string u = "ns")
      : benchmark(std::move(b)), counter(std::move(c)), unit(std::move(u)) {}
  Figure(char const* b) : Figure(std::string(b)) {}
  std::string benchmark; // the benchmark's full name
  std::string counter;   // empty: its time
  std::string unit;
};

// One row of the table. A target of 0 has none.
struct Row {
  std::string operation;
  Figure library;
  Figure baseline;
  std::string baselineName;
  double target = 0;
  // Targets on the library figure itself (bytes), 0 when none.
  double absoluteTarget = 0;
  // A throughput row: both figures are shown per second (from the time per
  // item), and the ratio of the library's rate to the baseline's must be at
  // least this; 0 when the row is not one.
  double atLeast = 0;
};

// Adds a row; returns a value so that rows can be added at namespace scope.
int row(Row r);

// True under `--brief`: every benchmark runs once, at sizes small enough
// for a check that they still work.
bool brief() noexcept;

} // namespace bench
