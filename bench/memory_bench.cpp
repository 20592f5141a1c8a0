// The heap a controller with 8 rails takes, bare and with a dump's
// content, and what streaming it on the attribute log adds: its state
// adapters, the rails' and theirs. Against the same content in plain
// structs. The figures are counters; the time is not a result.
#include "AllocCount.h"
#include "BenchTable.h"
#include "Link.h"
#include "Plain.h"

#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>

#include <memory>
#include <vector>

namespace {

using namespace Inventory;

void report(benchmark::State& state, bench::HeapUse use) {
  state.counters["bytes"] = static_cast<double>(use.bytes);
  state.counters["allocs"] = static_cast<double>(use.blocks);
}

// What `build` adds to mallinfo2().uordblks, read before and after it. The
// allocator's cache would hand the build chunks that earlier builds freed,
// which that figure never counted out: the builds before the one measured
// are kept, so that the cache holds none of their sizes.
template <class Build> long long mallinfoOf(Build const& build) {
  std::vector<decltype(build())> kept;
  for (int i = 0; i < 16; ++i)
    kept.push_back(build());
  long long const before = bench::heapInUse();
  auto const last = build();
  long long const after = bench::heapInUse();
  benchmark::DoNotOptimize(&last);
  return after - before;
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
  controller(false);
  long long bytes = 0;
  for (auto _ : state)
    bytes = mallinfoOf([] { return controller(false); });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HeapMallinfoLib);

void BM_HeapMallinfoBase(benchmark::State& state) {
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
  streamed();
  long long bytes = 0;
  for (auto _ : state) {
    struct Streamed {
      std::unique_ptr<bench::Link> link = std::make_unique<bench::Link>();
      Kiv::Ptr<Ucd9012Controller> c = controller(true);
    };
    std::vector<Streamed> kept(17);
    for (std::size_t i = 0; i + 1 < kept.size(); ++i)
      stream(*kept[i].link, *kept[i].c);
    long long const before = bench::heapInUse();
    stream(*kept.back().link, *kept.back().c);
    bytes = bench::heapInUse() - before;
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
