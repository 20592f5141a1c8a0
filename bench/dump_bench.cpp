// Creating N controllers in a directory and dumping it on the attribute
// log, then that dump decoded and applied on the copy on the other side,
// against plain structs serialized and parsed with protobuf.
#include "BenchTable.h"
#include "Link.h"
#include "Plain.h"
#include "baseline.pb.h"

#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Clock = std::chrono::steady_clock;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

double since(Clock::time_point t0) {
  // Gives seconds as a double, the unit SetIterationTime expects. The clock is steady, so a change
  // of the system time cannot disturb a figure.
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sets the figures per controller: creation with the dump's writing, and
// the decoding with applying on the copy.
void perController(benchmark::State& state, double write, double apply, int n) {
  // Turns seconds summed over all iterations into nanoseconds per controller. For example, 0.05 s
  // over 10 iterations of 1,000 controllers gives 1e9 / 10,000 * 0.05 = 5,000 ns. Here n must be
  // the size really used, which in a brief run is not the benchmark's argument.
  double const per = 1e9 / (static_cast<double>(state.iterations()) * n);
  state.counters["write_ns"] = write * per;
  state.counters["apply_ns"] = apply * per;
}

// The directory's size; a brief run keeps it small.
int sizeOf(benchmark::State const& state) {
  int const n = static_cast<int>(state.range(0));
  // In a brief run both 1,000 and 100,000 become 200, while the run names keep the original
  // arguments, so the rows still find them.
  return bench::brief() ? std::min(n, 200) : n;
}

void BM_DumpLib(benchmark::State& state) {
  int const n = sizeOf(state);
  // The names are made before any clock starts, so building their texts does not count as creating
  // controllers.
  std::vector<Kiv::Name> names;
  for (int i = 0; i < n; ++i)
    names.emplace_back(bench::memberName(i));
  double write = 0, apply = 0;
  for (auto _ : state) {
    // Each iteration dumps a new directory over a new link. The link is declared before the
    // directory and its adapter, so it is destroyed after them and the output they write to
    // outlives them. Its construction comes before the clock starts.
    bench::Link link;
    auto const t0 = Clock::now();
    auto dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
    for (int i = 0; i < n; ++i)
      bench::fill(*dir->powerControllerIs(names[std::size_t(i)], Hardware::SmbusDeviceId(1)), i);
    // Starts the dump on side a's output. What is still pending after this call is sent by
    // `handleFlowOut` in the loop below, and both parts count as writing.
    auto const sa = dir->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    write += since(t0);
    // Side a sends while side b takes in what came, until neither moves.
    for (;;) {
      // Taken before either side acts, for the test at the end of the pass. Free space alone would
      // not show that all is quiet, since a pass could write and read equal amounts; the count of
      // handled records covers that case, and `flowOutPending` covers output still waiting.
      Kiv::U32 const room = link.a.out->freeSpace();
      auto t = Clock::now();
      link.demuxA->handleFlowOut();
      write += since(t);
      // The two sides take turns on one thread, so the clock is restarted between them to charge
      // each half of the pass to its own total.
      t = Clock::now();
      Kiv::U32 const handled = link.demuxB->handleInput();
      apply += since(t);
      if (!handled && room == link.a.out->freeSpace() && !link.demuxA->flowOutPending()) break;
    }
    // The copy is found on side b by the entity id of side a's adapter. A missing reactor and an
    // entity of another type both end as a null `copy`, which the check below reports.
    auto const copySa = link.demuxB->reactor(sa->entityId());
    auto* copy =
        copySa ? dynamic_cast<Ucd9012ControllerDir*>(copySa->kivNotifierEntity()) : nullptr;
    // Guards against timing an incomplete dump: the member count must match, and the last member,
    // `ucd999` for 1,000, must be present with all its rails. The null test has to come first
    // because the others dereference `copy`.
    if (!copy || copy->powerControllerMap().size() != Kiv::U32(n) ||
        !copy->powerController(names.back()) ||
        copy->powerController(names.back())->railMap().size() != bench::kRails)
      return state.SkipWithError("the copy is not whole");
    state.SetIterationTime(since(t0));
  }
  // Called after the loop, when the iteration count is final and covers everything summed in the
  // two totals.
  perController(state, write, apply, n);
}
// The large size repeats as the small one does: each figure is the least
// of the runs.
BENCHMARK(BM_DumpLib)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A plain controller as its protobuf message.
void toMessage(bench::PlainController const& c, pelmora::bench::Controller& m) {
  // The caller reuses one message for all controllers. Without clearing, the `add_` calls below
  // would append to the rails and causes of the previous controller.
  m.Clear();
  // The address serves as an id that is distinct among live controllers. `fromMessage` does not
  // read it back; the copy is matched by name.
  m.set_entity_id(reinterpret_cast<std::uintptr_t>(&c));
  m.set_name(c.name);
  m.set_device_id(c.deviceId);
  m.set_location(c.location);
  m.set_has_watchdog(c.hasWatchdog);
  m.set_is_main_controller(c.isMainController);
  m.set_reload_cause_sort_key(c.reloadCauseSortKey);
  m.set_shutdown_enabled(c.shutdownEnabled);
  m.set_polling_enabled(c.pollingEnabled);
  m.set_in_main_power_domain(c.inMainPowerDomain);
  for (auto const& r : c.rails) {
    auto* mr = m.add_rails();
    mr->set_id(r.id);
    mr->set_name(r.name);
    mr->set_override_vout_uv_limit(r.overrideVoutUvLimit);
    mr->set_override_vout_ov_limit(r.overrideVoutOvLimit);
    mr->set_override_power_good_off(r.overridePowerGoodOff);
    mr->set_expected_voltage(r.expectedVoltage);
  }
  for (auto const& e : c.causes) {
    auto* me = m.add_causes();
    me->set_key(e.key);
    me->set_reload_cause(e.reloadCause);
    me->set_type(e.type);
    me->set_id(e.id);
  }
  for (auto const& e : c.pageFaultCauses) {
    auto* me = m.add_page_fault_causes();
    me->set_key(e.key);
    me->set_reload_cause(e.reloadCause);
    me->set_id(e.id);
    me->set_fault_mask(e.faultMask);
  }
  for (auto const& e : c.externalRails) {
    auto* me = m.add_external_rails();
    me->set_key(e.key);
    me->set_rail_num(e.railNum);
    me->set_fault_type(e.faultType);
  }
}

// Overwrites the scalars but appends to the lists, so `c` must be newly made or its rails and
// causes would double. The name is not set here because the caller has already used it to create
// the member.
void fromMessage(pelmora::bench::Controller const& m, bench::PlainController& c) {
  // Protobuf has no 8-bit integer type, so such values travel in a wider field and are narrowed
  // again here.
  c.deviceId = static_cast<std::uint8_t>(m.device_id());
  c.location = m.location();
  c.hasWatchdog = m.has_watchdog();
  c.isMainController = m.is_main_controller();
  c.reloadCauseSortKey = m.reload_cause_sort_key();
  c.shutdownEnabled = m.shutdown_enabled();
  c.pollingEnabled = m.polling_enabled();
  c.inMainPowerDomain = m.in_main_power_domain();
  for (auto const& mr : m.rails())
    c.rails.push_back({static_cast<std::uint8_t>(mr.id()), mr.name(), mr.override_vout_uv_limit(),
                       mr.override_vout_ov_limit(), mr.override_power_good_off(),
                       mr.expected_voltage()});
  for (auto const& e : m.causes())
    c.causes.push_back({e.key(), e.reload_cause(), e.type(), e.id()});
  for (auto const& e : m.page_fault_causes())
    c.pageFaultCauses.push_back({e.key(), e.reload_cause(), e.id(), e.fault_mask()});
  for (auto const& e : m.external_rails())
    c.externalRails.push_back({e.key(), static_cast<std::uint8_t>(e.rail_num()),
                               static_cast<std::uint8_t>(e.fault_type())});
  // Counts one change for the whole message, not one per field.
  ++c.version;
}

void BM_DumpBase(benchmark::State& state) {
  int const n = sizeOf(state);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i)
    names.push_back(bench::memberName(i));
  double write = 0, apply = 0;
  std::vector<std::uint8_t> wire;
  for (auto _ : state) {
    // Sized and zeroed before the clock starts, so neither allocation nor first touch of the
    // memory is timed. It allows 512 bytes per controller, 512,000 for 1,000; the array writers
    // below check no bounds, so richer content would need a larger factor.
    wire.assign(std::size_t(n) * 512, 0);
    auto const t0 = Clock::now();
    bench::PlainDir dir;
    for (int i = 0; i < n; ++i)
      bench::fill(*dir.powerControllerIs(names[std::size_t(i)], 1), i);
    pelmora::bench::Controller m;
    std::uint8_t* p = wire.data();
    for (auto const& [name, c] : dir.members) {
      toMessage(*c, m);
      // Must run before SerializeWithCachedSizesToArray, which relies on the sizes computed and
      // cached here.
      auto const size = static_cast<std::uint32_t>(m.ByteSizeLong());
      // A protobuf message does not mark its own end, so its length goes in front. A length of
      // 300, for instance, takes two bytes as a varint.
      p = CodedOutputStream::WriteVarint32ToArray(size, p);
      p = m.SerializeWithCachedSizesToArray(p);
    }
    write += since(t0);
    auto const t1 = Clock::now();
    bench::PlainDir copy;
    CodedInputStream in(wire.data(), static_cast<int>(p - wire.data()));
    // Sets the stream's total limit to exactly the bytes written, whatever the library's default
    // is.
    in.SetTotalBytesLimit(static_cast<int>(p - wire.data()));
    for (int i = 0; i < n; ++i) {
      std::uint32_t size = 0;
      in.ReadVarint32(&size);
      // Parsing runs until the current limit, so without this one it would read on into the next
      // message's length. PopLimit then restores the outer limit for the next round.
      auto const limit = in.PushLimit(static_cast<int>(size));
      m.ParseFromCodedStream(&in);
      in.PopLimit(limit);
      // Creating the member in the copy is part of applying, as it is when the library builds its
      // copy.
      fromMessage(m, *copy.powerControllerIs(m.name(), 1));
    }
    apply += since(t1);
    if (copy.members.size() != std::size_t(n)) return state.SkipWithError("the copy is not whole");
    state.SetIterationTime(since(t0));
  }
  perController(state, write, apply, n);
}
BENCHMARK(BM_DumpBase)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

int const rows = [] {
  for (char const* n : {"1000", "100000"}) {
    std::string const lib = std::string("BM_DumpLib/") + n + "/manual_time";
    std::string const base = std::string("BM_DumpBase/") + n + "/manual_time";
    // Wrapping the literal in a string makes this a comparison of text; two `char const*` would be
    // compared by address.
    std::string const label = n == std::string("1000") ? "1,000" : "100,000";
    bench::row({"create and dump " + label + " controllers, per controller",
                {lib, "write_ns"},
                {base, "write_ns"},
                "plain structs serialized with protobuf",
                5.0});
    bench::row({"decode and apply that dump on a copy, " + label + ", per controller",
                {lib, "apply_ns"},
                {base, "apply_ns"},
                "protobuf parse into plain structs",
                6.0});
  }
  // Both sides of this row are library runs, so it shows how the cost per controller grows with
  // the directory's size instead of comparing with protobuf.
  bench::row({"create and dump per controller, 100,000 against 1,000",
              {"BM_DumpLib/100000/manual_time", "write_ns"},
              {"BM_DumpLib/1000/manual_time", "write_ns"},
              "the library at 1,000",
              1.3});
  return 0;
}();

} // namespace
