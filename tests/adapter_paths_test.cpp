// The state adapters' less travelled paths, over a directory streamed in
// memory: a copy that may not be written, the flags that hold records back,
// `location` under flow control, the descriptors' child hooks, records
// answered from another input, the rail's flow-out pass and write-updates,
// and a sync mode handed to every adapter of an entity.
#include "Describe.h"
#include "LogLink.h"
#include "TestSupport.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/KivAttr.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using Kiv::NboAttrLog::MsgHeader;
using logtest::describe;
using logtest::Link;
using testing::HasSubstr;
using testsupport::errorOf;
using SA = Kiv::StreamAdapter;
using Bits = SA::Kiv_BitSet;
using Out = Kiv::NboAttrLog::Out;
using RailSa = VoltageRail::KivNboAttrLogSa;
using BaseSa = Ucd9012ControllerBase::KivNboAttrLogSa;
using DirSa = Ucd9012ControllerDir::KivNboAttrLogSa;

// Handed to createFlowOut by the tests that make an adapter's flow-out state by hand instead of
// letting a deferred change make it.
Kiv::ConnectDesc const kConnection(Kiv::EntityUriPath(""), Kiv::EntityUriPath(""));
// The start id of a flow-out state that a deferred change made, as opposed to 0, with which the
// tests below ask for everything from the first attribute on.
constexpr AttributeId kDeferredStart = 0x7fffffff;

// A directory streamed on side a, its copy built on side b from the root
// record: member `m` with rails 1 and 2 and an entry in each table, one
// member of each other collection, and an EEPROM `m` may refer to.
struct Shelf {
  // The members and entries are put in before the directory gets its adapter, so they travel with
  // its root record's state and not as later changes. The final settle() leaves the link quiet,
  // which lets a test take any message it then finds on side b as its own doing.
  explicit Shelf(Bits bits = 0) {
    dev->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr)->doSerializeOrphan();
    ctl = dir->powerControllerIs("m", SmbusDeviceId(0x12)).ptr();
    // Rail 1 gets 1.5 and rail 2 gets 2.5, so a limit that landed on the wrong rail would show
    // when the descriptions are compared.
    for (U8 id : {1, 2})
      ctl->railIs(id)->overrideVoutUvLimitIs(Units::Volts(id + 0.5));
    ctl->causeIs(4, Cause(watchdog, gpio, 7));
    ctl->psocCauseIs(1, PsocCause(fansMissing, 3, true));
    ctl->pageFaultCauseIs(2, PageFaultCause(cpu, 5, 0xff00));
    ctl->externalVoltageRailIs(7, ExternalVoltageRail(3, 9));
    ctl->locationIs("rack 1");
    dir->ucd9032PowerControllerIs("u", SmbusDeviceId(0x21));
    dir->psocPowerControllerIs("s", SmbusDeviceId(0x31));
    dirSa = dir->kivNboAttrLogSaIs(bits, 0, link.a.out, nullptr);
    dirSa->doSerializeOrphan();
    link.settle();
  }

  DirSa& dirAdapter() const { return dynamic_cast<DirSa&>(*dirSa); }
  // The controller and rail 1 got their adapters when the directory was streamed, and they are
  // looked up by side a's output on each call. The reference casts throw if an adapter is of
  // another class.
  BaseSa& ctlAdapter() const { return dynamic_cast<BaseSa&>(*ctl->kivNboAttrLogSa(link.a.out)); }
  RailSa& railAdapter() const {
    return dynamic_cast<RailSa&>(*ctl->rail(1)->kivNboAttrLogSa(link.a.out));
  }
  // The copy is found through the adapter registered on side b under the same entity id. The
  // result is null when there is none, which inStep() tests for and copyCtl() does not: that one
  // needs a directory already streamed, with member `m` in it.
  Ucd9012ControllerDir* copy() const {
    auto const a = link.demuxB()->reactor(dirSa->entityId());
    return a ? dynamic_cast<Ucd9012ControllerDir*>(a->kivNotifierEntity()) : nullptr;
  }
  Ucd9012Controller& copyCtl() const { return *copy()->powerController("m"); }
  bool inStep() const { return copy() && describe(*copy()) == describe(*dir); }

  // Declared first, so it is built before the entities and adapters that write to it and destroyed
  // after this object has let go of them.
  Link link;
  Ptr<I2cDevice> dev = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  Ptr<Ucd9012ControllerDir> dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  Ptr<Ucd9012Controller> ctl;
  Ptr<Kiv::Entity::KivNboAttrLogSa> dirSa;
};

// Whose adapter writes a change: the member's, its rail 1's or the directory's.
enum class Side { controller, rail, directory };

// Side::rail means rail 1 alone, so a change listed under that side has to be made on rail 1, or
// the flags and counters read here would be another adapter's.
Kiv::Entity::KivNboAttrLogSa& adapterOf(Shelf const& s, Side side) {
  switch (side) {
    case Side::controller:
      return s.ctlAdapter();
    case Side::rail:
      return s.railAdapter();
    default:
      return s.dirAdapter();
  }
}

Ptr<Kiv::KivAttr const> attrOf(Side side, char const* name) {
  // The controller's attributes are looked up on the base's descriptor, not on that of the kind
  // `m` has, since the base declares the attributes these tests name.
  Kiv::KivType const* t = Ucd9012ControllerDir::_fwkType();
  if (side == Side::controller) t = Ucd9012ControllerBase::_fwkType();
  if (side == Side::rail) t = VoltageRail::_fwkType();
  return t->scope()->attr(name);
}

// The read-only error an adapter raises for attribute `name`.
std::string readOnlyError(Shelf const& s, Side side, char const* name) {
  // The adapter itself is asked to raise the error, so the tests compare two texts from the same
  // source and do not break when the wording changes.
  return errorOf<Kiv::ReadOnlyException>(
      [&] { adapterOf(s, side).doThrowReadOnly(attrOf(side, name)); });
}

// One change the adapters stream, made through the model, and the
// adapter's own writer of its record.
struct Change {
  char const* attr; // what a read-only error names
  AttributeId id;   // what the failed notification reports
  Side side;
  // `change` goes through a model setter and reaches the adapter as a notification, while `write`
  // calls the adapter directly. Having both lets a test show that the two ways are refused or held
  // back alike. `write` is run after `change`, because some writers look up what the change has
  // just put into the model.
  std::function<void(Shelf&)> change;
  std::function<void(Shelf&)> write;
  // The change waits in the adapter's flow-out state.
  std::function<bool(Shelf&)> marked;
  // Under flow control a `location` piece goes whenever there is room.
  bool text = false;
};

std::vector<Change> const& changes() {
  // Builds the `marked` check for a single-valued attribute. flowOut() is null when nothing waits,
  // hence the test before isDirty. Any side but the rail reads the controller's adapter, so the
  // directory's entries below bring checks of their own.
  auto const dirty = [](Side side, AttributeId id) {
    return [side, id](Shelf& s) {
      if (side == Side::rail) {
        auto const fo = s.railAdapter().flowOut();
        return fo && fo->isDirty(id);
      }
      auto const fo = s.ctlAdapter().flowOut();
      return fo && fo->isDirty(id);
    };
  };
  // Built once and shared by the tests: the entries hold no Shelf but are handed one, and they
  // count on its initial state. Cause 30, rail 9 and member `n` are new there, while cause 4, rail
  // 2 and member `u` exist and can be removed.
  static std::vector<Change> const all = {
      {"pollingEnabled", Ucd9012ControllerBase::pollingEnabledId, Side::controller,
       [](Shelf& s) { s.ctl->pollingEnabledIs(false); },
       [](Shelf& s) { s.ctlAdapter().onPollingEnabled(); },
       dirty(Side::controller, Ucd9012ControllerBase::pollingEnabledId)},
      {"location", Ucd9012ControllerBase::locationId, Side::controller,
       [](Shelf& s) { s.ctl->locationIs("rack 9"); },
       [](Shelf& s) { s.ctlAdapter().kivHandleLocationSerialize(); },
       dirty(Side::controller, Ucd9012ControllerBase::locationId), true},
      {"kernelPanicEeprom", Ucd9012ControllerBase::kernelPanicEepromId, Side::controller,
       [](Shelf& s) { s.ctl->kernelPanicEepromIs(s.dev); },
       [](Shelf& s) { s.ctlAdapter().onKernelPanicEeprom(); },
       dirty(Side::controller, Ucd9012ControllerBase::kernelPanicEepromId)},
      {"cause", Ucd9012ControllerBase::causeId, Side::controller,
       [](Shelf& s) { s.ctl->causeIs(30, Cause(reboot, mon, 2)); },
       [](Shelf& s) {
         // The writer gets the same key and value as the change, with false for an entry that
         // stays. The removal of cause 4 below passes true instead, with a default Cause as the
         // value.
         s.ctlAdapter().kivHandleCauseSerializeSing(30, Cause(reboot, mon, 2), false);
       },
       [](Shelf& s) {
         // A collection is marked by key, not as a whole, so the check looks for the key that
         // changed: for this entry 30, for the removal 4.
         auto const fo = s.ctlAdapter().flowOut();
         return fo && fo->kivIsCauseDirty().find(30);
       }},
      {"cause", Ucd9012ControllerBase::causeId, Side::controller,
       [](Shelf& s) { s.ctl->causeDel(4); },
       [](Shelf& s) { s.ctlAdapter().kivHandleCauseSerializeSing(4, Cause(), true); },
       [](Shelf& s) {
         auto const fo = s.ctlAdapter().flowOut();
         return fo && fo->kivIsCauseDirty().find(4);
       }},
      {"rail", Ucd9012ControllerBase::railId, Side::controller, [](Shelf& s) { s.ctl->railIs(9); },
       [](Shelf& s) { s.ctlAdapter().kivHandleRailSerializeSing(9, s.ctl->rail(9)); },
       [](Shelf& s) {
         auto const fo = s.ctlAdapter().flowOut();
         return fo && fo->kivIsRailDirty().find(9);
       }},
      {"rail", Ucd9012ControllerBase::railId, Side::controller, [](Shelf& s) { s.ctl->railDel(2); },
       [](Shelf& s) { s.ctlAdapter().kivHandleRailSerializeSing(2, nullptr); },
       [](Shelf& s) {
         auto const fo = s.ctlAdapter().flowOut();
         return fo && fo->kivIsRailDirty().find(2);
       }},
      {"overrideVoutOvLimit", VoltageRail::overrideVoutOvLimitId, Side::rail,
       [](Shelf& s) { s.ctl->rail(1)->overrideVoutOvLimitIs(Units::Volts(5.5)); },
       [](Shelf& s) { s.railAdapter().onOverrideVoutOvLimit(); },
       dirty(Side::rail, VoltageRail::overrideVoutOvLimitId)},
      {"powerController", Ucd9012ControllerDir::powerControllerId, Side::directory,
       [](Shelf& s) { s.dir->powerControllerIs("n", SmbusDeviceId(0x13)); },
       [](Shelf& s) {
         // Looks the member up at the time of the call, so it has to run after the change that
         // made `n`. The removal of `u` below passes a null member instead, which is how these
         // writers are told that a name is gone.
         s.dirAdapter().kivHandlePowerControllerSerializeSing("n", s.dir->powerController("n"));
       },
       [](Shelf& s) {
         auto const fo = s.dirAdapter().flowOut();
         return fo && fo->kivIsPowerControllerDirty().find("n");
       }},
      {"ucd9032PowerController", Ucd9012ControllerDir::ucd9032PowerControllerId, Side::directory,
       [](Shelf& s) { s.dir->ucd9032PowerControllerDel("u"); },
       [](Shelf& s) { s.dirAdapter().kivHandleUcd9032PowerControllerSerializeSing("u", nullptr); },
       [](Shelf& s) {
         auto const fo = s.dirAdapter().flowOut();
         return fo && fo->kivIsUcd9032PowerControllerDirty().find("u");
       }},
  };
  return all;
}

std::string nameOf(Change const& c) { return std::string(c.attr) + " " + std::to_string(c.id); }

// One collection's dump, run by hand.
struct Dump {
  char const* attr;
  Side side;
  // Gives back the collection writer's own result, which is also true when a flag keeps the
  // adapter from streaming and nothing was written.
  std::function<bool(Shelf&)> run;
};

std::vector<Dump> const& dumps() {
  // Five collections belong to the controller's adapter and three to the directory's. A rail has
  // no entry, as its side holds no collection that these tests dump.
  static std::vector<Dump> const all = {
      {"rail", Side::controller,
       [](Shelf& s) { return s.ctlAdapter().kivHandleRailSerializeColl(); }},
      {"externalVoltageRail", Side::controller,
       [](Shelf& s) { return s.ctlAdapter().kivHandleExternalVoltageRailSerializeColl(); }},
      {"cause", Side::controller,
       [](Shelf& s) { return s.ctlAdapter().kivHandleCauseSerializeColl(); }},
      {"psocCause", Side::controller,
       [](Shelf& s) { return s.ctlAdapter().kivHandlePsocCauseSerializeColl(); }},
      {"pageFaultCause", Side::controller,
       [](Shelf& s) { return s.ctlAdapter().kivHandlePageFaultCauseSerializeColl(); }},
      {"powerController", Side::directory,
       [](Shelf& s) { return s.dirAdapter().kivHandlePowerControllerSerializeColl(); }},
      {"ucd9032PowerController", Side::directory,
       [](Shelf& s) { return s.dirAdapter().kivHandleUcd9032PowerControllerSerializeColl(); }},
      {"psocPowerController", Side::directory,
       [](Shelf& s) { return s.dirAdapter().kivHandlePsocPowerControllerSerializeColl(); }},
  };
  return all;
}

// ---- a copy whose log may not be written

TEST(ReadOnlyOutTest, AChangeIsRefusedNamingItsAttributeUntilWriteAccessIsGranted) {
  for (Change const& c : changes()) {
    SCOPED_TRACE(nameOf(c));
    // Each entry gets a fresh Shelf, because it leaves a changed model behind and an adapter whose
    // flags and exception count have moved.
    Shelf s;
    auto& sa = adapterOf(s, c.side);
    sa.kivFlagIs(SA::kReadOnlyOut, true);
    U32 const told = sa.kivNotificationExceptions();

    // The error, named by the attribute's own descriptor, reaches whoever
    // made the change, and the adapter counts it.
    std::string const expected = readOnlyError(s, c.side, c.attr);
    EXPECT_THAT(expected, HasSubstr(c.attr));
    EXPECT_EQ(errorOf<Kiv::ReadOnlyException>([&] { c.change(s); }), expected);
    EXPECT_EQ(sa.kivNotificationExceptions(), told + 1);
    EXPECT_EQ(sa.kivLastNotificationException(), c.id);
    // The writer raises it too.
    EXPECT_EQ(errorOf<Kiv::ReadOnlyException>([&] { c.write(s); }), expected);
    // A refusal leaves nothing that could go out later: no record on the wire and no mark in the
    // flow-out state. The applying flag has to be clear too, although the call was left by an
    // exception.
    EXPECT_FALSE(s.link.b.in->hasMessage());
    EXPECT_FALSE(c.marked(s));
    EXPECT_FALSE(sa.kivFlag(SA::kApplying));

    // Once the copy may be made writable, the change goes after all.
    sa.kivWriteAccessIs(true);
    // The change is not made a second time: writing what the model holds by now has to be enough
    // to bring the copy into step.
    EXPECT_NO_THROW(c.write(s));
    // Looked at after the write, by when the flag has to be gone, whichever of the grant and the
    // write cleared it.
    EXPECT_FALSE(sa.kivFlag(SA::kReadOnlyOut));
    s.link.settle();
    EXPECT_TRUE(s.inStep());
  }
}

TEST(ReadOnlyOutTest, ADumpIsRefusedBeforeItsOpeningMarker) {
  for (Dump const& d : dumps()) {
    SCOPED_TRACE(d.attr);
    Shelf s;
    auto& sa = adapterOf(s, d.side);
    // Changes the copy misses, which only a resend of the whole mends.
    sa.kivFlagIs(SA::kSilenced, true);
    // With the controller's adapter silenced the copy misses the removal of cause 4 and rail 2,
    // while that of `s` still goes through the directory's; with the directory's silenced it is
    // the other way round. Either way the copy is out of step, whichever side the dump belongs to.
    s.ctl->causeDel(4);
    s.ctl->railDel(2);
    s.dir->psocPowerControllerDel("s");
    sa.kivFlagIs(SA::kSilenced, false);
    s.link.settle();
    EXPECT_FALSE(s.inStep());
    // Start id 0 asks for everything again. The dump under test resends a single collection, so
    // the last settle() relies on this state to send the rest of what the copy missed.
    s.link.demuxA()->createFlowOut(Ptr<SA>(&sa), kConnection, false, 0);
    // What has arrived so far is dropped without reaching the copy, so that the hasMessage checks
    // below speak for the dump alone.
    logtest::drain(*s.link.b.in);

    sa.kivFlagIs(SA::kReadOnlyOut, true);
    EXPECT_EQ(errorOf<Kiv::ReadOnlyException>([&] { d.run(s); }), readOnlyError(s, d.side, d.attr));
    EXPECT_FALSE(s.link.b.in->hasMessage());

    sa.kivWriteAccessIs(true);
    EXPECT_NO_THROW(d.run(s));
    EXPECT_TRUE(s.link.b.in->hasMessage());
    s.link.settle();
    EXPECT_TRUE(s.inStep());
  }
}

// ---- flags that hold records back

TEST(FlowControlTest, NeitherNotStreamingBitLetsAnythingOutOrMarksIt) {
  // Either bit has to stop the stream alone, so both are tried against every listed change and
  // dump, each time on a fresh Shelf.
  for (Bits const bit : {Bits{0x20}, Bits{0x100}}) {
    for (Change const& c : changes()) {
      SCOPED_TRACE(nameOf(c) + " with " + std::to_string(bit));
      Shelf s;
      auto& sa = adapterOf(s, c.side);
      sa.kivFlagIs(bit, true);
      c.change(s);
      c.write(s);
      EXPECT_FALSE(s.link.b.in->hasMessage());
      // Held back here means dropped, not deferred: with no dirty mark left, no later flow-out
      // pass would send the change. Nor is it an error, unlike a read-only output, so the
      // exception count stays at 0.
      EXPECT_FALSE(sa.flowOut() && sa.flowOut()->hasDirtyAttributes());
      EXPECT_EQ(sa.kivNotificationExceptions(), 0u);
    }
    for (Dump const& d : dumps()) {
      SCOPED_TRACE(std::string(d.attr) + " dump with " + std::to_string(bit));
      Shelf s;
      auto& sa = adapterOf(s, d.side);
      s.link.demuxA()->createFlowOut(Ptr<SA>(&sa), kConnection, false, 0);
      logtest::drain(*s.link.b.in);
      sa.kivFlagIs(bit, true);
      // True although nothing went out: the caller is told that this collection needs no further
      // pass.
      EXPECT_TRUE(d.run(s));
      EXPECT_FALSE(s.link.b.in->hasMessage());
    }
    // `location` is a text and so not among the dumps, but its writer has to report the same:
    // nothing left to send.
    Shelf s;
    s.ctlAdapter().kivFlagIs(bit, true);
    EXPECT_TRUE(s.ctlAdapter().kivHandleLocationSerialize());
  }
}

TEST(FlowControlTest, DeferAlwaysHoldsBackAChangeTheOutputHasRoomFor) {
  for (Change const& c : changes()) {
    SCOPED_TRACE(nameOf(c));
    Shelf s(SA::kFlowControlled);
    auto& sa = adapterOf(s, c.side);
    ASSERT_FALSE(sa.flowOut()); // a flow-controlled adapter keeps none once it sent all
    sa.kivFlagIs(SA::kDeferAlways, true);
    // Shows that there was room for a whole message, so what the change meets below is the flag's
    // doing and not a full output's.
    ASSERT_TRUE(s.link.a.out->hasSufficientBuffer());
    c.change(s);
    if (c.text) {
      // `location` goes by the room for a piece alone.
      EXPECT_TRUE(s.link.b.in->hasMessage());
      EXPECT_FALSE(sa.flowOut());
    } else {
      EXPECT_FALSE(s.link.b.in->hasMessage());
      // The deferred change made this state itself. Its start id says that no full resend is under
      // way, its attribute id names what waits, and the mark is what the next pass goes by.
      auto const fo = sa.flowOut();
      ASSERT_TRUE(fo);
      EXPECT_EQ(fo->startAttributeId(), kDeferredStart);
      EXPECT_EQ(fo->attrId(), c.id);
      EXPECT_TRUE(c.marked(s));
      EXPECT_FALSE(s.inStep());
    }
    // The flow-out pass flushes: it writes whatever defer-always says.
    s.link.settle();
    EXPECT_TRUE(s.inStep());
    // The pass went past the flag without clearing it, so the next change would be held back
    // again.
    EXPECT_TRUE(sa.kivFlag(SA::kDeferAlways));
  }
}

TEST(FlowControlTest, UnderFlowControlLocationSendsOnePieceOnlyWithRoomForAPiece) {
  struct Case {
    char const* what;
    std::size_t size;
    U32 free;
    Bits flags;
    bool piece; // a piece goes now
    bool whole; // and it is all of the text
  };
  Case const cases[] = {
      {"long, room for a piece", 40000, SA::kTextPieceFreeSpace, 0, true, false},
      {"long, a byte short", 40000, SA::kTextPieceFreeSpace - 1, 0, false, false},
      {"short, room for a piece", 100, SA::kTextPieceFreeSpace, 0, true, true},
      {"short, a byte short", 100, SA::kTextPieceFreeSpace - 1, 0, false, false},
      {"short, defer-always", 100, SA::kTextPieceFreeSpace, SA::kDeferAlways, true, true},
      {"empty, room for a piece", 0, SA::kTextPieceFreeSpace, 0, true, true},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    Shelf s(SA::kFlowControlled);
    BaseSa& sa = s.ctlAdapter();
    ASSERT_FALSE(sa.flowOut());
    if (k.flags) sa.kivFlagIs(k.flags, true);
    std::string const text(k.size, 'z');
    // Silenced, the adapter lets the new text into the model without sending it, which leaves the
    // direct call below as the first attempt, made with exactly the room the case asks for.
    sa.kivFlagIs(SA::kSilenced, true);
    s.ctl->locationIs(Kiv::String8(text));
    sa.kivFlagIs(SA::kSilenced, false);
    // The filler leaves exactly k.free bytes, so the cases meet the limit from both sides:
    // kTextPieceFreeSpace lets a piece go, one byte less does not, even for a text of 100
    // characters that would fit easily.
    logtest::fillTo(*s.link.a.out, k.free);

    // True means that the text went to its end. With room for a piece that holds for 100
    // characters and for an empty text, while 40000 need further pieces and give false.
    EXPECT_EQ(sa.kivHandleLocationSerialize(), k.whole);
    auto const fo = sa.flowOut();
    // State is kept exactly when something is left to send, whether a first piece went or none
    // did. The dirty mark on `location` is what makes the flow-out pass pick it up.
    ASSERT_EQ(bool(fo), !k.whole);
    if (fo) {
      EXPECT_EQ(fo->attrId(), Ucd9012ControllerBase::locationId);
      EXPECT_TRUE(fo->isDirty(Ucd9012ControllerBase::locationId));
    }
    s.link.demuxB()->handleInput(); // the filler, and what went
    auto const copySa = s.copyCtl().kivNboAttrLogSa(s.link.b.out);
    // The copy takes on the new value when the last piece is in; a part that has arrived does not
    // show in location().
    EXPECT_EQ(s.copyCtl().location().view() == text, k.whole);
    // Only a text begun and not finished leaves the copy in the middle of it: 40000 characters
    // with room for a piece. In the short cases the single piece ends the text, and without room
    // nothing has begun.
    EXPECT_EQ(copySa->handlingFlowInFor(Ucd9012ControllerBase::locationId), k.piece && !k.whole);
    // The rest, or the whole text, goes from the flow-out pass.
    s.link.settle();
    EXPECT_EQ(s.copyCtl().location().view(), text);
  }
}

// ---- the descriptors' hooks for a child put under a streamed attribute

TEST(ChildHookTest, TheControllerBasesHookAnnouncesARailAndHandsOtherAttributesToItsBase) {
  struct Case {
    char const* what;
    Kiv::KivType const* descriptor;
    Side scope; // whose attribute is named
    char const* attr;
    std::function<Ptr<Kiv::Entity>(Shelf&)> child;
    bool adapter;   // the rail's adapter is found or made
    bool announced; // an insert record goes
    bool counted;   // the descriptor counts an access and hands the call to its base
  };
  // Makes a rail that names the controller as its parent but was not put in through railIs, so it
  // is not in the collection and has not been announced. The ids 40 to 42 keep clear of the
  // Shelf's rails 1 and 2.
  auto const loose = [](U8 id) {
    return [id](Shelf& s) {
      auto r = Kiv::make<VoltageRail>(Kiv::Name(std::to_string(id)), id);
      r->parentIs(s.ctl.ptr());
      return Ptr<Kiv::Entity>(r);
    };
  };
  Case const cases[] = {
      {"a rail, by the controller base's descriptor", Ucd9012ControllerBase::_fwkType(),
       Side::controller, "rail", loose(40), true, true, false},
      // A kind's descriptor keeps the framework's hook, which makes nothing.
      {"a rail, by a kind's descriptor", Ucd9012Controller::_fwkType(), Side::controller, "rail",
       loose(41), false, false, false},
      {"a rail announced already", Ucd9012ControllerBase::_fwkType(), Side::controller, "rail",
       [](Shelf& s) { return Ptr<Kiv::Entity>(s.ctl->rail(1)); }, true, false, false},
      {"a rail under another attribute", Ucd9012ControllerBase::_fwkType(), Side::controller,
       "cause", loose(42), false, false, true},
      {"a controller under a directory's other attribute", Ucd9012ControllerDir::_fwkType(),
       Side::controller, "rail",
       [](Shelf& s) {
         // The directory is this child's parent, but the attribute named with it is the controller
         // base's `rail`, which is none of the directory's own, so its hook is expected to hand
         // the call to its base.
         auto c = Kiv::make<Ucd9012Controller>(Kiv::Name("x"), SmbusDeviceId(0x40));
         c->parentIs(s.dir.ptr());
         return Ptr<Kiv::Entity>(c);
       },
       false, false, true},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    Shelf s;
    BaseSa& owner = s.ctlAdapter();
    // Bits of no meaning to the log: the hook hands on all but 0x400.
    owner.kivFlagIs(0x400 | 0x1000, true);
    Ptr<Kiv::Entity> const child = k.child(s);
    // Tells a child made for this case from the Shelf's own rail 1, which has to keep its parent
    // when the case ends.
    bool const loose = child.ptr() != s.ctl->rail(1).ptr();
    // The count belongs to the descriptor, which the cases and other tests share, so the
    // difference is compared and not the total.
    U32 const accesses = k.descriptor->accessCount();

    k.descriptor->childAttrLogIs(attrOf(k.scope, k.attr), child, s.link.a.out);
    // Only what the hook does not handle itself counts an access there.
    EXPECT_EQ(k.descriptor->accessCount(), accesses + (k.counted ? 1 : 0));
    auto const adapter = child->kivNboAttrLogSa(s.link.a.out);
    EXPECT_EQ(bool(adapter), k.adapter);
    if (adapter) {
      ASSERT_TRUE(dynamic_cast<RailSa*>(adapter.ptr()));
      Bits const mask = SA::notificationBitMask();
      // The rail's adapter carries its owner's flags within the notification mask, less 0x400.
      // Bits outside the mask are not compared. The check holds for an adapter the hook made and
      // for the one rail 1 already had.
      EXPECT_EQ(adapter->flags() & mask, mask & ~Bits{0x400} & owner.flags());
    }
    ASSERT_EQ(s.link.b.in->hasMessage(), k.announced);
    if (k.announced) {
      // The record is read straight from the input, without side b's demultiplexer, so its raw
      // layout is checked: a variable-size insert under the owner's id, holding the rail's id and
      // then the entity id of its adapter.
      MsgHeader const h = s.link.b.in->nextHeader();
      EXPECT_EQ(h.entityId, owner.entityId());
      EXPECT_EQ(h.attributeId, Ucd9012ControllerBase::railId);
      EXPECT_EQ(h.variableSize, 1);
      EXPECT_EQ(h.fixedSize, 0u);
      EXPECT_EQ(h.insertMark, MsgHeader::kInsertMark);
      EXPECT_EQ(s.link.b.in->nextU8(), dynamic_cast<VoltageRail&>(*child).id());
      EXPECT_EQ(s.link.b.in->nextEntityId(), adapter->entityId());
      // One record is all there is: the hook announces the rail but does not send the rail's own
      // attributes along.
      EXPECT_FALSE(s.link.b.in->hasMessage());
    }
    // The parent of a loose child was set by hand, so it is cleared by hand before the Shelf and
    // its entities go.
    if (loose) child->parentIs(nullptr);
  }
}

// ---- a directory's record read from another input: consumed, and answered

TEST(DirectoryFromInputTest, ARecordReadFromAnotherInputIsAnsweredWithTheDirectorysOwnState) {
  struct Case {
    char const* what;
    // The sign tells the two kinds of record apart: the attribute's id inserts a member, its
    // negative removes one. The answer follows the same rule.
    AttributeId id;
    char const* name;
    AttributeId answer; // the record sent back; 0: none
  };
  using Dir = Ucd9012ControllerDir;
  // The answer tells the peer how things stand in the directory. A name it does not hold is
  // answered with a removal, even if the record was an insert; a member it holds but never
  // announced is answered with an insert; and the removal of `s`, announced before, gets no
  // answer.
  Case const cases[] = {
      {"removal of an absent name", -Dir::powerControllerId, "gone", -Dir::powerControllerId},
      {"removal of a member never announced", -Dir::ucd9032PowerControllerId, "quiet",
       Dir::ucd9032PowerControllerId},
      {"removal of an announced member", -Dir::psocPowerControllerId, "s", 0},
      {"insert of an absent name", Dir::powerControllerId, "ghost", -Dir::powerControllerId},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    Shelf s;
    // Added while the adapter is silenced, `quiet` is in the directory but no record has told the
    // copy about it.
    s.dirSa->kivFlagIs(SA::kSilenced, true);
    s.dir->ucd9032PowerControllerIs("quiet", SmbusDeviceId(0x22));
    s.dirSa->kivFlagIs(SA::kSilenced, false);
    std::string const before = describe(*s.dir);
    U32 const version = s.dir->version();

    // A second connection in memory, so that the record comes in on an input that is not the one
    // the directory's adapter is served by.
    auto side = Kiv::NboAttrLog::memoryConnection("x", "y");
    logtest::record(*side.first.out, s.dirSa->entityId(), k.id, 0, [&](Out& o) {
      o.putString(k.name);
      if (k.id > 0) o.putU8(0x50), o.putU64(s.dirSa->entityId() + 2);
    });
    auto const& in = side.second.in;
    // The header has to be taken off first: the handler expects the input to stand at the value,
    // and remaining() is then the value's size.
    in->nextHeader();
    s.dirSa->handleAttrDeserialization(k.id, 0, in->remaining(), in);
    // An insert's name and device id are read; its entity id is not.
    EXPECT_EQ(in->remaining(), k.id > 0 ? 8u : 0u);
    // A record from elsewhere is read but not obeyed: neither the members nor the version of the
    // directory may move.
    EXPECT_EQ(describe(*s.dir), before);
    EXPECT_EQ(s.dir->version(), version);
    EXPECT_FALSE(s.dirSa->kivFlag(SA::kApplying));

    auto& back = *s.link.b.in;
    ASSERT_EQ(back.hasMessage(), k.answer != 0);
    if (!k.answer) continue;
    MsgHeader const h = back.nextHeader();
    EXPECT_EQ(h.entityId, s.dirSa->entityId());
    EXPECT_EQ(h.attributeId, k.answer);
    EXPECT_EQ(h.insertMark, k.answer > 0 ? MsgHeader::kInsertMark : 0u);
    EXPECT_EQ(back.nextString(), Kiv::String8(k.name));
    if (k.answer > 0) {
      // The device id is the one `quiet` was made with, so the answer comes from the directory's
      // own member; the removal that asked for it carried no more than a name.
      EXPECT_EQ(back.nextU8(), 0x22);
      auto const member = s.dir->ucd9032PowerController(k.name);
      // The member has an adapter on the directory's output by now, and the insert names its id,
      // under which the peer is to know the member's later records.
      EXPECT_EQ(back.nextEntityId(), member->kivNboAttrLogSa(s.link.a.out)->entityId());
    }
    EXPECT_FALSE(back.hasMessage());
  }
}

// ---- the rail's flow-out pass

TEST(RailFlowOutTest, APassSendsTheDirtyLimitsInOrderAndSaysWhereToResume) {
  // The room left on the output: plenty, a message's worth (one record and
  // no more), or less than a message.
  enum Room { plenty, one, none };
  struct Case {
    char const* what;
    AttributeId from;
    // Bit 0 stands for 387, bit 1 for 388 and bit 2 for 389, so 0x6 marks the last two limits.
    U32 dirty; // KivDirtyBitSet1
    Room room;
    // 0 when the pass got to the end, else the attribute that the next pass has to start from.
    AttributeId resume;
    std::vector<AttributeId> sent;
    // The bits still set afterwards: a limit that was sent loses its bit, one not reached or lying
    // before `from` keeps it.
    U32 left;
    bool abort = false; // a pending abort goes first
  };
  // With 0x3 and room for one record, 387 goes, 0x2 stays and the pass resumes at 388. Room is
  // looked at before the dirty bit: from 387 with 0x2, limit 388 goes and the pass stops at 389
  // though that one is clean. After 389 no limit is left to need room, so sending it with the last
  // room still gives 0.
  Case const cases[] = {
      {"from the start, one limit", 0, 0x2, plenty, 0, {388}, 0, true},
      {"from the start, all three", 0, 0x7, plenty, 0, {387, 388, 389}, 0},
      {"room for one record", 0, 0x3, one, 388, {387}, 0x2},
      {"room for one record from 388", 388, 0x6, one, 389, {388}, 0x4},
      {"room for the last limit only", 389, 0x4, one, 0, {389}, 0},
      {"a clean limit is passed over", 387, 0x2, one, 389, {388}, 0},
      {"no room after the sensor's attributes", 300, 0x1, none, 387, {}, 0x1},
      // The sensor's pass stops before its own first attribute.
      {"no room from the start", 0, 0x1, none, Sensor::VoltageSensor::descriptionId, {}, 0x1},
      {"from the last limit", 389, 0x3, plenty, 0, {}, 0x3, true},
      {"past the limits", 390, 0x7, plenty, 0, {}, 0x7, true},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    Shelf s;
    RailSa& sa = s.railAdapter();
    auto const rail = s.ctl->rail(1);
    // Silenced, the setters change the values without sending or marking them, so the dirty bits
    // the case sets by hand are the only reason for a limit to go.
    sa.kivFlagIs(SA::kSilenced, true);
    rail->overrideVoutUvLimitIs(Units::Volts(1.25));
    rail->overrideVoutOvLimitIs(Units::Volts(13.5));
    rail->overridePowerGoodOffIs(Units::Volts(0.75));
    sa.kivFlagIs(SA::kSilenced, false);
    // A state that marks nothing, as a deferred change makes one.
    s.link.demuxA()->createFlowOut(Ptr<SA>(&sa), kConnection, false, kDeferredStart);
    auto const fo = sa.flowOut();
    ASSERT_TRUE(fo);
    ASSERT_FALSE(fo->hasDirtyAttributes());
    fo->kivDirtyBitSet1() = k.dirty;
    if (k.abort) fo->pendingAbortIs(VoltageRail::overrideVoutOvLimitId);
    // Leaves exactly the largest message's size free, or one byte less. A limit's record is
    // smaller than that, so in the first case one goes, and the bytes it takes bring the room
    // below what the next one needs.
    if (k.room != plenty)
      logtest::fillTo(*s.link.a.out, s.link.a.out->maxMessageSize() - (k.room == none ? 1 : 0));

    EXPECT_EQ(sa.handleAttrFlowOut(k.from), k.resume);
    EXPECT_EQ(fo->kivDirtyBitSet1(), k.left);
    EXPECT_EQ(fo->pendingAborts(), 0u);
    EXPECT_FALSE(sa.kivFlag(SA::kFlushing));

    // First the abort, then each limit with its value now.
    auto& in = *s.link.b.in;
    std::vector<AttributeId> sent;
    bool aborted = false;
    while (in.hasMessage()) {
      MsgHeader const h = in.nextHeader();
      // Passes over the filler's records, which carry another entity id, and anything else that is
      // not this rail's.
      if (h.entityId != sa.entityId()) continue;
      if (h.attributeId == SA::kTransactionAttrId) {
        // An abort that came after a limit would find `sent` filled and fail here, which is how
        // the order is checked.
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(in.nextint(), VoltageRail::overrideVoutOvLimitId);
        EXPECT_EQ(in.nextU32(), SA::transactionAbort);
        aborted = true;
        continue;
      }
      sent.push_back(h.attributeId);
      double const v = in.nextdouble();
      // The values are the ones set above, 1.25 for 387, 13.5 for 388 and 0.75 for 389, so a bit
      // tied to the wrong limit would show as a wrong number.
      EXPECT_EQ(v, h.attributeId == 387 ? 1.25 : h.attributeId == 388 ? 13.5 : 0.75);
    }
    EXPECT_EQ(aborted, k.abort);
    EXPECT_EQ(sent, k.sent);
  }
}

// ---- write-updates a rail's owner refuses

TEST(RailWriteUpdateTest, AnOwnerApplyingOneOrReadOnlyRefusesAWriteUpdate) {
  using Rail = VoltageRail;
  struct Case {
    char const* what;
    Bits flags;
    AttributeId letThrough; // readOnlyRemoteOk for it; 0: none
    bool writeAccess;
    AttributeId id;
    bool refused;
  };
  // Permission by attribute covers that attribute alone: granted for overridePowerGoodOff, it lets
  // that one through and still refuses overrideVoutOvLimit. Write access, in the last case, opens
  // a read-only owner without naming an attribute.
  Case const cases[] = {
      {"while another is applied", SA::kApplying, 0, false, Rail::overrideVoutUvLimitId, true},
      {"to a read-only owner", SA::kReadOnlyIn, 0, false, Rail::overrideVoutOvLimitId, true},
      {"a sensor attribute to a read-only owner", SA::kReadOnlyIn, 0, false,
       Sensor::VoltageSensor::expectedVoltageId, true},
      {"let through for its attribute", SA::kReadOnlyIn, Rail::overridePowerGoodOffId, false,
       Rail::overridePowerGoodOffId, false},
      {"let through for another attribute", SA::kReadOnlyIn, Rail::overridePowerGoodOffId, false,
       Rail::overrideVoutOvLimitId, true},
      {"to a read-only owner made writable", SA::kReadOnlyIn, 0, true, Rail::overrideVoutUvLimitId,
       false},
  };
  // This switch and the one in `change` have to list the same ids, with the sensor's expected
  // voltage as the default of both; otherwise a case would set one attribute and check another.
  auto const value = [](VoltageRail& r, AttributeId id) {
    switch (id) {
      case Rail::overrideVoutUvLimitId:
        return r.overrideVoutUvLimit().value();
      case Rail::overrideVoutOvLimitId:
        return r.overrideVoutOvLimit().value();
      case Rail::overridePowerGoodOffId:
        return r.overridePowerGoodOff().value();
      default:
        return r.expectedVoltage().value();
    }
  };
  auto const change = [](VoltageRail& r, AttributeId id) {
    // Unlike the 1.5 that rail 1 starts with as its lower limit, so finding 7.25 on the owner
    // shows that the write-update was applied.
    Units::Volts const v(7.25);
    switch (id) {
      case Rail::overrideVoutUvLimitId:
        return r.overrideVoutUvLimitIs(v);
      case Rail::overrideVoutOvLimitId:
        return r.overrideVoutOvLimitIs(v);
      case Rail::overridePowerGoodOffId:
        return r.overridePowerGoodOffIs(v);
      default:
        return r.expectedVoltageIs(v);
    }
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    Shelf s;
    RailSa& sa = s.railAdapter();
    auto const rail = s.ctl->rail(1);
    sa.kivFlagIs(k.flags, true);
    if (k.letThrough) sa.readOnlyRemoteOkIs(k.letThrough, true);
    sa.kivWriteAccessIs(k.writeAccess);
    double const before = value(*rail, k.id);

    // Changing the copy sends the new value back towards the owner as a write-update. Nothing
    // happens to the owner until side a reads its input, which is where a refusal surfaces as an
    // exception.
    change(*s.copyCtl().rail(1), k.id);
    std::string const error =
        errorOf<Kiv::InternalException>([&] { s.link.demuxA()->handleInput(); });
    if (!k.refused) {
      EXPECT_EQ(error, "<none>");
      EXPECT_EQ(value(*rail, k.id), 7.25);
      // Applying the update changes the owner, which would normally be streamed to the copy; the
      // value came from there, so no record may go back.
      EXPECT_FALSE(s.link.b.in->hasMessage()); // not sent back
    } else {
      // Two different checks refuse: one finds the adapter busy with another update, the other
      // finds the owner read-only and names the rail and the peer, side b.
      EXPECT_EQ(error, k.flags == SA::kApplying
                           ? std::string("entity reactor is already active")
                           : "write-update from readonly proxy: " +
                                 std::string(rail->fullName().view()) + " peerName: b");
      EXPECT_EQ(value(*rail, k.id), before);
    }
    // The mark of a write-update in progress is that one's to clear.
    EXPECT_EQ(sa.kivFlag(SA::kApplying), k.flags == SA::kApplying);
  }
}

// ---- a sync mode handed to every adapter of an entity

// Notes the sync modes an adapter of class A is given, and whether it was
// silenced while it took each.
template <class A> struct SyncModeSpy : A {
  using A::A;
  void syncModeIs(SA::SyncMode mode) override {
    // Noted before the base class acts, so the flag is as the caller left it and not as the mode
    // change may leave it.
    given.emplace_back(mode, this->kivFlag(SA::kSilenced));
    A::syncModeIs(mode);
  }
  std::vector<std::pair<SA::SyncMode, bool>> given;
};

// Each of these three structs gives the typed test an adapter class to spy on and a make() for an
// entity with a given name. Another kind of entity needs a struct of this shape and a place in
// Entities.
struct ARail {
  using Adapter = RailSa;
  static Ptr<VoltageRail> make(char const* name) { return Kiv::make<VoltageRail>(name, 7); }
};
struct AController {
  using Adapter = Ucd9032Controller::KivNboAttrLogSa;
  static Ptr<Ucd9032Controller> make(char const* name) {
    return Kiv::make<Ucd9032Controller>(Kiv::Name(name), SmbusDeviceId(0x34));
  }
};
struct ADirectory {
  using Adapter = DirSa;
  static Ptr<Ucd9012ControllerDir> make(char const* name) {
    return ucd9012ControllerDirFactory(Kiv::Name(name));
  }
};

template <class K> class SyncModeTest : public testing::Test {};
using Entities = testing::Types<ARail, AController, ADirectory>;
TYPED_TEST_SUITE(SyncModeTest, Entities);

TYPED_TEST(SyncModeTest, AModeReachesEachAdapterOfTheEntityUnderAnIdThisProcessGaveOut) {
  using Spy = SyncModeSpy<typename TypeParam::Adapter>;
  for (bool const ours : {true, false}) {
    SCOPED_TRACE(ours ? "an id this process gave out" : "an even id");
    // A link for each adapter, since all three are registered under one id below and each
    // registration needs a demultiplexer of its own.
    Link one, two, three;
    auto const entity = TypeParam::make("e");
    auto const other = TypeParam::make("other");
    // The adapter that reads the record, another of the same entity on
    // another log, and one of another entity under the same id.
    auto const reader = Kiv::make<Spy>(0, entity, 0, one.a.out, nullptr);
    auto const twin = Kiv::make<Spy>(0, entity, 0, two.a.out, nullptr);
    auto const stranger = Kiv::make<Spy>(0, other, 0, three.a.out, nullptr);
    // Ids given out here are odd, so adding 1 gives an even one: 5 would become 6. The assertion
    // below keeps the test from passing by accident if that numbering changes.
    Kiv::EntityId const id = reader->entityId() + (ours ? 0 : 1);
    ASSERT_EQ(id & 1, ours ? 1u : 0u);
    for (auto const& [a, link] : std::initializer_list<std::pair<Ptr<Spy>, Link*>>{
             {reader, &one}, {twin, &two}, {stranger, &three}}) {
      a->hasNotificationActiveIs(true);
      a->doEntityIdIs(id, link->demuxA(), true);
    }

    // The record comes from side b of the first link, so of the three adapters the reader's input
    // alone carries it; the twin can learn of the mode only through the entity they share.
    logtest::record(*one.b.out, id, SA::kSyncModeAttrId, 4,
                    [](Out& o) { o.putU32(SA::syncModeResync); });
    // The record counts as handled in both runs, also when the id is even and no adapter takes the
    // mode.
    EXPECT_EQ(one.demuxA()->handleInput(), 1u);
    using Given = std::vector<std::pair<SA::SyncMode, bool>>;
    // Under an odd id the mode arrives once, with the adapter silenced as it takes it; under an
    // even id not even the reader is given it.
    Given const silenced = ours ? Given{{SA::syncModeResync, true}} : Given{};
    EXPECT_EQ(reader->given, silenced);
    EXPECT_EQ(twin->given, silenced);
    // The stranger has the same id but belongs to another entity, so a match by id alone would be
    // caught here.
    EXPECT_EQ(stranger->given, Given{});
    EXPECT_EQ(twin->syncMode(), ours ? SA::syncModeResync : SA::syncModeNone);
    // Silencing lasts no longer than the handing over: an adapter left silenced would let later
    // changes pass without sending them.
    for (auto const& a : {reader, twin, stranger})
      EXPECT_FALSE(a->kivFlag(SA::kSilenced));
  }
}

} // namespace
