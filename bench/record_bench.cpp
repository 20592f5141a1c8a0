// One scalar change of a streamed controller as an attribute-log record,
// and that record read and applied on the copy, against protobuf.
#include "BenchTable.h"
#include "Link.h"
#include "Plain.h"
#include "baseline.pb.h"

#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>

#include <google/protobuf/io/coded_stream.h>

#include <chrono>
#include <vector>

namespace {

using namespace Inventory;
using Clock = std::chrono::steady_clock;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

// Changes per timed batch: the clock is read once per batch, and a batch
// fits the ring whole.
constexpr int kBatch = 256;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A controller on side a, streamed, with its copy built on side b.
struct Streamed {
  // The order matters: the dump has to be written and settled before side b can have a reactor for
  // the entity's id. If there is none, or its entity has another type, `copy` stays null and users
  // of it must check.
  Streamed() {
    sa = owner->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    link.settle();
    auto const copySa = link.demuxB->reactor(sa->entityId());
    copy = copySa ? dynamic_cast<Ucd9012Controller*>(copySa->kivNotifierEntity()) : nullptr;
  }
  // Declared first so that it is destroyed last, after the adapter and the owner that write to it.
  // The initializer of `owner` runs before the constructor's body, which already uses it.
  bench::Link link;
  Kiv::Ptr<Ucd9012Controller> owner =
      Kiv::make<Ucd9012Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(1));
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
  // A plain pointer that does not keep the copy alive; it is for use while the link exists.
  Ucd9012Controller* copy = nullptr;
};

void BM_RecordOutLib(benchmark::State& state) {
  Streamed s;
  Ucd9012ControllerBase* target = s.owner.ptr();
  // Starting from the current value makes the first flip a real change, as each later one is.
  bool v = target->pollingEnabled();
  Kiv::U32 records = 0;
  for (auto _ : state) {
    auto const t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i)
      target->pollingEnabledIs(v = !v);
    state.SetIterationTime(since(t0));
    // Outside the timed part, this empties the ring for the next batch and counts what was
    // written.
    records += s.link.discardB();
  }
  // Each change must have become a record of its own: 10 iterations have to give 2,560. A lower
  // count would mean that the time covers less work than `items` claims.
  if (records != state.iterations() * kBatch) state.SkipWithError("records not written");
  state.counters["items"] = kBatch;
}
BENCHMARK(BM_RecordOutLib)->UseManualTime();

void BM_RecordInLib(benchmark::State& state) {
  Streamed s;
  if (!s.copy) return state.SkipWithError("no copy");
  bool v = s.owner->pollingEnabled();
  for (auto _ : state) {
    // The batch is written before the clock starts, so only reading and applying are timed.
    for (int i = 0; i < kBatch; ++i)
      s.owner->pollingEnabledIs(v = !v);
    auto const t0 = Clock::now();
    Kiv::U32 const handled = s.link.demuxB->handleInput();
    state.SetIterationTime(since(t0));
    // Both tests are needed. An even number of flips, 256, brings `v` back to where it started, so
    // the value would look right even if nothing had been applied; the count shows that the
    // records were handled.
    if (handled != kBatch || s.copy->pollingEnabled() != v)
      return state.SkipWithError("records not applied");
  }
  state.counters["items"] = kBatch;
}
BENCHMARK(BM_RecordInLib)->UseManualTime();

// The baseline record: the same header fields and the value.
pelmora::bench::Record recordOf(bool v) {
  pelmora::bench::Record r;
  r.set_entity_id(5);
  r.set_attribute_id(Ucd9012ControllerBase::pollingEnabledId);
  r.set_fixed_size(1);
  r.set_value(v);
  return r;
}

void BM_RecordOutBase(benchmark::State& state) {
  bench::PlainController c;
  // One message is reused and only its value changes. The header fields are thus set once but
  // still serialized for every record.
  pelmora::bench::Record r = recordOf(false);
  std::vector<std::uint8_t> buffer(kBatch * 64);
  bool v = c.pollingEnabled;
  for (auto _ : state) {
    auto const t0 = Clock::now();
    // Each batch overwrites the buffer from its start, which holds 256 * 64 = 16,384 bytes, 64 for
    // each record with its length prefix.
    std::uint8_t* p = buffer.data();
    for (int i = 0; i < kBatch; ++i) {
      c.pollingEnabled = v = !v;
      ++c.version;
      r.set_value(v);
      // The size is computed again for each record because the value has changed and the
      // serializing call below uses the cached result.
      auto const n = static_cast<std::uint32_t>(r.ByteSizeLong());
      p = CodedOutputStream::WriteVarint32ToArray(n, p);
      p = r.SerializeWithCachedSizesToArray(p);
    }
    state.SetIterationTime(since(t0));
    benchmark::DoNotOptimize(p);
  }
  state.counters["items"] = kBatch;
}
BENCHMARK(BM_RecordOutBase)->UseManualTime();

void BM_RecordInBase(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(kBatch * 64);
  std::uint8_t* end = buffer.data();
  for (int i = 0; i < kBatch; ++i) {
    // The values alternate, starting with true and ending with false at i = 255. The same bytes
    // are parsed in each iteration, so from the second one on every record differs from the copy's
    // state and takes the path that changes it.
    pelmora::bench::Record const r = recordOf(i % 2 == 0);
    auto const n = static_cast<std::uint32_t>(r.ByteSizeLong());
    end = CodedOutputStream::WriteVarint32ToArray(n, end);
    end = r.SerializeWithCachedSizesToArray(end);
  }
  bench::PlainController copy;
  pelmora::bench::Record r;
  for (auto _ : state) {
    auto const t0 = Clock::now();
    // A new stream for each iteration starts again at the first record; the bytes were encoded
    // once, before the loop.
    CodedInputStream in(buffer.data(), static_cast<int>(end - buffer.data()));
    for (int i = 0; i < kBatch; ++i) {
      std::uint32_t n = 0;
      in.ReadVarint32(&n);
      auto const limit = in.PushLimit(static_cast<int>(n));
      r.ParseFromCodedStream(&in);
      in.PopLimit(limit);
      // Acts as a setter that ignores an equal value: the version goes up only on a change.
      if (r.value() != copy.pollingEnabled) {
        copy.pollingEnabled = r.value();
        ++copy.version;
      }
    }
    state.SetIterationTime(since(t0));
    benchmark::DoNotOptimize(copy.version);
  }
  state.counters["items"] = kBatch;
}
BENCHMARK(BM_RecordInBase)->UseManualTime();

// The same row as another harness measures it: a long run of changes of
// one bool of a base level (`autoStartPowerProgram`, decoded by the power
// controller's level below the controller's own) in the ring at once, read
// by the copy's demultiplexer and applied through the setter; against
// protobuf's wire reader taking the same header fields and value of each
// change into a plain struct.
constexpr int kRun = 100000;

void BM_RecordRunInLib(benchmark::State& state) {
  int const n = bench::brief() ? 1000 : kRun;
  // For the full run this is 100,000 * 40 + 65,536 = 4,065,536. All changes are written before the
  // timed read begins, so the ring has to take them without any reading in between.
  bench::Link link(Kiv::U32(n) * 40 + (1u << 16)); // the run whole, and the dump
  auto const owner = Kiv::make<Ucd9012Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(1));
  auto const sa = owner->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
  sa->doSerializeOrphan();
  link.settle();
  auto const copySa = link.demuxB->reactor(sa->entityId());
  auto* const copy =
      copySa ? dynamic_cast<Ucd9012Controller*>(copySa->kivNotifierEntity()) : nullptr;
  if (!copy) return state.SkipWithError("no copy");
  bool v = owner->autoStartPowerProgram();
  for (auto _ : state) {
    // Each change is made through the owner's setter and left in the ring; nothing reads side b
    // until the clock has started.
    for (int i = 0; i < n; ++i)
      owner->autoStartPowerProgramIs(v = !v);
    auto const t0 = Clock::now();
    Kiv::U32 const handled = link.demuxB->handleInput();
    state.SetIterationTime(since(t0));
    // The number of flips is even, 1,000 or 100,000, so the final value equals the first one and
    // only the count shows that the whole run was handled.
    if (handled != Kiv::U32(n) || copy->autoStartPowerProgram() != v)
      return state.SkipWithError("records not applied");
  }
  state.counters["items"] = n;
}
BENCHMARK(BM_RecordRunInLib)->UseManualTime()->Unit(benchmark::kMillisecond);

// The header fields and the value of a record, as a plain struct.
struct PlainRecord {
  std::uint64_t entityId = 0;
  std::int32_t attributeId = 0;
  std::uint32_t variableSize = 0, fixedSize = 0, insertMark = 0, lastField = 0;
  bool value = false;
};

void BM_RecordRunInBase(benchmark::State& state) {
  int const n = bench::brief() ? 1000 : kRun;
  std::vector<std::uint8_t> buffer(std::size_t(n) * 64);
  std::uint8_t* end = buffer.data();
  for (int i = 0; i < n; ++i) {
    // These records carry the id of `pollingEnabled`, while the library's run changes
    // `autoStartPowerProgram`. Both are a single bool, and the id is only stored here, not acted
    // upon.
    pelmora::bench::Record const r = recordOf(i % 2 == 0);
    auto const size = static_cast<std::uint32_t>(r.ByteSizeLong());
    end = CodedOutputStream::WriteVarint32ToArray(size, end);
    end = r.SerializeWithCachedSizesToArray(end);
  }
  bench::PlainController copy;
  for (auto _ : state) {
    auto const t0 = Clock::now();
    CodedInputStream in(buffer.data(), static_cast<int>(end - buffer.data()));
    for (int i = 0; i < n; ++i) {
      std::uint32_t size = 0;
      in.ReadVarint32(&size);
      auto const limit = in.PushLimit(static_cast<int>(size));
      // A new struct for each record, so a field that is absent from the wire reads as zero and
      // not as the previous record's value.
      PlainRecord r;
      // ReadTag returns 0 once the limit is reached, which ends the record.
      while (std::uint32_t const tag = in.ReadTag()) {
        std::uint32_t v = 0;
        // A tag holds the field number above three bits of wire type. Tag 9 is field 1 with type
        // 1, a fixed 64-bit value, which is why this field is read as eight bytes while the others
        // are read as varints.
        if (tag >> 3 == 1) {
          in.ReadLittleEndian64(&r.entityId);
          continue;
        }
        in.ReadVarint32(&v);
        switch (tag >> 3) {
          case 2:
            r.attributeId = static_cast<std::int32_t>(v);
            break;
          case 3:
            r.variableSize = v;
            break;
          case 4:
            r.fixedSize = v;
            break;
          case 5:
            r.insertMark = v;
            break;
          case 6:
            r.lastField = v;
            break;
          case 7:
            r.value = v != 0;
            break;
          // The varint of an unknown field has already been consumed above, so there is nothing
          // left to skip.
          default:
            break;
        }
      }
      in.PopLimit(limit);
      if (r.value != copy.pollingEnabled) {
        copy.pollingEnabled = r.value;
        ++copy.version;
      }
    }
    state.SetIterationTime(since(t0));
    benchmark::DoNotOptimize(copy.version);
  }
  state.counters["items"] = n;
}
// The iteration time covers the whole run, as on the library's side, so `items` is needed to get
// the cost of one record.
BENCHMARK(BM_RecordRunInBase)->UseManualTime()->Unit(benchmark::kMillisecond);

// Registers the rows during static initialization. All three use manual time, so their run names
// end in `/manual_time`; a renamed benchmark has to be renamed here as well.
int const rows = [] {
  bench::row({"one scalar change written as a record",
              {"BM_RecordOutLib/manual_time"},
              {"BM_RecordOutBase/manual_time"},
              "protobuf serializing the same fields",
              2.0});
  bench::row({"that record read and applied on a copy",
              {"BM_RecordInLib/manual_time"},
              {"BM_RecordInBase/manual_time"},
              "protobuf parse + a plain setter",
              1.5});
  bench::row({"one record of a base level read and applied on a copy, 100,000 in the ring",
              {"BM_RecordRunInLib/manual_time"},
              {"BM_RecordRunInBase/manual_time"},
              "protobuf's reader into a plain struct + a setter",
              1.5});
  return 0;
}();

} // namespace
