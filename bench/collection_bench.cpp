// Keyed collections: a directory's members by name and a controller's rails
// by id, against std::unordered_map.
#include "BenchTable.h"
#include "Plain.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Clock = std::chrono::steady_clock;

// Member numbers in one shuffled order, the same for both sides.
std::vector<int> order(int n) {
  std::vector<int> o(static_cast<std::size_t>(n));
  std::iota(o.begin(), o.end(), 0);
  // A fresh generator with a constant seed gives the same permutation for the same n on each call,
  // so the library's and the baseline's runs visit members alike. The result holds each number
  // from 0 to n-1 once, which keeps every use of it as an index in range.
  std::shuffle(o.begin(), o.end(), std::mt19937(42));
  return o;
}

// Each iteration makes one lookup, so the measured time is that of a single lookup together with
// the indexing of its key.
void BM_DirLookupLib(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  auto dir = ucd9012ControllerDirFactory(Kiv::Name("d"));
  for (int i = 0; i < n; ++i)
    dir->powerControllerIs(Kiv::Name(bench::memberName(i)), Hardware::SmbusDeviceId(1));
  // The keys a client passes: texts of their own, not the members' names,
  // made in member order and used in another, so that reaching a key's
  // text is part of the lookup as it is for a client.
  std::vector<Kiv::Name> keys;
  for (int i = 0; i < n; ++i)
    keys.emplace_back(bench::memberName(i));
  std::vector<int> const lookups = order(n);
  std::size_t i = 0;
  for (auto _ : state) {
    // The result is a local object, so letting go of it at the end of the iteration is timed along
    // with the lookup.
    auto c = dir->powerController(keys[std::size_t(lookups[i])]);
    benchmark::DoNotOptimize(c.ptr());
    // Wraps without a division in the timed loop: with 1,000 keys, i goes from 999 to 1000 and
    // then back to 0.
    if (++i == lookups.size()) i = 0;
  }
}
// The arguments become part of the run names, such as `BM_DirLookupLib/1000`. The rows at the end
// of the file spell these names out, so a size changed here must change there too.
BENCHMARK(BM_DirLookupLib)->Arg(1000)->Arg(100000);

void BM_DirLookupBase(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  bench::PlainDir dir;
  for (int i = 0; i < n; ++i)
    dir.powerControllerIs(bench::memberName(i), 1);
  // As on the library's side, the keys are strings of their own in member order, reached through
  // the shuffled indexes.
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i)
    keys.push_back(bench::memberName(i));
  std::vector<int> const lookups = order(n);
  std::size_t i = 0;
  for (auto _ : state) {
    // The result is used nowhere else; without DoNotOptimize the compiler could drop work whose
    // outcome nobody reads.
    benchmark::DoNotOptimize(dir.powerController(keys[std::size_t(lookups[i])]));
    if (++i == lookups.size()) i = 0;
  }
}
BENCHMARK(BM_DirLookupBase)->Arg(1000)->Arg(100000);

// The lookups as a client loops over its keys: "ucd0" to "ucd<n-1>", made
// once in one shuffled order and all looked up in that order per
// iteration, so that each key's own text is at hand and the lookup itself
// is what is measured.
std::vector<std::string> shuffledNames(int n) {
  std::vector<std::string> names;
  // Key k is the name of member `order(n)[k]`, so walking the result from front to back visits the
  // members shuffled while the key objects themselves are read in sequence.
  for (int i : order(n))
    names.push_back(bench::memberName(i));
  return names;
}

void BM_DirLookupAllLib(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  auto dir = ucd9012ControllerDirFactory(Kiv::Name("d"));
  for (int i = 0; i < n; ++i)
    dir->powerControllerIs(Kiv::Name(bench::memberName(i)), Hardware::SmbusDeviceId(1));
  std::vector<Kiv::Name> keys;
  for (auto const& name : shuffledNames(n))
    keys.emplace_back(name);
  // One iteration covers all n keys, so its time is the sum of n lookups and has to be divided by
  // `items` to compare with a single one.
  for (auto _ : state)
    for (auto const& key : keys) {
      auto c = dir->powerController(key);
      benchmark::DoNotOptimize(c.ptr());
    }
  state.counters["items"] = n;
}
BENCHMARK(BM_DirLookupAllLib)->Arg(1000)->Arg(100000);

void BM_DirLookupAllBase(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  // The map is used directly here, not through `bench::PlainDir`, so that `find` can be inlined
  // into the loop.
  std::unordered_map<std::string, std::unique_ptr<bench::PlainController>> dir;
  for (int i = 0; i < n; ++i)
    dir.emplace(bench::memberName(i), std::make_unique<bench::PlainController>());
  std::vector<std::string> const keys = shuffledNames(n);
  for (auto _ : state)
    for (auto const& key : keys) {
      auto const it = dir.find(key);
      // A missing key yields null instead of dereferencing the end iterator, the check a client
      // would also need.
      benchmark::DoNotOptimize(it == dir.end() ? nullptr : it->second.get());
    }
  state.counters["items"] = n;
}
BENCHMARK(BM_DirLookupAllBase)->Arg(1000)->Arg(100000);

// Removes every member (timed), then puts them back (not timed).
void BM_DirRemoveLib(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  auto dir = ucd9012ControllerDirFactory(Kiv::Name("d"));
  // `names` refills the directory in member order and `keys` removes in shuffled order, so removal
  // does not simply follow insertion.
  std::vector<Kiv::Name> names, keys;
  for (int i = 0; i < n; ++i)
    names.emplace_back(bench::memberName(i));
  for (int i : order(n))
    keys.emplace_back(bench::memberName(i));
  for (auto _ : state) {
    // The refill comes first because the directory is empty at the start of each iteration: newly
    // made at first, then emptied by the removals before.
    for (auto const& name : names)
      dir->powerControllerIs(name, Hardware::SmbusDeviceId(1));
    auto const t0 = Clock::now();
    for (auto const& key : keys)
      dir->powerControllerDel(key);
    // One pair of clock reads spans all the removals, so the cost of reading the clock is spread
    // over 1,000 of them. The refill above lies outside the interval.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["items"] = n;
}
// UseManualTime makes the benchmark report the time set in the loop, and it adds `/manual_time` to
// the run name, which the row below has to include.
BENCHMARK(BM_DirRemoveLib)->Arg(1000)->UseManualTime();

void BM_DirRemoveBase(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  bench::PlainDir dir;
  std::vector<std::string> names, keys;
  for (int i = 0; i < n; ++i)
    names.push_back(bench::memberName(i));
  for (int i : order(n))
    keys.push_back(bench::memberName(i));
  for (auto _ : state) {
    for (auto const& name : names)
      dir.powerControllerIs(name, 1);
    auto const t0 = Clock::now();
    for (auto const& key : keys)
      benchmark::DoNotOptimize(dir.powerControllerDel(key));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["items"] = n;
}
BENCHMARK(BM_DirRemoveBase)->Arg(1000)->UseManualTime();

void BM_RailLib(benchmark::State& state) {
  auto c = Kiv::make<Ucd9012Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(1));
  bench::addRails(*c);
  Ucd9012ControllerBase* target = c.ptr();
  // Once the pointer has gone through DoNotOptimize, the compiler can no longer assume which
  // object it points to, so it cannot resolve the call from the concrete type made above.
  benchmark::DoNotOptimize(target);
  Kiv::U8 id = 0;
  for (auto _ : state) {
    auto r = target->rail(id);
    benchmark::DoNotOptimize(r.ptr());
    // The ids stay within 0 to `kRails` - 1: with 8 rails, 7 is followed by 8 % 8 = 0. The
    // baseline steps through the same ids at the same cost.
    id = Kiv::U8((id + 1) % bench::kRails);
  }
}
BENCHMARK(BM_RailLib);

// The plain controller's rails by id, behind an accessor out of line.
struct PlainRails {
  std::unordered_map<std::uint8_t, std::unique_ptr<bench::PlainRail>> rails;
  [[gnu::noinline]] bench::PlainRail* rail(std::uint8_t id) {
    // Using `find` instead of `operator[]` leaves the map unchanged for an unknown id, which gives
    // null.
    auto it = rails.find(id);
    return it == rails.end() ? nullptr : it->second.get();
  }
};

void BM_RailBase(benchmark::State& state) {
  PlainRails c;
  for (int r = 0; r < bench::kRails; ++r) {
    // `operator[]` first adds an empty entry for the key and the assignment fills it, so the next
    // line can dereference it.
    c.rails[std::uint8_t(r)] = std::make_unique<bench::PlainRail>();
    c.rails[std::uint8_t(r)]->id = std::uint8_t(r);
  }
  PlainRails* target = &c;
  benchmark::DoNotOptimize(target);
  std::uint8_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target->rail(id));
    id = std::uint8_t((id + 1) % bench::kRails);
  }
}
BENCHMARK(BM_RailBase);

// The variable exists for its initializer, which registers the rows during static initialization.
// Each row pairs a library run with its baseline by name, so the strings must match the registered
// benchmarks exactly, arguments and suffix included.
int const rows = [] {
  std::string const base = "std::unordered_map<std::string, std::unique_ptr<...>>";
  bench::row({"directory lookup by name, 1,000 members",
              {"BM_DirLookupLib/1000"},
              {"BM_DirLookupBase/1000"},
              base,
              1.5});
  bench::row({"directory lookup by name, 100,000 members",
              {"BM_DirLookupLib/100000"},
              {"BM_DirLookupBase/100000"},
              base,
              1.2});
  bench::row({"directory lookup by name, 1,000 members, all keys in one shuffled order",
              {"BM_DirLookupAllLib/1000"},
              {"BM_DirLookupAllBase/1000"},
              base,
              1.5});
  bench::row({"directory lookup by name, 100,000 members, all keys in one shuffled order",
              {"BM_DirLookupAllLib/100000"},
              {"BM_DirLookupAllBase/100000"},
              base,
              1.2});
  bench::row({"directory remove by name, 1,000 members",
              {"BM_DirRemoveLib/1000/manual_time"},
              {"BM_DirRemoveBase/1000/manual_time"},
              base,
              1.5});
  bench::row({"`rail(id)`, 8 rails",
              {"BM_RailLib"},
              {"BM_RailBase"},
              "std::unordered_map<uint8_t, ...>",
              2.0});
  return 0;
}();

} // namespace
