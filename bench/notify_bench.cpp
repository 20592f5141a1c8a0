// A setter told to its observers, against a hand-written struct that loops
// over a snapshot vector of virtual observers (PlainNotify.h).
#include "BenchTable.h"
#include "PlainNotify.h"

#include <Inventory/Ucd9012Controller.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Inventory;

// Counts what it hears, like a client's observer would do something small.
class Counter : public Ucd9012Controller::Notifiee {
public:
  void onPollingEnabled() override { ++heard; }
  // Summed after the timed loop to check that the notifications arrived.
  long heard = 0;
};

void BM_SetterLib(benchmark::State& state) {
  auto c = Kiv::make<Ucd9012Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(1));
  std::vector<Kiv::Ptr<Counter>> observers;
  for (int i = 0; i < state.range(0); ++i) {
    observers.push_back(Kiv::make<Counter>());
    observers.back()->isRegisteredNotifieeIs(true);
    observers.back()->notifierIs(c);
  }
  // Calls go through a base pointer whose address has escaped, so the compiler can't settle the
  // calls from what it knows about the object built above. The baseline does the same with its own
  // target.
  Ucd9012ControllerBase* target = c.ptr();
  benchmark::DoNotOptimize(target);
  // Starts from the value held, which makes even the first toggle a real change.
  bool v = target->pollingEnabled();
  for (auto _ : state)
    target->pollingEnabledIs(v = !v);
  long heard = 0;
  for (auto const& o : observers)
    heard += o->heard;
  // With argument 0 nobody listens and a zero sum is right; otherwise a zero sum means a setter
  // was timed that told nobody.
  if (state.range(0) && heard == 0) state.SkipWithError("observers not told");
}
BENCHMARK(BM_SetterLib)->Arg(0)->Arg(1)->Arg(4)->Arg(16);

struct PlainCounter final : bench::PlainObserver {
  void onPollingEnabled() override { ++heard; }
  long heard = 0;
};

void BM_SetterBase(benchmark::State& state) {
  auto c = std::make_unique<bench::PlainNotifier>();
  std::vector<std::unique_ptr<PlainCounter>> observers;
  for (int i = 0; i < state.range(0); ++i) {
    // The vector of owners may reallocate as it grows, but each observer stays where it is on the
    // heap, so the raw pointers handed to the notifier remain valid.
    observers.push_back(std::make_unique<PlainCounter>());
    c->observers.push_back(observers.back().get());
  }
  bench::PlainNotifier* target = c.get();
  benchmark::DoNotOptimize(target);
  bool v = target->pollingEnabled;
  for (auto _ : state)
    target->pollingEnabledIs(v = !v);
  // Makes the final version count as used, so the updates leading to it can't be dropped as dead.
  benchmark::DoNotOptimize(c->version);
}
BENCHMARK(BM_SetterBase)->Arg(0)->Arg(1)->Arg(4)->Arg(16);

// The lambda runs during static initialization, so the rows are registered before main; the int
// only gives it something to initialize.
int const rows = [] {
  bench::row({"`pollingEnabledIs` toggling, no observer",
              {"BM_SetterLib/0"},
              {"BM_SetterBase/0"},
              "struct {bool, version}",
              1.2});
  for (int n : {1, 4, 16}) {
    // Names the benchmark by its argument: 4 gives "BM_SetterLib/4" and the label "same, 4
    // observers". The counts listed here must be among the Args registered above.
    std::string const arg = std::to_string(n);
    bench::row({"same, " + arg + " observer" + (n > 1 ? "s" : ""),
                {"BM_SetterLib/" + arg},
                {"BM_SetterBase/" + arg},
                "snapshot vector of virtual observers",
                n == 1    ? 1.3
                : n == 16 ? 1.5
                          : 0.0});
  }
  return 0;
}();

} // namespace
