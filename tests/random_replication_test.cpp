// Random replication histories: an owner and its copies joined by real byte
// streams, driven by a seeded generator through changes, write-updates from
// the copies, small buffers that pause dumps and passes, resynchronisations
// and remounts. The histories also cross an owner's change with a copy's
// write-update of the same attribute on purpose, have copies make and remove
// members, and make copies read-only or writable. Once a history settles
// every copy must equal its owner, no side may have anything left to send,
// and a copy may differ only where an error said why (a refused write on a
// read-only copy, which the owner's resynchronisation then repairs). A
// third mix also writes on the copies while their owners resend: every
// such write must end on both sides unless its caller was told it was
// refused; one that neither reached its owner nor raised is a lost change.
//
// PELMORA_RANDOM_HISTORIES sets how many histories run (default 3000) and
// PELMORA_RANDOM_SEED the first seed (default 1).
#include "Describe.h"
#include "LogLink.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::Name;
using Kiv::Ptr;
using Kiv::U16;
using Kiv::U32;
using Kiv::U64;
using Kiv::U8;
using SA = Kiv::StreamAdapter;
using Controller = Ucd9012ControllerBase;
using Dir = Ucd9012ControllerDir;

Kiv::ConnectDesc const kConnection(Kiv::EntityUriPath(""), Kiv::EntityUriPath(""));

U64 envNumber(char const* name, U64 fallback) {
  char const* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// splitmix64: the same numbers from a seed with every compiler and library.
class Rng {
public:
  explicit Rng(U64 seed) : state_(seed) {}
  U64 next() {
    U64 z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  U32 below(U32 n) { return static_cast<U32>(next() % n); }
  bool chance(U32 percent) { return below(100) < percent; }
  template <class T> T const& of(std::vector<T> const& v) { return v[below(U32(v.size()))]; }

private:
  U64 state_;
};

// What a history found: nothing, or what went wrong and the steps it took.
struct Outcome {
  bool ok = true;
  int ops = 0;
  std::string why;
  std::string log;
};

// The one thing a side did wrong, as the history reports it.
struct Fault {
  std::string what;
};

// What a history does besides the steps every history takes.
enum class Mix {
  classic,      // changes, settled write-updates, resyncs and remounts only
  full,         // also crossing write-updates, copies' members, read-only copies
  resyncWrites, // also writes on the copies at every point of a resync
};

// One history: owners on side a of two links, copies on side b.
class History {
public:
  History(U64 seed, int opLimit, bool verbose, Mix mix = Mix::full)
      : rng_(seed), opLimit_(opLimit), verbose_(verbose), mix_(mix) {}

  Outcome run() {
    Outcome o;
    int ops = 0;
    try {
      build();
      ops = 1 + int(rng_.below(60));
      for (o.ops = 0; o.ops < ops && o.ops < opLimit_; ++o.ops)
        step();
      finish();
      o.why = compare();
      o.ok = o.why.empty();
    } catch (Fault const& f) {
      o.ok = false;
      o.why = f.what;
    } catch (std::exception const& e) {
      o.ok = false;
      o.why = std::string("exception: ") + e.what();
    }
    // A step that failed counts among the operations its prefix replays.
    if (!o.ok && o.ops < ops && o.ops < opLimit_) ++o.ops;
    o.log = log_.str();
    return o;
  }

  ~History() {
    // Adapters go with their links, the entities after them.
    for (auto& r : roots_)
      r.sa = nullptr;
    links_.clear();
  }

private:
  // An owner streamed on its own: the directory, or the lone controller.
  struct Root {
    Ptr<Kiv::Entity> entity;
    Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
    std::size_t link = 0;
    bool lost = false; // a change went unsent: it needs a resynchronisation
  };

  template <class... T> void note(T const&... parts) {
    if (!verbose_) return;
    ((log_ << parts), ...);
    log_ << '\n';
  }

  logtest::Link& linkOf(Root const& r) { return *links_[r.link]; }

  void build() {
    for (int i = 0; i < 2; ++i) {
      U32 const capacity = std::vector<U32>{1024, 2048, 4096, 16384, 65536}[rng_.below(5)];
      U32 const maxMessage =
          std::min(capacity, std::vector<U32>{160, 256, 512, 2048}[rng_.below(4)]);
      links_.push_back(std::make_unique<logtest::Link>(capacity, maxMessage));
      note("link ", i, ": capacity ", capacity, ", max message ", maxMessage);
    }
    for (int i = 0; i < 2; ++i) {
      devs_.push_back(Kiv::make<I2cDevice>(Name("eeprom" + std::to_string(i))));
      gpos_.push_back(Kiv::make<Gpo>(Name("wp" + std::to_string(i))));
    }
    // Every link knows the referenced entities, so a remounted owner's
    // references resolve on its new link.
    for (auto const& l : links_) {
      for (auto const& d : devs_)
        d->kivNboAttrLogSaIs(0, 0, l->a.out, nullptr)->doSerializeOrphan();
      for (auto const& g : gpos_)
        g->kivNboAttrLogSaIs(0, 0, l->a.out, nullptr)->doSerializeOrphan();
    }
    dir_ = ucd9012ControllerDirFactory(Name("shelf"));
    U32 const kind = rng_.below(4);
    Name const solo("solo");
    SmbusDeviceId const device(0x40);
    if (kind == 0) solo_ = Kiv::make<Ucd9012Controller>(solo, device);
    if (kind == 1) solo_ = Kiv::make<Ucd9032Controller>(solo, device);
    if (kind == 2) solo_ = Kiv::make<PsocPowerController>(solo, device);
    if (kind == 3) solo_ = Kiv::make<PsocPmbusController>(solo, device);
    note("lone controller of kind ", kind);
    roots_.resize(2);
    roots_[0].entity = dir_;
    roots_[1].entity = solo_;
    // Some state before the owners are announced, some after.
    for (U32 i = rng_.below(12); i > 0; --i)
      ownerChange(rng_.below(2));
    for (std::size_t i = 0; i < roots_.size(); ++i) {
      roots_[i].link = rng_.below(2);
      announce(roots_[i]);
    }
  }

  void announce(Root& r) {
    note("announce root ", &r == &roots_[0] ? "directory" : "controller", " on link ", r.link);
    // A root record refused for want of room is the caller's to retry.
    settleLink(linkOf(r));
    r.sa = r.entity->kivNboAttrLogSaIs(0, 0, linkOf(r).a.out, nullptr);
    r.sa->doSerializeOrphan();
  }

  // ---- the operations

  void step() {
    if (mix_ == Mix::resyncWrites && rng_.chance(10)) return writesDuringResync();
    if (mix_ != Mix::classic) {
      U32 const extra = rng_.below(100);
      if (extra < 12) return crossingWrite();
      if (extra < 16) return copyMemberChange();
      if (extra < 18) return readOnlyToggle();
    }
    U32 const what = rng_.below(100);
    if (what < 45) return ownerChange(rng_.below(2));
    if (what < 70) return progress();
    if (what < 80) return copyWrite();
    if (what < 85) return resync();
    if (what < 89) return remount();
    if (what < 93) return lostChange();
    if (what < 96) return settleAll();
    return bufferSqueeze();
  }

  // A few of the sides' steps, in a random order: records go part way.
  void progress() {
    for (U32 n = 1 + rng_.below(6); n > 0; --n) {
      U32 const link = rng_.below(U32(links_.size()));
      auto& l = *links_[link];
      U32 const which = rng_.below(4);
      note("  link ", link, " step ", which);
      guarded([&] {
        if (which == 0) l.demuxA()->handleFlowOut();
        if (which == 1) l.demuxB()->handleInput();
        if (which == 2) l.demuxB()->handleFlowOut();
        if (which == 3) l.demuxA()->handleInput();
      });
    }
  }

  // The copy side stops reading for a while: the owner's output fills.
  void bufferSqueeze() {
    auto& l = *links_[rng_.below(U32(links_.size()))];
    note("owner passes without a reader");
    for (U32 n = 1 + rng_.below(8); n > 0; --n)
      guarded([&] { l.demuxA()->handleFlowOut(); });
  }

  // Runs a side's steps; false when a read-only copy's pass refused a
  // change it still held: said, and the copy keeps it until the owner
  // resynchronises it. Anything else a side raises is a fault.
  template <class F> bool guarded(F&& f) {
    try {
      f();
      return true;
    } catch (Kiv::ReadOnlyException const& e) {
      note("  refused: ", e.what());
      ++refusals_;
      for (std::size_t i = 0; i < roots_.size(); ++i)
        if (readOnly_[i]) roots_[i].lost = true;
      return false;
    } catch (std::exception const& e) {
      throw Fault{std::string("a side raised: ") + e.what()};
    }
  }

  // Passes and reads on every link until nothing moves any more.
  void settleAll() {
    note("settle");
    for (int round = 0; round < 5000; ++round) {
      bool moved = false;
      for (auto const& l : links_) {
        U32 const room = l->a.out->freeSpace() + l->b.out->freeSpace();
        U32 handled = 0;
        bool const whole = guarded([&] {
          l->demuxA()->handleFlowOut();
          l->demuxB()->handleFlowOut();
          handled = l->demuxB()->handleInput() + l->demuxA()->handleInput();
        });
        moved = moved || !whole || handled || room != l->a.out->freeSpace() + l->b.out->freeSpace();
      }
      if (!moved) {
        locked_ = -1;
        return;
      }
    }
    throw Fault{"the links do not settle"};
  }

  void resync() {
    if (locked_ >= 0) return;
    Root& r = roots_[rng_.below(2)];
    if (!r.sa) return;
    Ptr<Kiv::Entity::KivNboAttrLogSa> sa = r.sa;
    // Now and then a member's own adapter instead of the root's.
    if (&r == &roots_[0] && rng_.chance(30)) {
      if (Ptr<Controller> const m = member())
        if (auto const a = m->kivNboAttrLogSa(linkOf(r).a.out)) sa = a;
    }
    note("resync ", sa == r.sa ? "root" : "member", " of ",
         &r == &roots_[0] ? "directory" : "controller");
    guarded([&] { linkOf(r).demuxA()->createFlowOut(sa, kConnection, false, 0); });
    if (sa == r.sa) r.lost = false;
  }

  void remount() {
    if (locked_ >= 0) return;
    Root& r = roots_[rng_.below(2)];
    std::size_t const to = rng_.below(U32(links_.size()));
    note("remount ", &r == &roots_[0] ? "directory" : "controller", " from link ", r.link,
         " to link ", to);
    settleLink(*links_[to]);
    guarded([&] { r.sa->doRemountSelf(links_[to]->a.out); });
    r.link = to;
    guarded([&] { r.sa->doSerializeOrphan(); });
    r.lost = false;
  }

  void settleLink(logtest::Link& l) {
    for (int i = 0; i < 5000; ++i) {
      U32 const room = l.a.out->freeSpace() + l.b.out->freeSpace();
      U32 handled = 0;
      bool const whole = guarded([&] {
        l.demuxA()->handleFlowOut();
        l.demuxB()->handleFlowOut();
        handled = l.demuxB()->handleInput() + l.demuxA()->handleInput();
      });
      if (whole && !handled && room == l.a.out->freeSpace() + l.b.out->freeSpace()) return;
    }
    throw Fault{"a link does not settle"};
  }

  // A change the root's adapter does not send: only a resync repairs it.
  void lostChange() {
    if (locked_ >= 0) return;
    std::size_t const i = rng_.below(2);
    Root& r = roots_[i];
    note("unsent change of ", i == 0 ? "directory" : "controller");
    r.sa->kivFlagIs(SA::kSilenced, true);
    if (i == 0)
      memberChange();
    else
      controllerChange(*solo_, "controller");
    r.sa->kivFlagIs(SA::kSilenced, false);
    r.lost = true;
  }

  // ---- owner changes

  void ownerChange(std::size_t root) {
    if (int(root) == locked_) return;
    if (root == 0) {
      if (rng_.chance(35) || members() == 0) return memberChange();
      if (Ptr<Controller> const m = member()) controllerChange(*m, m->name().view());
      return;
    }
    controllerChange(*solo_, "controller");
  }

  // How many members the directory holds.
  std::size_t members() const {
    std::size_t n = 0;
    Dir::Attrs::forEach([&](auto line) { n += decltype(line)::map(*dir_).size(); });
    return n;
  }

  // A directory member of any kind, or null when there is none.
  Ptr<Controller> member() {
    std::vector<Ptr<Controller>> all;
    Dir::Attrs::forEach([&](auto line) {
      for (auto const& m : decltype(line)::map(*dir_))
        all.push_back(const_cast<std::remove_cvref_t<decltype(m)>*>(&m));
    });
    return all.empty() ? nullptr : rng_.of(all);
  }

  // The directory's collections, from its table. The classic mix makes
  // members of the first three, those its regression seeds were found
  // with; the full mix of every one.
  static constexpr U32 kCollections = [] {
    U32 n = 0;
    Dir::Attrs::forEach([&](auto) { ++n; });
    return n;
  }();
  static constexpr U32 kClassicCollections = 3;
  static_assert(kCollections >= kClassicCollections);

  // Collection number `i` of the table: `f(line)`.
  template <class F> static void collection(U32 i, F const& f) {
    U32 n = 0;
    Dir::Attrs::forEach([&](auto line) {
      if (n++ == i) f(line);
    });
  }

  void memberChange() {
    U32 const kind = rng_.below(mix_ != Mix::classic ? kCollections : kClassicCollections);
    Name const name("n" + std::to_string(rng_.below(5)));
    SmbusDeviceId const device(U8(rng_.below(4)));
    U32 const what = rng_.below(10);
    auto& d = *dir_;
    if (what < 5) {
      note("directory: ", kind, " ", name.view(), " is device ", int(device.value()));
      // Under a name held with another device id: removed and made anew.
      Ptr<Controller> m;
      collection(kind, [&](auto line) {
        using L = decltype(line);
        if (auto const old = L::get(d, name); old && old->deviceId() != device) L::del(d, name);
        m = L::is(d, name, device);
      });
      for (U32 n = rng_.below(4); n > 0; --n)
        controllerChange(*m, name.view());
      return;
    }
    note("directory: ", kind, " ", name.view(), " removed");
    collection(kind, [&](auto line) { decltype(line)::del(d, name); });
  }

  static Units::Volts volts(Rng& rng) {
    switch (rng.below(7)) {
      case 0:
        return Units::Volts(-std::numeric_limits<double>::infinity());
      // No -0: it equals +0, so a copy that never saw the value between
      // keeps +0, and the text tells them apart.
      case 1:
        return Units::Volts(std::numeric_limits<double>::quiet_NaN());
      default:
        return Units::Volts(double(rng.below(2000)) / 16);
    }
  }

  std::string text(U32 maxLength) {
    std::string s(rng_.below(maxLength + 1), 'x');
    for (auto& c : s)
      c = char('a' + rng_.below(26));
    return s;
  }

  // A random value of each scalar type the controller's table uses; a type
  // without one does not compile.
  bool randomOf(bool*) { return rng_.chance(50); }
  U32 randomOf(U32*) { return rng_.below(1000); }
  U16 randomOf(U16*) { return U16(rng_.below(65536)); }
  U8 randomOf(U8*) { return U8(rng_.below(256)); }
  Units::Volts randomOf(Units::Volts*) { return volts(rng_); }

  // The controller's scalars, from its table. The classic mix draws its
  // changes from the first six, those its regression seeds were found
  // with; the full mix from every one.
  static constexpr U32 kScalars = [] {
    U32 n = 0;
    Controller::Attrs::forEach([&](auto line) {
      if constexpr (decltype(line)::kind == Kiv::AttrKind::scalar) ++n;
    });
    return n;
  }();
  static constexpr U32 kClassicScalars = 6;
  static constexpr U32 kOtherChanges = 18;
  static_assert(kScalars >= kClassicScalars);

  // Scalar number `i` of the table, set to a random value of its type.
  void scalarChange(Controller& c, U32 i) {
    U32 n = 0;
    Controller::Attrs::forEach([&](auto line) {
      using L = decltype(line);
      if constexpr (L::kind == Kiv::AttrKind::scalar)
        if (n++ == i) L::set(c, randomOf(static_cast<typename L::Type*>(nullptr)));
    });
  }

  // One change of a controller, or of one of its rails; `who` only names it.
  void controllerChange(Controller& c, std::string_view who) {
    U32 const extra = mix_ != Mix::classic ? kScalars - kClassicScalars : 0;
    U32 const what = rng_.below(kClassicScalars + kOtherChanges + extra);
    U32 const key = rng_.below(6);
    auto const rc = static_cast<ReloadCauses>(rng_.below(20));
    note(who, ": change ", what, " key ", key);
    if (what < kClassicScalars) return scalarChange(c, what);
    if (what >= kClassicScalars + kOtherChanges) return scalarChange(c, what - kOtherChanges);
    switch (what) {
      case 6:
        return c.locationIs(Kiv::String8(text(rng_.chance(20)   ? 40000
                                              : rng_.chance(30) ? 3000
                                                                : 40)));
      case 7:
        return c.descriptionIs(Kiv::String8(text(60)));
      case 8:
        return c.kernelPanicEepromIs(rng_.chance(25) ? nullptr : rng_.of(devs_));
      case 9:
        return c.kernelPanicEepromWriteProtectIs(rng_.chance(25) ? nullptr : rng_.of(gpos_));
      case 10:
      case 11: {
        auto const r = c.railIs(U8(key));
        if (rng_.chance(50)) r->overrideVoutUvLimitIs(volts(rng_));
        return;
      }
      case 12:
        c.railDel(U8(key));
        return;
      case 13:
      case 14: {
        auto const r = c.rail(U8(key));
        if (!r) return;
        U32 const limit = rng_.below(4);
        Units::Volts const v = volts(rng_);
        if (limit == 0) r->overrideVoutUvLimitIs(v);
        if (limit == 1) r->overrideVoutOvLimitIs(v);
        if (limit == 2) r->overridePowerGoodOffIs(v);
        if (limit == 3) r->expectedVoltageIs(v);
        return;
      }
      case 15: {
        Cause v(rc, static_cast<CauseType>(rng_.below(3)), rng_.below(100));
        v.isRemoteIs(rng_.chance(50));
        return c.causeIs(key, v);
      }
      case 16:
        c.causeDel(key);
        return;
      case 17:
        return c.psocCauseIs(key, PsocCause(rc, U16(rng_.below(65536)), rng_.chance(50)));
      case 18:
        c.psocCauseDel(key);
        return;
      case 19:
        return c.pageFaultCauseIs(key, PageFaultCause(rc, rng_.below(9), U32(rng_.next())));
      case 20:
        c.pageFaultCauseDel(key);
        return;
      case 21:
        return c.externalVoltageRailIs(key,
                                       ExternalVoltageRail(U8(rng_.below(256)), U8(rng_.below(4))));
      case 22:
        c.externalVoltageRailDel(key);
        return;
      default:
        if (rng_.chance(50)) return c.causeDelAll();
        return c.railDelAll();
    }
  }

  // ---- write-updates from the copies

  // The copy of `owner` that `r`'s link keeps, or null.
  template <class E> E* copyOf(Kiv::Entity& owner, Root const& r) {
    auto const sa = owner.kivNboAttrLogSa(linkOf(r).a.out);
    if (!sa) return nullptr;
    auto const copy = linkOf(r).demuxB()->reactor(sa->entityId());
    return copy ? dynamic_cast<E*>(copy->kivNotifierEntity()) : nullptr;
  }

  // A change made on a copy, which travels back to its owner. Made on a
  // settled link and kept apart from the owner's own changes to the same
  // root until the next settle: two sides writing one attribute at once
  // is a conflict, not a fault.
  void copyWrite() {
    if (locked_ >= 0) return;
    settleAll();
    std::size_t const i = rng_.below(2);
    Root& r = roots_[i];
    if (r.lost) return; // the copy is known to differ until a resync
    Controller* copy = nullptr;
    if (i == 1) {
      copy = copyOf<Controller>(*solo_, r);
    } else if (Ptr<Controller> const m = member()) {
      copy = copyOf<Controller>(*m, r);
    }
    if (!copy) return;
    note("write-update on the copy of ", copy->name().view());
    // Only the copy's own attributes: its rails' limits and tables, no
    // members or references, which the owner alone decides.
    U32 const what = rng_.below(8);
    U32 const key = rng_.below(6);
    struct Check {
      History& h;
      Root& r;
      ~Check() { h.refusedCheck(r); }
    } const check{*this, r};
    guarded([&] {
      switch (what) {
        case 0:
          return copy->hasWatchdogIs(!copy->hasWatchdog());
        case 1:
          return copy->reloadCauseSortKeyIs(rng_.below(1000));
        case 2:
          return copy->pollingEnabledIs(!copy->pollingEnabled());
        case 3:
          return copy->locationIs(Kiv::String8(text(rng_.chance(30) ? 5000 : 50)));
        case 4:
          return copy->causeIs(key, Cause(watchdog, mon, rng_.below(9)));
        case 5:
          copy->pageFaultCauseDel(key);
          return;
        case 6:
          return copy->externalVoltageRailIs(key, ExternalVoltageRail(U8(key), 1));
        default:
          if (auto const rail = copy->rail(U8(key)))
            rail->overrideVoutOvLimitIs(Units::Volts(double(rng_.below(100))));
          return;
      }
    });
    locked_ = int(i);
  }

  // ---- crossings, copies' members and read-only copies

  // The root that `owner` belongs to: the lone controller, or the directory.
  std::size_t rootOf(Kiv::Entity const& owner) const { return &owner == solo_.ptr() ? 1 : 0; }

  // The copy's adapter of `owner`, or null.
  Ptr<Kiv::StreamAdapter> copyAdapterOf(Kiv::Entity& owner, Root const& r) {
    auto const sa = owner.kivNboAttrLogSa(linkOf(r).a.out);
    return sa ? linkOf(r).demuxB()->reactor(sa->entityId()) : nullptr;
  }

  // A change of the owner and a write-update of the same attribute from its
  // copy, each made before the other side has read the other's: the records
  // cross. The owner's later value (the copy's) must end on both sides.
  void crossingWrite() {
    if (locked_ >= 0) return;
    std::size_t const i = rng_.below(2);
    Root& r = roots_[i];
    if (r.lost || !r.sa) return;
    Ptr<Controller> const owner = i == 1 ? solo_ : member();
    if (!owner) return;
    Controller* const copy = copyOf<Controller>(*owner, r);
    if (!copy) return;
    U32 const what = rng_.below(6);
    U32 const key = rng_.below(4);
    note("crossing ", what, " key ", key, " on ", owner->name().view());
    auto change = [&](Controller& c, U32 v) {
      switch (what) {
        case 0:
          return c.reloadCauseSortKeyIs(v);
        case 1:
          return c.causeIs(key, Cause(watchdog, gpio, v));
        case 2:
          return c.locationIs(
              Kiv::String8(std::string(rng_.chance(30) ? 3000 : 20, char('a' + v % 26))));
        case 3:
          return c.externalVoltageRailIs(key, ExternalVoltageRail(U8(v), 2));
        case 4:
          if (auto const rail = c.rail(U8(key))) rail->overrideVoutUvLimitIs(Units::Volts(v));
          return;
        default:
          if (rng_.chance(50)) return c.pageFaultCauseIs(key, PageFaultCause(cpu, v, 1));
          c.pageFaultCauseDel(key);
          return;
      }
    };
    guarded([&] {
      change(*owner, rng_.below(1000));
      if (rng_.chance(50)) linkOf(r).demuxA()->handleFlowOut();
      change(*copy, 1000 + rng_.below(1000));
    });
    refusedCheck(r);
  }

  // A copy makes or removes a member: a directory member, or a rail.
  void copyMemberChange() {
    if (locked_ >= 0) return;
    settleAll();
    std::size_t const i = rng_.below(2);
    Root& r = roots_[i];
    if (r.lost || !r.sa) return;
    U32 const what = rng_.below(4);
    Name const name("n" + std::to_string(rng_.below(5)));
    U8 const rail = U8(rng_.below(6));
    guarded([&] {
      if (i == 0 && what < 2) {
        auto* const d = copyOf<Ucd9012ControllerDir>(*dir_, r);
        if (!d) return;
        note("copy of the directory: ", name.view(), what == 0 ? " made" : " removed");
        if (what == 1) {
          d->ucd9032PowerControllerDel(name);
          return;
        }
        if (auto const old = d->ucd9032PowerController(name);
            old && old->deviceId() != SmbusDeviceId(9))
          d->ucd9032PowerControllerDel(name);
        d->ucd9032PowerControllerIs(name, SmbusDeviceId(9));
        return;
      }
      Ptr<Controller> const owner = i == 1 ? solo_ : member();
      Controller* const copy = owner ? copyOf<Controller>(*owner, r) : nullptr;
      if (!copy) return;
      note("copy of ", copy->name().view(), ": rail ", int(rail), what % 2 ? " removed" : " made");
      if (what % 2)
        copy->railDel(rail);
      else
        copy->railIs(rail)->overrideVoutOvLimitIs(Units::Volts(double(rail) / 4));
    });
    refusedCheck(r);
    locked_ = int(i);
  }

  // A copy made read-only (its changes are refused with an error), or
  // writable again. Only the owner's resynchronisation repairs a copy that
  // kept a refused change.
  void readOnlyToggle() {
    std::size_t const i = rng_.below(2);
    Root& r = roots_[i];
    if (!r.sa) return;
    readOnly_[i] = !readOnly_[i];
    note("copies of ", i == 0 ? "directory" : "controller",
         readOnly_[i] ? " read-only" : " writable");
    forCopies(r, [&](Kiv::StreamAdapter& a) { a.kivFlagIs(SA::kReadOnlyOut, readOnly_[i]); });
  }

  // Every adapter of the copies of root `r`'s entities.
  template <class F> void forCopies(Root const& r, F const& f) {
    auto visit = [&](Kiv::Entity& owner) {
      if (auto const a = copyAdapterOf(owner, r)) f(*a);
      if (auto* const c = dynamic_cast<Controller*>(&owner))
        for (auto const& rail : c->railMap())
          if (auto const a = copyAdapterOf(const_cast<VoltageRail&>(rail), r)) f(*a);
    };
    if (&r == &roots_[1]) return visit(*solo_);
    visit(*dir_);
    Dir::Attrs::forEach([&](auto line) {
      for (auto const& m : decltype(line)::map(*dir_))
        visit(const_cast<std::remove_cvref_t<decltype(m)>&>(m));
    });
  }

  // A change made on a read-only copy is refused with an error and stays on
  // the copy: only the owner's resynchronisation repairs it.
  void refusedCheck(Root& r) {
    if (!readOnly_[rootOf(*r.entity)]) return;
    note("  refused on a read-only copy");
    r.lost = true;
  }

  // ---- writes on the copies while their owner resends

  // What a write on a copy must leave on its owner once the links settle:
  // the state of what it wrote as the copy held it right after the write.
  struct Expected {
    std::string target; // what it wrote: a later write to it supersedes it
    std::string what;
    Ptr<Controller> owner; // null: the directory itself
    std::function<std::string(Kiv::Entity&)> read;
    std::string want;
    // A removal, of the owner's member `gone` when it is a directory member;
    // `scope` is what a removal takes with it (a rail and its limits).
    bool removal = false;
    Ptr<Controller> gone;
    std::string scope;
  };

  // True while directory `d` (the owner's when null) holds `c`.
  bool inDirectory(Controller const& c, Dir const* d = nullptr) const {
    bool found = false;
    Dir::Attrs::forEach([&](auto line) {
      for (auto const& m : decltype(line)::map(d ? *d : *dir_))
        found = found || &m == &c;
    });
    return found;
  }

  // Scalar number `i` of the controller's table, as text.
  static std::string scalarText(Controller& c, U32 i) {
    std::ostringstream os;
    U32 n = 0;
    Controller::Attrs::forEach([&](auto line) {
      using L = decltype(line);
      if constexpr (L::kind == Kiv::AttrKind::scalar)
        if (n++ == i) logtest::put(os, L::get(c));
    });
    return os.str();
  }

  // An owner resends a root, or a member of the directory, while its copy
  // writes: before the owner's first pass (before and after the copy has
  // read the resync record), and at any point of the resend after it. Once
  // the link settles, every write is on the owner too, unless its caller
  // was told it was refused.
  void writesDuringResync() {
    if (locked_ >= 0) return;
    settleAll();
    std::size_t const i = rng_.below(2);
    Root& r = roots_[i];
    if (!r.sa) return;
    logtest::Link& l = linkOf(r);
    Ptr<Kiv::Entity::KivNboAttrLogSa> sa = r.sa;
    if (i == 0 && rng_.chance(30)) {
      if (Ptr<Controller> const m = member())
        if (auto const a = m->kivNboAttrLogSa(l.a.out)) sa = a;
    }
    note("resync ", sa == r.sa ? "root" : "member", " of ", i == 0 ? "directory" : "controller",
         " while its copy writes");
    guarded([&] { l.demuxA()->createFlowOut(sa, kConnection, false, 0); });
    if (sa == r.sa) r.lost = false;
    locked_ = int(i);
    std::vector<Expected> expected;
    U32 const refusals = refusals_;
    U32 const first = rng_.below(3);
    if (first == 1) {
      note("  the copy reads the resync record");
      guarded([&] { l.demuxB()->handleInput(); });
    }
    if (first < 2) writeOnCopy(r, i, expected);
    for (U32 n = rng_.below(16); n > 0; --n) {
      U32 const which = rng_.below(6);
      if (which >= 4) {
        writeOnCopy(r, i, expected);
        continue;
      }
      note("  link step ", which);
      guarded([&] {
        if (which == 0) l.demuxA()->handleFlowOut();
        if (which == 1) l.demuxB()->handleInput();
        if (which == 2) l.demuxB()->handleFlowOut();
        if (which == 3) l.demuxA()->handleInput();
      });
    }
    settleAll();
    // A change a read-only copy gave up in a pass raised there: an error
    // said why it did not go.
    if (refusals_ != refusals) return;
    for (Expected const& e : expected) {
      // A member the copy removed meanwhile took its writes with it.
      if (e.owner && e.owner != solo_ && !inDirectory(*e.owner)) continue;
      Kiv::Entity& at = e.owner ? static_cast<Kiv::Entity&>(*e.owner) : *dir_;
      if (std::string const got = e.read(at); got != e.want)
        throw Fault{"a change on a copy was lost: " + e.what + "\n  written: " + e.want +
                    "\n  owner holds: " + got};
      Kiv::Entity* const copy = e.owner ? static_cast<Kiv::Entity*>(copyOf<Controller>(at, r))
                                        : copyOf<Ucd9012ControllerDir>(at, r);
      if (std::string const held = copy ? e.read(*copy) : "no copy"; held != e.want)
        throw Fault{"a change on a copy ended on its owner only: " + e.what +
                    "\n  written: " + e.want + "\n  copy holds: " + held};
    }
  }

  // One write on a copy of root `i`: on a member or the lone controller, one
  // of its rails or tables, or the directory's own members.
  void writeOnCopy(Root& r, std::size_t i, std::vector<Expected>& expected) {
    std::string target, what, scope;
    bool removal = false;
    Ptr<Controller> gone;
    Ptr<Controller> owner;
    Kiv::Entity* copy = nullptr;
    std::function<void()> write;
    std::function<std::string(Kiv::Entity&)> read;
    U32 const key = rng_.below(6);
    if (i == 0 && rng_.chance(15)) {
      auto* const d = copyOf<Ucd9012ControllerDir>(*dir_, r);
      if (!d) return;
      copy = d;
      Name const name("n" + std::to_string(rng_.below(5)));
      // Made where neither side has it, removed where both have it: the
      // owner holds no change of its own that the copy's could meet.
      bool const had = bool(dir_->ucd9032PowerController(name));
      if (had != bool(d->ucd9032PowerController(name))) return;
      target = "directory member " + std::string(name.view());
      what = target + (had ? " removed" : " made");
      write = [d, name, had] {
        if (had)
          d->ucd9032PowerControllerDel(name);
        else
          d->ucd9032PowerControllerIs(name, SmbusDeviceId(9));
      };
      removal = had;
      gone = dir_->ucd9032PowerController(name);
      read = [name](Kiv::Entity& e) {
        auto const m = dynamic_cast<Dir&>(e).ucd9032PowerController(name);
        return m ? "device " + std::to_string(m->deviceId().value()) : std::string("none");
      };
    } else {
      owner = i == 1 ? solo_ : member();
      Controller* const c = owner ? copyOf<Controller>(*owner, r) : nullptr;
      if (!c) return;
      // A client reaches a member through its directory: not one the copy
      // removed (and kept, refused).
      if (i == 0) {
        auto* const d = copyOf<Ucd9012ControllerDir>(*dir_, r);
        if (!d || !inDirectory(*c, d)) return;
      }
      copy = c;
      U32 const kind = rng_.below(9);
      if (kind == 0) {
        U32 const scalar = rng_.below(kScalars);
        target = what = "scalar " + std::to_string(scalar);
        write = [this, c, scalar] { scalarChange(*c, scalar); };
        read = [scalar](Kiv::Entity& e) {
          return scalarText(dynamic_cast<Controller&>(e), scalar);
        };
      } else if (kind <= 2) {
        bool const location = kind == 1;
        Kiv::String8 const v(text(rng_.chance(30) ? 5000 : 50));
        target = what = location ? "location" : "description";
        write = [c, v, location] { location ? c->locationIs(v) : c->descriptionIs(v); };
        read = [location](Kiv::Entity& e) {
          auto& x = dynamic_cast<Controller&>(e);
          return std::string((location ? x.location() : x.description()).view());
        };
      } else if (kind <= 5) {
        target = what = "cause table key " + std::to_string(key);
        if (kind == 3) {
          Cause const v(watchdog, mon, rng_.below(1000));
          write = [c, key, v] { c->causeIs(key, v); };
        } else if (kind == 4) {
          write = [c, key] { c->causeDel(key); };
        } else {
          target = what = "external voltage rail key " + std::to_string(key);
          ExternalVoltageRail const v(U8(rng_.below(256)), 3);
          write = [c, key, v] { c->externalVoltageRailIs(key, v); };
        }
        bool const external = kind == 5;
        read = [key, external](Kiv::Entity& e) {
          auto& x = dynamic_cast<Controller&>(e);
          std::ostringstream os;
          if (external) {
            if (auto const* entry = x.externalVoltageRailMap().find(key)) os << entry->value();
          } else if (auto const* entry = x.causeMap().find(key)) {
            os << entry->value();
          }
          return os.str();
        };
      } else {
        scope = target = what = "rail " + std::to_string(key);
        read = [key](Kiv::Entity& e) {
          return std::string(dynamic_cast<Controller&>(e).rail(U8(key)) ? "present" : "none");
        };
        // Made where neither side has it; changed or removed where both have it.
        bool const had = bool(owner->rail(U8(key)));
        if (had != bool(c->rail(U8(key))) || had != (kind != 7)) return;
        if (kind == 6) {
          // The copy's rail of the owner's, not another the owner made anew.
          if (copyOf<VoltageRail>(*owner->rail(U8(key)), r) != c->rail(U8(key)).ptr()) return;
          U32 const limit = rng_.below(3);
          Units::Volts const v(double(rng_.below(400)) / 8);
          target = what += " limit " + std::to_string(limit);
          write = [c, key, limit, v] {
            auto const rail = c->rail(U8(key));
            if (limit == 0) rail->overrideVoutUvLimitIs(v);
            if (limit == 1) rail->overrideVoutOvLimitIs(v);
            if (limit == 2) rail->overridePowerGoodOffIs(v);
          };
          read = [key, limit](Kiv::Entity& e) {
            auto const rail = dynamic_cast<Controller&>(e).rail(U8(key));
            if (!rail) return std::string("no rail");
            std::ostringstream os;
            logtest::put(os, limit == 0   ? rail->overrideVoutUvLimit()
                             : limit == 1 ? rail->overrideVoutOvLimit()
                                          : rail->overridePowerGoodOff());
            return os.str();
          };
        } else if (kind == 7) {
          what += " made";
          write = [c, key] { c->railIs(U8(key)); };
        } else {
          what += " removed";
          removal = true;
          write = [c, key] { c->railDel(U8(key)); };
        }
      }
      what = std::string(owner->name().view()) + ": " + what;
    }
    // What the copy removed in this resync it leaves alone: the removal
    // may cross the owner's resend of it, which the owner then decides on.
    for (Expected const& e : expected)
      if (e.removal && ((e.owner == owner && e.target == (scope.empty() ? target : scope)) ||
                        (owner && e.gone == owner)))
        return;
    note("  write on the copy: ", what);
    // A write to what this removal removes: a rail's limit, a member's own.
    auto const within = [&](Expected const& e) {
      return (e.owner == owner && !scope.empty() && e.scope == scope) || (gone && e.owner == gone);
    };
    std::string const before = read(*copy);
    try {
      write();
    } catch (Kiv::ReadOnlyException const& e) {
      // Refused, and told: the copy keeps it until its owner resends, over
      // what it wrote of the same before. A removal kept so takes the copy's
      // writes to what it removed with it.
      note("  refused: ", e.what());
      r.lost = true;
      std::erase_if(expected, [&](Expected const& x) {
        return (x.owner == owner && x.target == target) || (removal && within(x));
      });
      return;
    } catch (std::exception const& e) {
      throw Fault{std::string("a write on a copy raised: ") + e.what()};
    }
    // A write that changed nothing is no change; a later one of the same
    // thing supersedes this one, and a removal the writes of what it
    // removed.
    if (read(*copy) == before) return;
    std::erase_if(expected, [&](Expected const& e) {
      return (e.owner == owner && e.target == target) || (removal && within(e));
    });
    expected.push_back({target, what, owner, read, read(*copy), removal, gone, scope});
  }

  // ---- the end of a history

  void finish() {
    settleAll();
    for (auto& r : roots_) {
      if (!r.lost) continue;
      note("final resync");
      guarded([&] { linkOf(r).demuxA()->createFlowOut(r.sa, kConnection, false, 0); });
      r.lost = false;
    }
    settleAll();
  }

  std::string compare() {
    std::string why;
    auto* const dirCopy = copyOf<Ucd9012ControllerDir>(*dir_, roots_[0]);
    auto* const soloCopy = copyOf<Controller>(*solo_, roots_[1]);
    std::string const dirOwner = logtest::describe(*dir_);
    std::string const soloOwner = logtest::describe(*solo_);
    if (!dirCopy)
      why += "no copy of the directory\n";
    else if (std::string const d = logtest::describe(*dirCopy); d != dirOwner)
      why += "directory owner:\n" + dirOwner + "directory copy:\n" + d;
    // Quiet means done: a pump loop that waits for it must end.
    for (std::size_t i = 0; i < links_.size(); ++i) {
      if (links_[i]->demuxA()->flowOutPending())
        why += "link " + std::to_string(i) + ": the owners' side still has something to send\n";
      if (links_[i]->demuxB()->flowOutPending())
        why += "link " + std::to_string(i) + ": the copies' side still has something to send\n";
    }
    if (!soloCopy)
      why += "no copy of the controller\n";
    else if (std::string const s = logtest::describe(*soloCopy); s != soloOwner)
      why += "controller owner:\n" + soloOwner + "controller copy:\n" + s;
    return why;
  }

  Rng rng_;
  int opLimit_;
  bool verbose_;
  std::ostringstream log_;
  std::vector<std::unique_ptr<logtest::Link>> links_;
  std::vector<Ptr<I2cDevice>> devs_;
  std::vector<Ptr<Gpo>> gpos_;
  Ptr<Ucd9012ControllerDir> dir_;
  Ptr<Controller> solo_;
  std::vector<Root> roots_;
  Mix mix_;
  bool readOnly_[2] = {false, false};
  int locked_ = -1;  // the root a copy's write-update is still travelling for
  U32 refusals_ = 0; // read-only errors the sides raised
};

Outcome history(U64 seed, int opLimit, bool verbose, Mix mix = Mix::full) {
  return History(seed, opLimit, verbose, mix).run();
}

// The report of a failing seed: the shortest prefix of its operations that
// still fails, replayed with every step written down.
std::string report(U64 seed, Outcome const& first, Mix mix = Mix::full) {
  int shortest = first.ops;
  for (int k = 0; k < first.ops; ++k) {
    if (!history(seed, k, false, mix).ok) {
      shortest = k;
      break;
    }
  }
  Outcome const replay = history(seed, shortest, true, mix);
  std::ostringstream os;
  os << "seed " << seed << " fails; shortest failing prefix: " << shortest << " of " << first.ops
     << " operations (rerun: PELMORA_RANDOM_SEED=" << seed << " PELMORA_RANDOM_HISTORIES=1)\n"
     << (replay.ok ? first.why : replay.why) << "steps:\n"
     << replay.log;
  return os.str();
}

TEST(RandomReplicationTest, EveryCopyEqualsItsOwnerAfterRandomHistories) {
  U64 const count = envNumber("PELMORA_RANDOM_HISTORIES", 3000);
  U64 const first = envNumber("PELMORA_RANDOM_SEED", 1);
  int failures = 0;
  for (U64 seed = first; seed < first + count && failures < 3; ++seed) {
    Outcome const o = history(seed, std::numeric_limits<int>::max(), false);
    if (o.ok) continue;
    ++failures;
    ADD_FAILURE() << report(seed, o);
  }
}

// The same, writing on the copies while their owners resend: a write that
// neither reached its owner nor raised to its caller fails the history.
TEST(RandomReplicationTest, EveryWriteOnACopyDuringAResendReachesItsOwner) {
  U64 const count = envNumber("PELMORA_RANDOM_HISTORIES", 3000);
  U64 const first = envNumber("PELMORA_RANDOM_SEED", 1);
  int failures = 0;
  for (U64 seed = first; seed < first + count && failures < 3; ++seed) {
    Outcome const o = history(seed, std::numeric_limits<int>::max(), false, Mix::resyncWrites);
    if (o.ok) continue;
    ++failures;
    ADD_FAILURE() << report(seed, o, Mix::resyncWrites);
  }
}

// Histories of the generator without crossings that once ended with the two
// sides holding each other's value: a pass that resumed part way ran to its
// end with a change left before its start, which then crossed a copy's
// write-update.
TEST(RandomReplicationTest, TheHistoriesThatLeftTheSidesSwappedEndEqual) {
  for (U64 seed : {2456629, 2338168}) {
    Outcome const o = history(seed, std::numeric_limits<int>::max(), false, Mix::classic);
    EXPECT_TRUE(o.ok) << report(seed, o, Mix::classic);
  }
}

// Fills `out` with records nobody reads until exactly `room` bytes are free.
void leaveRoom(Kiv::NboAttrLog::Out& out, U32 room) {
  constexpr U32 kOverhead = 28; // length, header and the two tokens
  while (out.freeSpace() > room) {
    U32 const extra = out.freeSpace() - room;
    U32 const payload = extra >= 2 * kOverhead + 64 ? 64 : extra - kOverhead;
    Kiv::NboAttrLog::MsgHeader h;
    h.entityId = 2; // no adapter's: the reader drops them
    h.attributeId = 300;
    h.variableSize = 1;
    out.nextHeaderIs(h);
    out.transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
    for (U32 i = 0; i < payload; ++i)
      out.putU8(0);
    out.transactTokenIs(Kiv::Connection::Out::TransactToken::end);
  }
}

// A full resend whose pass finds the output with little room, for every
// amount of room around the size of one message: a collection's closing
// marker must wait for room like its members do, not raise out of the pass.
// (Random histories with 160-byte messages found it.)
TEST(RandomReplicationTest, ADumpsClosingMarkerWaitsForRoom) {
  for (U32 extra = 0; extra < 200; ++extra) {
    logtest::Link link(2048, 160);
    auto const dir = ucd9012ControllerDirFactory(Name("shelf"));
    // A long name: its insert leaves less room than the marker needs.
    dir->powerControllerIs(Name("a-member-with-a-rather-long-name-0123"), SmbusDeviceId(1))
        ->railIs(1);
    auto const sa = dir->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    link.settle();
    link.demuxA()->createFlowOut(sa, kConnection, false, 0);
    leaveRoom(*link.a.out, link.a.out->maxMessageSize() + extra);
    try {
      link.demuxA()->handleFlowOut();
    } catch (std::exception const& e) {
      ADD_FAILURE() << "room " << link.a.out->maxMessageSize() + extra << ": " << e.what();
      continue;
    }
    link.settle();
    auto const copy = link.demuxB()->reactor(sa->entityId());
    ASSERT_TRUE(copy);
    EXPECT_EQ(logtest::describe(*dynamic_cast<Ucd9012ControllerDir*>(copy->kivNotifierEntity())),
              logtest::describe(*dir))
        << "room " << link.a.out->maxMessageSize() + extra;
  }
}

// A member removed while the output had no room, then made anew under the
// same key before the removal went: the copy must not keep the old
// member's state under the new one. (Random history 105160.)
TEST(RandomReplicationTest, AMemberMadeAnewAfterAnUnsentRemovalStartsAfresh) {
  struct Case {
    char const* what;
    std::function<void(Ucd9012ControllerDir&)> remove, recreate;
  };
  auto const p = [](Ucd9012ControllerDir& d) { return d.powerController(Name("n3")); };
  Case const cases[] = {
      {"directory member", [](auto& d) { d.powerControllerDel(Name("n3")); },
       [](auto& d) { d.powerControllerIs(Name("n3"), SmbusDeviceId(3)); }},
      {"rail of a member", [&](auto& d) { p(d)->railDel(4); }, [&](auto& d) { p(d)->railIs(4); }},
  };
  for (auto const& c : cases) {
    logtest::Link link(4096, 512);
    auto const dir = ucd9012ControllerDirFactory(Name("shelf"));
    auto const n3 = dir->powerControllerIs(Name("n3"), SmbusDeviceId(3));
    n3->descriptionIs("old");
    n3->causeIs(0, Cause(watchdog, other, 32));
    n3->railIs(4)->overrideVoutUvLimitIs(Units::Volts(1.5));
    auto const sa = dir->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    link.settle();
    logtest::fill(*link.a.out);
    c.remove(*dir); // deferred: no room
    logtest::drain(*link.b.in);
    c.recreate(*dir); // sent at once
    link.settle();
    auto const copy = link.demuxB()->reactor(sa->entityId());
    ASSERT_TRUE(copy) << c.what;
    EXPECT_EQ(logtest::describe(*dynamic_cast<Ucd9012ControllerDir*>(copy->kivNotifierEntity())),
              logtest::describe(*dir))
        << c.what;
  }
}

} // namespace
