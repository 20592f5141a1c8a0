// Attribute-log records from outside, through the demultiplexers into
// local copies: a directory with a member of each kind, a controller of
// each kind, a rail, and a read-only controller, built from what a real
// owner sent. The records come on the copies' own log (applied) or on a
// separate input (consumed, answered with the copy's own value).
//
// Beyond the sanitizers: a record that fails changes no entity's version
// and leaves no applying flag set; the read-only copy never changes; a
// record applied from the own log sends nothing back; every record the
// side writes reads back well formed; the flow-out passes end within a
// bound.
//
// Input: a byte choosing the copy (byte / 3 % 7) and the input (byte % 3:
// the own log, the separate input, alternating), then the byte stream,
// length fields and all.
#include "Describe.h"
#include "FuzzSupport.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Inventory/VoltageRailKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/Exception.h>

#include <map>
#include <sstream>
#include <string>

namespace {

using namespace Inventory;
using fuzz::Bytes;
using Hardware::SmbusDeviceId;
using Kiv::EntityId;
using Kiv::Name;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U64;
using Kiv::U8;
using Kiv::NboAttrLog::Demuxer;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::Out;
using SA = Kiv::StreamAdapter;
using Controller = Ucd9012ControllerBase;

Kiv::ConnectDesc const kConnection(Kiv::EntityUriPath(""), Kiv::EntityUriPath(""));

// A real owner of everything the copies hold. Its entity ids are drawn at
// random per process; what it sends is rewritten to fixed ids, so inputs
// and seeds mean the same in every run.
class Owner {
public:
  Owner() {
    Demuxer::demuxerIs(in_, out_);
    dir_ = ucd9012ControllerDirFactory(Name("shelf"));
    fill(*dir_->powerControllerIs(Name("p1"), SmbusDeviceId(0x11)), 1);
    fill(*dir_->ucd9032PowerControllerIs(Name("u1"), SmbusDeviceId(0x21)), 2);
    fill(*dir_->psocPowerControllerIs(Name("s1"), SmbusDeviceId(0x31)), 3);
    controllers_ = {Kiv::make<Ucd9012Controller>(Name("c0"), SmbusDeviceId(1)),
                    Kiv::make<Ucd9032Controller>(Name("c1"), SmbusDeviceId(2)),
                    Kiv::make<PsocPowerController>(Name("c2"), SmbusDeviceId(3)),
                    Kiv::make<PsocPmbusController>(Name("c3"), SmbusDeviceId(4)),
                    Kiv::make<Ucd9032Controller>(Name("ro"), SmbusDeviceId(5))};
    for (std::size_t i = 0; i < controllers_.size(); ++i)
      fill(*controllers_[i], U8(i + 4));
    rail_->overrideVoutUvLimitIs(Units::Volts(1.5));
    // What every copy refers to, then each root on its own: a run builds
    // one copy, which keeps it fast.
    for (Ptr<Kiv::Entity> const& e : std::vector<Ptr<Kiv::Entity>>{dev_, gpo_})
      e->kivNboAttrLogSaIs(0, 0, out_, nullptr)->doSerializeOrphan();
    Bytes const common = take();
    for (Ptr<Kiv::Entity> const& e : roots()) {
      if (e == dev_ || e == gpo_) continue;
      e->kivNboAttrLogSaIs(0, 0, out_, nullptr)->doSerializeOrphan();
      Bytes b = common;
      Bytes const own = take();
      b.insert(b.end(), own.begin(), own.end());
      bootstraps_.push_back(std::move(b));
    }
  }

  // The records that build copy `i` (0: the directory, 1: the rail, 2-5:
  // a controller of each kind, 6: the read-only controller).
  static constexpr std::size_t kCopies = 7;
  Bytes const& bootstrap(std::size_t i) const { return bootstraps_[i % kCopies]; }

  Ptr<Ucd9012ControllerDir> const& dir() const { return dir_; }
  std::vector<Ptr<Controller>> const& controllers() const { return controllers_; }
  Ptr<Out> const& out() const { return out_; }

  // Owner passes until nothing is left to send.
  void flush() {
    for (int i = 0; i < 100 && Kiv::demuxFor(in_.ptr())->flowOutPending(); ++i)
      Kiv::demuxFor(in_.ptr())->handleFlowOut();
  }

  // What the owner sent since the last call, with fixed entity ids.
  Bytes take() {
    flush();
    learnIds();
    U32 const n = ring_->committed();
    Bytes bytes(n);
    if (n) ring_->peek(0, bytes.data(), n);
    ring_->consume(n);
    Bytes out;
    for (Bytes m : fuzz::messages(bytes.data(), bytes.size())) {
      for (std::size_t at = 4; at + 8 <= m.size(); ++at) {
        U64 v = 0;
        for (int i = 0; i < 8; ++i)
          v = v << 8 | m[at + i];
        auto const fixed = ids_.find(v);
        if (fixed == ids_.end()) continue;
        for (int i = 0; i < 8; ++i)
          m[at + i] = U8(fixed->second >> (8 * (7 - i)));
        at += 7;
      }
      out.insert(out.end(), m.begin(), m.end());
    }
    return out;
  }

private:
  static void fill(Controller& c, U8 n) {
    c.railIs(1)->overrideVoutOvLimitIs(Units::Volts(n + 0.5));
    c.causeIs(n, Cause(watchdog, gpio, n));
    c.psocCauseIs(1, PsocCause(fansMissing, n, true));
    c.pageFaultCauseIs(2, PageFaultCause(cpu, n, 0xff00));
    c.externalVoltageRailIs(7, ExternalVoltageRail(n, 9));
    c.locationIs(Kiv::String8(std::string(20 + n, 'L')));
  }

  std::vector<Ptr<Kiv::Entity>> roots() const {
    std::vector<Ptr<Kiv::Entity>> r{dev_, gpo_, dir_, rail_};
    r.insert(r.end(), controllers_.begin(), controllers_.end());
    return r;
  }

  // Every entity streamed, in an order that does not depend on the ids.
  std::vector<Ptr<Kiv::Entity>> all() const {
    std::vector<Ptr<Kiv::Entity>> r = roots();
    std::vector<Ptr<Controller>> cs = controllers_;
    for (auto const& m : dir_->powerControllerMap())
      cs.push_back(const_cast<Ucd9012Controller*>(&m));
    for (auto const& m : dir_->ucd9032PowerControllerMap())
      cs.push_back(const_cast<Ucd9032Controller*>(&m));
    for (auto const& m : dir_->psocPowerControllerMap())
      cs.push_back(const_cast<PsocPowerController*>(&m));
    for (auto const& c : cs) {
      r.push_back(c);
      for (auto const& rail : c->railMap())
        r.push_back(const_cast<VoltageRail*>(&rail));
    }
    return r;
  }

  void learnIds() {
    for (auto const& e : all())
      if (auto const sa = e->kivNboAttrLogSa(out_))
        if (ids_.emplace(sa->entityId(), next_).second) next_ += 2;
  }

  Ptr<Kiv::ByteRing> ring_ = Kiv::make<Kiv::ByteRing>(1u << 22);
  Ptr<In> in_ = Kiv::make<In>(Kiv::make<Kiv::ByteRing>(1u << 16), nullptr);
  // Small messages: texts go in several pieces.
  Ptr<Out> out_ = Kiv::make<Out>(ring_, nullptr, in_, "copy", 256);
  Ptr<I2cDevice> dev_ = Kiv::make<I2cDevice>(Name("eeprom"));
  Ptr<Gpo> gpo_ = Kiv::make<Gpo>(Name("wp"));
  Ptr<VoltageRail> rail_ = Kiv::make<VoltageRail>(Name("r9"), U8(9));
  Ptr<Ucd9012ControllerDir> dir_;
  std::vector<Ptr<Controller>> controllers_;
  std::map<U64, U64> ids_;
  U64 next_ = 0x101;
  std::vector<Bytes> bootstraps_;
};

Owner& owner() {
  static Owner* const o = new Owner; // kept for the process
  return *o;
}

// An input of the copies' side with its demultiplexer, and the reader of
// what that side writes back.
struct Side {
  explicit Side(char const* peer)
      : answers(Kiv::make<Kiv::ByteRing>(1u << 18)), answersIn(Kiv::make<In>(answers, nullptr)),
        out(Kiv::make<Out>(answers, nullptr, input.in, peer, 1024)),
        demux(Demuxer::demuxerIs(input.in, out)) {}
  ~Side() { Kiv::NboAttrLog::demuxDel(input.in.ptr()); }

  // Reads every record written back; each must be well formed.
  void drain() {
    while (answersIn->hasMessage()) {
      Kiv::NboAttrLog::MsgHeader const h = answersIn->nextHeader();
      if (h.attributeId == SA::kTransactionAttrId) {
        FUZZ_CHECK(h.variableSize == 0 && h.fixedSize == 12);
        answersIn->nextint();
        FUZZ_CHECK(answersIn->nextU32() <= SA::transactionClose);
      } else if (h.attributeId == SA::kSyncModeAttrId) {
        FUZZ_CHECK(answersIn->remaining() == 4 && answersIn->nextU32() <= SA::syncModeResync);
      } else if (h.entityId == SA::kRootEntityId && h.attributeId == SA::kRootAttrId) {
        for (U8 number : {1, 3}) {
          auto const s = answersIn->nextPayloadSection();
          FUZZ_CHECK(s.number == number);
          answersIn->skip(s.size);
        }
        FUZZ_CHECK(answersIn->nextPayloadSection().number == 4);
        answersIn->nextEntityId();
      }
    }
  }

  fuzz::RawIn input{1u << 16};
  Ptr<Kiv::ByteRing> answers;
  Ptr<In> answersIn;
  Ptr<Out> out;
  Ptr<Demuxer> demux;
};

// A copy the checks watch.
struct Copy {
  Ptr<SA> adapter;
  Ptr<Kiv::Entity> entity;
};

// The read-only copy as text, its rails' levels and versions included.
std::string describeReadOnly(Controller& ro) {
  std::ostringstream os;
  os << ro.version() << ' ' << logtest::describe(ro);
  for (auto const& r : ro.railMap())
    os << r.version() << ' ' << r.expectedVoltage().value() << '\n';
  return os.str();
}

// The copies' side of one run: built from the owner's records, then fed
// the input.
class Copies {
public:
  explicit Copies(std::size_t which) {
    Bytes const& boot = owner().bootstrap(which);
    for (Bytes const& m : fuzz::messages(boot.data(), boot.size())) {
      FUZZ_CHECK(own_.input.push(m.data(), m.size()));
      own_.demux->handleInput();
    }
    own_.drain();
    for (EntityId id = 0x101; id < 0x101 + 2 * 64; id += 2) {
      Ptr<SA> const a = own_.demux->reactor(id);
      if (!a) continue;
      copies_.push_back({a, a->kivNotifierEntity()});
      // The separate input reaches the same copies under the same ids.
      other_.demux->reactorIs(id, a);
      if (auto* c = dynamic_cast<Controller*>(a->kivNotifierEntity()); c && c->name() == Name("ro"))
        readOnly_ = c;
    }
    FUZZ_CHECK(copies_.size() >= 3);
    // The read-only copy, and its rails, take nothing from their log.
    for (auto const& copy : copies_)
      if (readOnly_ && (copy.entity == readOnly_ || copy.entity->parent() == readOnly_.ptr()))
        copy.adapter->kivFlagIs(SA::kReadOnlyIn, true);
    if (readOnly_) readOnlyText_ = describeReadOnly(*readOnly_);
  }

  void feed(U8 mode, U8 const* data, std::size_t size) {
    std::vector<Bytes> const pieces = fuzz::messages(data, size);
    for (std::size_t i = 0; i < pieces.size() && i < 64; ++i) {
      bool const own = mode == 0 || (mode == 2 && i % 2 == 0);
      if (!record(own ? own_ : other_, own, pieces[i])) return;
      passes();
    }
  }

private:
  std::vector<U32> versions() const {
    std::vector<U32> v;
    for (auto const& c : copies_)
      v.push_back(c.entity->version());
    return v;
  }

  void noneApplying() const {
    for (auto const& c : copies_)
      FUZZ_CHECK(!c.adapter->kivFlag(SA::kApplying));
  }

  // One record; false once the input takes no more.
  bool record(Side& side, bool own, Bytes const& bytes) {
    std::vector<U32> const before = versions();
    U32 const answered = own_.answers->committed();
    if (!side.input.push(bytes.data(), bytes.size())) return false;
    bool failed = false;
    try {
      side.demux->handleInput();
    } catch (Kiv::Exception const&) {
      failed = true;
    }
    noneApplying();
    if (failed) FUZZ_CHECK(versions() == before);
    // What the copies' own log applies goes nowhere else.
    if (own) FUZZ_CHECK(own_.answers->committed() == answered);
    if (readOnly_) FUZZ_CHECK(describeReadOnly(*readOnly_) == readOnlyText_);
    own_.drain();
    other_.drain();
    return !side.input.in->ended();
  }

  // The passes after a record: what the copies owe goes out, within a
  // bound of passes, each output read as it fills.
  void passes() {
    for (int pass = 0;; ++pass) {
      FUZZ_CHECK(pass < 64);
      own_.demux->handleFlowOut();
      other_.demux->handleFlowOut();
      own_.drain();
      other_.drain();
      if (!own_.demux->flowOutPending() && !other_.demux->flowOutPending()) break;
    }
    noneApplying();
    if (readOnly_) FUZZ_CHECK(describeReadOnly(*readOnly_) == readOnlyText_);
  }

  Side own_{"owner"};
  Side other_{"other"};
  std::vector<Copy> copies_;
  Ptr<Controller> readOnly_;
  std::string readOnlyText_;
};

// Seeds: what the owner sends for each kind of change, after the
// bootstrap, on each input.
void writeSeeds(char const* dir) {
  Owner& o = owner();
  int n = 0;
  auto seed = [&](char const* what) {
    Bytes const records = o.take();
    for (U8 copy = 0; copy < Owner::kCopies; ++copy)
      for (U8 mode : {0, 1, 2}) {
        Bytes s{U8(copy * 3 + mode)};
        s.insert(s.end(), records.begin(), records.end());
        fuzz::writeSeed(dir,
                        std::to_string(n) + "-" + what + "-" + std::to_string(copy) + "-" +
                            std::to_string(mode),
                        s);
      }
    ++n;
  };
  auto const& cs = o.controllers();
  for (auto const& c : cs) {
    c->hasWatchdogIs(true);
    c->reloadCauseSortKeyIs(99);
    c->pollingEnabledIs(false);
  }
  seed("scalars");
  cs[0]->locationIs(Kiv::String8(std::string(900, 'x')));
  cs[1]->descriptionIs("described");
  seed("texts");
  cs[1]->railIs(7)->overridePowerGoodOffIs(Units::Volts(0.5));
  cs[2]->railDel(1);
  cs[3]->rail(1)->overrideVoutUvLimitIs(Units::Volts(2.5));
  seed("rails");
  cs[0]->causeIs(40, Cause(plxError, mon, 3));
  cs[1]->psocCauseDel(1);
  cs[2]->pageFaultCauseIs(2, PageFaultCause(lower, 6, 1));
  cs[3]->externalVoltageRailDel(7);
  seed("values");
  o.dir()->psocPowerControllerIs(Name("s2"), SmbusDeviceId(0x32))->railIs(3);
  o.dir()->powerControllerDel(Name("p1"));
  o.dir()->ucd9032PowerControllerDel(Name("u1"));
  o.dir()->ucd9032PowerControllerIs(Name("u1"), SmbusDeviceId(0x29));
  seed("members");
  cs[2]->kernelPanicEepromIs(nullptr);
  seed("references");
  for (auto const& c : cs)
    Kiv::demuxFor(o.out()->reverseLog().ptr())
        ->createFlowOut(c->kivNboAttrLogSa(o.out()), kConnection, false, 0);
  Kiv::demuxFor(o.out()->reverseLog().ptr())
      ->createFlowOut(o.dir()->kivNboAttrLogSa(o.out()), kConnection, false, 0);
  seed("resync");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::seedsIfAsked(writeSeeds);
  owner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, std::size_t size) {
  if (size < 1) return 0;
  Kiv::Expect const expected(Kiv::ExceptionIds::any);
  // The first byte: which copy (a seventh each) and which input.
  Copies copies((data[0] / 3) % Owner::kCopies);
  copies.feed(data[0] % 3, data + 1, size - 1);
  return 0;
}
