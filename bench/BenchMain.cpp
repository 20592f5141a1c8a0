// The main of every benchmark program: runs the benchmarks, reports their
// progress on stderr and prints the program's rows of the ratio table on
// stdout. `--rows` prints the rows without the table's header; `--brief`
// runs every benchmark once, small (see bench::brief).
#include "BenchTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <vector>

namespace bench {

namespace {

bool gBrief = false;

std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

struct Measured {
  double time = 0; // ns per iteration, or per item
  std::map<std::string, double> counters;
};

// Keeps every finished run's figures while the console reporter shows them.
class Collector : public benchmark::ConsoleReporter {
public:
  explicit Collector(std::map<std::string, Measured>& out) : out_(out) {}

  // Repeated runs keep their least figures: on a busy machine the least is
  // the one the fewest interruptions inflated.
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (Run const& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      Measured m;
      double const seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      m.time = seconds * 1e9;
      for (auto const& [name, c] : run.counters)
        m.counters[name] = c.value;
      if (auto it = m.counters.find("items"); it != m.counters.end() && it->second > 0)
        m.time /= it->second;
      auto [it, fresh] = out_.try_emplace(run.run_name.str(), m);
      if (fresh) continue;
      it->second.time = std::min(it->second.time, m.time);
      for (auto const& [name, v] : m.counters) {
        auto [c, added] = it->second.counters.try_emplace(name, v);
        if (!added) c->second = std::min(c->second, v);
      }
    }
  }

private:
  std::map<std::string, Measured>& out_;
};

std::optional<double> value(std::map<std::string, Measured> const& all, Figure const& f) {
  auto it = all.find(f.benchmark);
  if (it == all.end()) return std::nullopt;
  if (f.counter.empty()) return it->second.time;
  auto c = it->second.counters.find(f.counter);
  if (c == it->second.counters.end()) return std::nullopt;
  return c->second;
}

std::string format(double v, std::string const& unit) {
  char b[64];
  if (unit == "ns" && v < 100)
    std::snprintf(b, sizeof b, "%.2f ns", v);
  else if (unit == "ns" && v >= 100000)
    std::snprintf(b, sizeof b, "%.1f us", v / 1000);
  else
    std::snprintf(b, sizeof b, "%.0f %s", v, unit.c_str());
  return b;
}

// Items per second, from nanoseconds per item.
std::string rate(double ns) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f M/s", ns > 0 ? 1e3 / ns : 0);
  return b;
}

void print(std::map<std::string, Measured> const& all, bool header) {
  if (header) {
    std::printf("| operation | library | baseline | ratio | target | met |\n");
    std::printf("|---|---|---|---|---|---|\n");
  }
  for (Row const& r : rows()) {
    auto const lib = value(all, r.library);
    auto const base = value(all, r.baseline);
    if (!lib || !base) {
      std::printf("| %s | (not run) | | | | |\n", r.operation.c_str());
      continue;
    }
    if (r.atLeast > 0) {
      // Rates: the higher the better.
      double const ratio = *lib > 0 ? *base / *lib : 0;
      std::printf("| %s | %s | %s (%s) | %.2fx | >= %.2fx | %s |\n", r.operation.c_str(),
                  rate(*lib).c_str(), rate(*base).c_str(), r.baselineName.c_str(), ratio, r.atLeast,
                  ratio >= r.atLeast ? "yes" : "no");
      continue;
    }
    double const ratio = *base > 0 ? *lib / *base : 0;
    std::string target = "-";
    std::string met = "-";
    if (r.target > 0) {
      char b[32];
      std::snprintf(b, sizeof b, "<= %.1fx", r.target);
      target = b;
      met = ratio <= r.target ? "yes" : "no";
    } else if (r.absoluteTarget > 0) {
      target = "<= " + format(r.absoluteTarget, r.library.unit);
      met = *lib <= r.absoluteTarget ? "yes" : "no";
    }
    std::printf("| %s | %s | %s (%s) | %.2fx | %s | %s |\n", r.operation.c_str(),
                format(*lib, r.library.unit).c_str(), format(*base, r.baseline.unit).c_str(),
                r.baselineName.c_str(), ratio, target.c_str(), met.c_str());
  }
  std::fflush(stdout);
}

} // namespace

bool brief() noexcept { return gBrief; }

int row(Row r) {
  rows().push_back(std::move(r));
  return 0;
}

} // namespace bench

int main(int argc, char** argv) {
  bool header = true;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0)
      header = false;
    else if (std::strcmp(argv[i], "--brief") == 0)
      bench::gBrief = true;
    else
      args.push_back(argv[i]);
  }
  // One iteration is all a brief run needs.
  static char minTime[] = "--benchmark_min_time=0.000001";
  if (bench::gBrief) args.push_back(minTime);
  // Repetitions of every benchmark take turns, so that a figure and its
  // baseline's go through the same spells of a busy machine; one given on
  // the command line comes later and wins.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  std::map<std::string, bench::Measured> all;
  bench::Collector collector(all);
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  if (!all.empty()) bench::print(all, header);
  return 0;
}
