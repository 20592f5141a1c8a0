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

namespace {

using namespace Inventory;

void report(benchmark::State& state, bench::HeapUse use) {
  state.counters["bytes"] = static_cast<double>(use.bytes);
  state.counters["allocs"] = static_cast<double>(use.blocks);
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

// Streams a filled controller on a fresh link until everything went, the
// reader dropping what comes; counts what that left allocated on side a.
bench::HeapUse streamed() {
  bench::Link link;
  auto c = controller(true);
  bench::heapCountStart();
  auto sa = c->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
  sa->doSerializeOrphan();
  for (int pass = 0; pass < 1000; ++pass) {
    Kiv::U32 const room = link.a.out->freeSpace();
    link.demuxA->handleFlowOut();
    Kiv::U32 const dropped = link.discardB();
    if (!dropped && room == link.a.out->freeSpace() && !link.demuxA->flowOutPending()) break;
  }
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

int const rows = [] {
  bench::Row heap{"heap of one controller with 8 rails",
                  {"BM_HeapLib/0", "bytes", "B"},
                  {"BM_HeapBase/0", "bytes", "B"},
                  "hand-written struct"};
  heap.absoluteTarget = 1200;
  bench::row(heap);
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
  bench::Row streamedAllocs{"allocations of those state adapters",
                            {"BM_StreamedLib", "allocs", "allocs"},
                            {"BM_HeapBase/1", "allocs", "allocs"},
                            "hand-written struct with the content"};
  streamedAllocs.absoluteTarget = 8;
  bench::row(streamedAllocs);
  return 0;
}();

} // namespace
