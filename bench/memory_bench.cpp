// The heap a controller with 8 rails takes, bare and with a dump's
// content, and what streaming it on the attribute log adds: its state
// adapters, the rails' and theirs. Against the same content in plain
// structs. The figures are counters; the time is not a result.
#include "AllocCount.h"
#include "BenchTable.h"
#include "Link.h"
#include "Plain.h"

#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

using namespace Inventory;

void report(benchmark::State& state, bench::HeapUse use) {
  state.counters["bytes"] = static_cast<double>(use.bytes);
  state.counters["allocs"] = static_cast<double>(use.blocks);
}

// The mallinfo2 rows need the allocator's per-thread cache off
// (GLIBC_TUNABLES=glibc.malloc.tcache_count=0, as tools/bench.sh runs this
// program): mallinfo2 counts a chunk in that cache as in use, so with it on
// a figure depends on what was freed before.
bool cacheOff() {
  char const* const t = std::getenv("GLIBC_TUNABLES");
  return t && std::strstr(t, "glibc.malloc.tcache_count=0");
}

// What `build` adds to mallinfo2().uordblks, read before and after it, fast
// bins off and merged: the chunks, headers included, that the build leaves
// in use.
template <class Build> long long mallinfoOf(Build const& build) {
  mallopt(M_MXFAST, 0);
  malloc_trim(0);
  long long const before = bench::heapInUse();
  auto const built = build();
  long long const bytes = bench::heapInUse() - before;
  benchmark::DoNotOptimize(&built);
  mallopt(M_MXFAST, 64 * sizeof(std::size_t) / 4);
  return bytes;
}

Kiv::Ptr<Ucd9012Controller> controller(bool filled) {
  auto c =
      Kiv::make<Ucd9012Controller>(Kiv::Name(bench::memberName(0)), Hardware::SmbusDeviceId(1));
  filled ? bench::fill(*c, 0) : bench::addRails(*c);
  return c;
}

void BM_HeapLib(benchmark::State& state) {
  bool const filled = state.range(0) != 0;
  controller(filled); // descriptors and other first-use state, made once
  bench::HeapUse use;
  for (auto _ : state) {
    bench::heapCountStart();
    auto c = controller(filled);
    use = bench::heapCountStop();
    benchmark::DoNotOptimize(c.ptr());
  }
  report(state, use);
}
BENCHMARK(BM_HeapLib)->Arg(0)->Arg(1);

void BM_HeapBase(benchmark::State& state) {
  bool const filled = state.range(0) != 0;
  bench::HeapUse use;
  for (auto _ : state) {
    bench::heapCountStart();
    auto c = std::make_unique<bench::PlainController>();
    c->name = bench::memberName(0);
    filled ? bench::fill(*c, 0) : bench::addRails(*c);
    use = bench::heapCountStop();
    benchmark::DoNotOptimize(c.get());
  }
  report(state, use);
}
BENCHMARK(BM_HeapBase)->Arg(0)->Arg(1);

// The same controller measured as the allocator sees it.
void BM_HeapMallinfoLib(benchmark::State& state) {
  if (!cacheOff()) return state.SkipWithError("needs GLIBC_TUNABLES=glibc.malloc.tcache_count=0");
  controller(false);
  long long bytes = 0;
  for (auto _ : state)
    bytes = mallinfoOf([] { return controller(false); });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HeapMallinfoLib);

void BM_HeapMallinfoBase(benchmark::State& state) {
  if (!cacheOff()) return state.SkipWithError("needs GLIBC_TUNABLES=glibc.malloc.tcache_count=0");
  bool const filled = state.range(0) != 0;
  long long bytes = 0;
  for (auto _ : state)
    bytes = mallinfoOf([filled] {
      auto c = std::make_unique<bench::PlainController>();
      c->name = bench::memberName(0);
      filled ? bench::fill(*c, 0) : bench::addRails(*c);
      return c;
    });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HeapMallinfoBase)->Arg(0)->Arg(1);

// Streams the controller on the link until everything went, the reader
// dropping what comes.
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> stream(bench::Link& link, Ucd9012Controller& c) {
  auto sa = c.kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
  sa->doSerializeOrphan();
  for (int pass = 0; pass < 1000; ++pass) {
    Kiv::U32 const room = link.a.out->freeSpace();
    link.demuxA->handleFlowOut();
    Kiv::U32 const dropped = link.discardB();
    if (!dropped && room == link.a.out->freeSpace() && !link.demuxA->flowOutPending()) break;
  }
  return sa;
}

// A filled controller streamed on a fresh link: what that left allocated
// on side a.
bench::HeapUse streamed() {
  bench::Link link;
  auto c = controller(true);
  bench::heapCountStart();
  stream(link, *c);
  return bench::heapCountStop();
}

void BM_StreamedLib(benchmark::State& state) {
  streamed();
  bench::HeapUse use;
  for (auto _ : state)
    use = streamed();
  report(state, use);
}
BENCHMARK(BM_StreamedLib);

// The same, as the allocator sees it.
void BM_StreamedMallinfoLib(benchmark::State& state) {
  if (!cacheOff()) return state.SkipWithError("needs GLIBC_TUNABLES=glibc.malloc.tcache_count=0");
  streamed();
  long long bytes = 0;
  for (auto _ : state) {
    bench::Link link;
    auto c = controller(true);
    bytes = mallinfoOf([&] { return stream(link, *c); });
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StreamedMallinfoLib);

int const rows = [] {
  bench::Row heap{"heap of one controller with 8 rails",
                  {"BM_HeapLib/0", "bytes", "B"},
                  {"BM_HeapBase/0", "bytes", "B"},
                  "hand-written struct"};
  heap.absoluteTarget = 1100;
  bench::row(heap);
  bench::Row heapMallinfo{"heap of one controller with 8 rails, mallinfo2",
                          {"BM_HeapMallinfoLib", "bytes", "B"},
                          {"BM_HeapMallinfoBase/0", "bytes", "B"},
                          "hand-written struct"};
  heapMallinfo.absoluteTarget = 1100;
  bench::row(heapMallinfo);
  bench::row({"allocations of one controller with 8 rails",
              {"BM_HeapLib/0", "allocs", "allocs"},
              {"BM_HeapBase/0", "allocs", "allocs"},
              "hand-written struct"});
  bench::row({"heap of one controller with a dump's content",
              {"BM_HeapLib/1", "bytes", "B"},
              {"BM_HeapBase/1", "bytes", "B"},
              "hand-written struct"});
  bench::Row streamed{"state adapters of a streamed controller with 8 rails",
                      {"BM_StreamedLib", "bytes", "B"},
                      {"BM_HeapBase/1", "bytes", "B"},
                      "hand-written struct with the content"};
  streamed.absoluteTarget = 1600;
  bench::row(streamed);
  bench::Row streamedMallinfo{"state adapters of a streamed controller with 8 rails, mallinfo2",
                              {"BM_StreamedMallinfoLib", "bytes", "B"},
                              {"BM_HeapMallinfoBase/1", "bytes", "B"},
                              "hand-written struct with the content"};
  streamedMallinfo.absoluteTarget = 1600;
  bench::row(streamedMallinfo);
  bench::Row streamedAllocs{"allocations of those state adapters",
                            {"BM_StreamedLib", "allocs", "allocs"},
                            {"BM_HeapBase/1", "allocs", "allocs"},
                            "hand-written struct with the content"};
  streamedAllocs.absoluteTarget = 8;
  bench::row(streamedAllocs);
  return 0;
}();

} // namespace
