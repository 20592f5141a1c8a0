// Replication that never silently diverges: an owner's change that crosses
// its copy's write-update, a change an observer makes on a copy while the
// copy applies the owner's records, a text its sender gave up half way, a
// sync state that says synchronised only once the whole send arrived, and a
// record that can never fit its output.
#include "Describe.h"
#include "LogLink.h"
#include "Replica.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Kiv/Text.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using Kiv::NboAttrLog::Demuxer;
using Kiv::NboAttrLog::Out;
using logtest::describe;
using logtest::Link;
using logtest::Replica;
using SA = Kiv::StreamAdapter;

Kiv::ConnectDesc const kConnection(Kiv::EntityUriPath(""), Kiv::EntityUriPath(""));

template <class T> std::string text(T const& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// The owner changes an attribute and its copy changes the same one before
// either has read the other's record: the owner takes the copy's value,
// which is the later one where the owner decides, and both must end with it.
TEST(CrossingTest, AChangeAndAWriteUpdateThatCrossEndEqualWithTheOwnersFinalValue) {
  struct Case {
    char const* what;
    std::function<void(Ucd9012ControllerBase&, int)> change; // side 1: owner, 2: copy
    std::function<std::string(Ucd9012ControllerBase&)> probe;
  };
  std::string const longText(3000, 'x');
  Case const cases[] = {
      {"scalar", [](auto& c, int v) { c.reloadCauseSortKeyIs(U32(v * 10)); },
       [](auto& c) { return std::to_string(c.reloadCauseSortKey()); }},
      {"value entry", [](auto& c, int v) { c.causeIs(4, Cause(watchdog, gpio, U32(v))); },
       [](auto& c) { return text(c.cause(4)); }},
      {"removal against a write",
       [](auto& c, int v) { v == 1 ? (void)c.causeDel(9) : c.causeIs(9, Cause(cpu, mon, 2)); },
       [](auto& c) { return c.causeMap().find(9) ? text(c.cause(9)) : "none"; }},
      {"write against a removal",
       [](auto& c, int v) {
         v == 2 ? (void)c.externalVoltageRailDel(7) : c.externalVoltageRailIs(7, {1, 1});
       },
       [](auto& c) { return c.externalVoltageRailMap().find(7) ? "present" : "none"; }},
      {"short text",
       [](auto& c, int v) { c.locationIs(Kiv::String8(std::string(10 + v, char('a' + v)))); },
       [](auto& c) { return std::string(c.location().view()); }},
      {"text in pieces",
       [&](auto& c, int v) {
         c.locationIs(Kiv::String8(std::string(longText.size() + v, char('a' + v))));
       },
       [](auto& c) { return std::string(c.location().view()); }},
      {"rail limit", [](auto& c, int v) { c.rail(1)->overrideVoutOvLimitIs(Units::Volts(v)); },
       [](auto& c) { return text(c.rail(1)->overrideVoutOvLimit().value()); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Replica<> r(4096, 512);
    auto& owner = *r.owner;
    auto& copy = *r.copy();
    c.change(owner, 1);
    c.change(copy, 2);
    std::string const later = c.probe(copy);
    // Each side writes what it holds, then reads what the other wrote.
    r.link.demuxA()->handleFlowOut();
    r.link.demuxB()->handleFlowOut();
    r.link.demuxB()->handleInput();
    r.link.demuxA()->handleInput();
    r.link.settle();
    EXPECT_EQ(c.probe(owner), later);
    EXPECT_EQ(describe(copy), describe(owner));
    EXPECT_FALSE(r.link.demuxA()->flowOutPending());
    EXPECT_FALSE(r.link.demuxB()->flowOutPending());
  }
}

// Adds a cause on the copy when it is told of another: what an observer of a
// copy does while the owner's dump is applied.
struct AddsACause : Ucd9032Controller::Notifiee {
  Ucd9032Controller* copy = nullptr;
  bool added = false;
  void onCause(U32 key) override {
    if (key != 4 || added) return;
    added = true;
    copy->causeIs(77, Cause(cpu, mon, 1));
  }
};

TEST(CopyChangeTest, AChangeAnObserverMakesOnACopyWhileItAppliesADumpReachesTheOwner) {
  Replica<> r;
  auto observer = Kiv::make<AddsACause>();
  observer->copy = r.copy();
  observer->isRegisteredNotifieeIs(true);
  observer->notifierIs(Ptr<Kiv::PtrInterface const>(r.copy()));
  // A change the owner did not send, then a full resend: the cause table
  // comes whole, between its markers, and changes the copy's entry 4.
  r.sa->kivFlagIs(SA::kSilenced, true);
  r.owner->causeIs(4, Cause(reboot, gpio, 8));
  r.sa->kivFlagIs(SA::kSilenced, false);
  r.link.demuxA()->createFlowOut(r.sa, kConnection, false, 0);
  r.link.settle();
  EXPECT_TRUE(observer->added);
  ASSERT_TRUE(r.owner->causeMap().find(77));
  EXPECT_EQ(describe(*r.copy()), describe(*r.owner));
  observer->notifierIs(nullptr);
}

// A text piece of `id` under the owner's entity: `count` characters `c` from
// `offset` of a text of `size`.
void piece(Out& out, Kiv::EntityId entity, Kiv::AttributeId id, U32 offset, U32 size, U32 count,
           char c) {
  logtest::record(out, entity, id, 0, [&](Out& o) {
    o.putU32(offset);
    o.putU32(size);
    o.putU16(static_cast<Kiv::U16>(count));
    std::string const chars(count, c);
    o.putBytes(reinterpret_cast<U8 const*>(chars.data()), count);
  });
}

TEST(TextAbortTest, AnAbortedLocationIsDroppedAndAHalfReceivedDescriptionKept) {
  Replica<> r;
  Kiv::EntityId const id = r.sa->entityId();
  Out& out = *r.link.a.out;
  auto const location = Ucd9012ControllerBase::locationId;
  auto const description = ComponentBase::descriptionId;
  std::string const before(r.copy()->location().view());
  piece(out, id, location, 0, 20, 10, 'a');
  piece(out, id, description, 0, 10, 5, 'd');
  logtest::record(out, id, SA::kTransactionAttrId, 12, [&](Out& o) {
    o.putU32(U32(location));
    o.putU32(SA::transactionAbort);
    o.putU32(0);
  });
  // The rest of the text its sender gave up must not complete it.
  piece(out, id, location, 10, 20, 10, 'b');
  piece(out, id, description, 5, 10, 5, 'e');
  r.link.demuxB()->handleInput();
  EXPECT_EQ(std::string(r.copy()->location().view()), before);
  EXPECT_EQ(std::string(r.copy()->description().view()), "dddddeeeee");
}

// A controller with many rails and causes sent through a small output: until
// the whole send has arrived the copy must not read synchronised.
TEST(SyncStateTest, SynchronisedOnlyOnceTheWholeSendArrived) {
  Link link(2048, 256);
  auto const owner = Kiv::make<Ucd9032Controller>(Kiv::Name("big"), SmbusDeviceId(1));
  for (U8 i = 0; i < 60; ++i) {
    owner->railIs(i)->overrideVoutUvLimitIs(Units::Volts(i));
    owner->causeIs(i, Cause(watchdog, gpio, i));
  }
  owner->locationIs(Kiv::String8(std::string(5000, 'L')));
  auto const sa = owner->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
  sa->doSerializeOrphan();
  Demuxer& reader = *link.demuxB();
  for (int step = 0; step < 2000; ++step) {
    link.demuxB()->handleInput();
    auto const copySa = reader.reactor(sa->entityId());
    auto* const copy =
        copySa ? dynamic_cast<Ucd9032Controller*>(copySa->kivNotifierEntity()) : nullptr;
    bool const whole = copy && describe(*copy) == describe(*owner);
    // The owner stops here, or goes on: either way the state says no more
    // than what has arrived.
    if (!whole) {
      ASSERT_NE(reader.state(), Demuxer::stateSynced) << "after " << step << " steps";
    }
    if (whole && !link.demuxA()->flowOutPending()) break;
    link.demuxA()->handleFlowOut();
  }
  link.settle();
  EXPECT_EQ(reader.state(), Demuxer::stateSynced);
}

// A ring too small for a rail's insert: the insert is given up with an error
// that names it, and what comes after it still goes.
TEST(RecordTooLargeTest, ARecordThatCanNeverFitIsAnErrorAndHoldsNothingBack) {
  Link link(36, 36);
  auto const c = Kiv::make<Ucd9032Controller>(Kiv::Name("c"), SmbusDeviceId(1));
  c->railIs(1);
  auto const sa = c->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
  std::vector<Kiv::AttributeId> seen;
  auto const read = [&] {
    while (link.b.in->hasMessage())
      seen.push_back(link.b.in->nextHeader().attributeId);
    link.b.in->messageDone();
  };
  std::vector<std::string> errors;
  auto const run = [&](auto const& f) {
    try {
      f();
    } catch (Kiv::RecordTooLargeException const& e) {
      errors.push_back(e.what());
    }
    read();
  };
  run([&] { sa->doThis(); });
  for (int i = 0; i < 200 && link.demuxA()->flowOutPending(); ++i)
    run([&] { link.demuxA()->handleFlowOut(); });
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find("c: "), std::string::npos) << errors.front();
  EXPECT_NE(errors.front().find("ever carry"), std::string::npos) << errors.front();
  // A change made while the output is full goes once there is room.
  logtest::record(*link.a.out, 2, 300, 1, [](Out& o) { o.putU8(0); });
  c->pollingEnabledIs(false);
  read();
  for (int i = 0; i < 200 && link.demuxA()->flowOutPending(); ++i)
    run([&] { link.demuxA()->handleFlowOut(); });
  EXPECT_NE(std::find(seen.begin(), seen.end(), Ucd9012ControllerBase::pollingEnabledId),
            seen.end());
  EXPECT_FALSE(link.demuxA()->flowOutPending());
}

// A change whose record its output can never carry is refused to whoever
// made it, with the error that names it; the change stands on the entity.
TEST(RecordTooLargeTest, AChangeWhoseRecordCanNeverFitRaisesToItsCaller) {
  Link link(36, 36);
  auto const c = Kiv::make<Ucd9032Controller>(Kiv::Name("c"), SmbusDeviceId(1));
  auto const sa = c->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
  auto const read = [&] {
    logtest::drain(*link.b.in);
    link.b.in->messageDone();
  };
  // What the whole send of an empty controller could not carry is given up.
  auto const run = [&](auto const& f) {
    try {
      f();
    } catch (Kiv::RecordTooLargeException const&) {}
    read();
  };
  run([&] { sa->doThis(); });
  for (int i = 0; i < 200 && link.demuxA()->flowOutPending(); ++i)
    run([&] { link.demuxA()->handleFlowOut(); });
  ASSERT_FALSE(link.demuxA()->flowOutPending());
  std::string error;
  try {
    c->railIs(1);
  } catch (Kiv::RecordTooLargeException const& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("c: rail"), std::string::npos) << error;
  EXPECT_TRUE(c->rail(1));
}

} // namespace
