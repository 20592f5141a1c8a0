// Costs of the model's hot paths: a change told to observers, a lookup in a
// collection, a member created and removed.
#include <Inventory/Ucd9012ControllerDir.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace Inventory;

// Its handler does next to nothing, so the measured time is that of the notification and not of
// the observer's own work.
class Counter : public Ucd9012Controller::Notifiee {
public:
  void onPollingEnabled() override { ++heard; }
  long heard = 0;
};

void BM_SetterWithObservers(benchmark::State& state) {
  auto c = Kiv::make<Ucd9012Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(1));
  std::vector<Kiv::Ptr<Counter>> observers;
  for (int i = 0; i < state.range(0); ++i) {
    observers.push_back(Kiv::make<Counter>());
    observers.back()->isRegisteredNotifieeIs(true);
    observers.back()->notifierIs(c);
  }
  // Flipped on each pass so that successive calls carry different values; setting the value
  // already held would tell nobody.
  bool v = false;
  for (auto _ : state)
    c->pollingEnabledIs(v = !v);
}
BENCHMARK(BM_SetterWithObservers)->Arg(0)->Arg(1)->Arg(4)->Arg(16);

void BM_RailLookup(benchmark::State& state) {
  auto c = Kiv::make<Ucd9012Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(1));
  // The ids stay within a U8: the largest argument, 255, creates rails 0 to 254.
  for (int id = 0; id < state.range(0); ++id)
    c->railIs(Kiv::U8(id));
  Kiv::U8 id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c->rail(id));
    // The sum is an int, so it cannot wrap before the modulo. With 8 rails, 7 is followed by 0,
    // and each lookup asks for a rail created above.
    id = Kiv::U8((id + 1) % state.range(0));
  }
}
BENCHMARK(BM_RailLookup)->Arg(8)->Arg(64)->Arg(255);

void BM_DirectoryMemberCreateAndRemove(benchmark::State& state) {
  auto dir = ucd9012ControllerDirFactory(Kiv::Name("d"));
  // Built before the timed loop to keep string formatting out of the figure.
  std::vector<Kiv::Name> names;
  for (int i = 0; i < 256; ++i)
    names.emplace_back("ucd" + std::to_string(i));
  for (auto _ : state) {
    for (auto const& n : names)
      dir->powerControllerIs(n, Hardware::SmbusDeviceId(1));
    // Without emptying the directory, the next pass would find the 256 members instead of creating
    // them.
    dir->powerControllerDelAll();
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_DirectoryMemberCreateAndRemove);

} // namespace
