// The model adapters' flow-out states: their marks from the start id, the
// dirty key sets and what is left to send.
#include "LogLink.h"

#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::U32;
using RailSa = VoltageRail::KivNboAttrLogSa;
using BaseSa = Ucd9012ControllerBase::KivNboAttrLogSa;
using DirSa = Ucd9012ControllerDir::KivNboAttrLogSa;

// An adapter of class A on its own entity, not on any log, for its states.
template <class A> struct Bench {
  // Picks the entity the adapter class needs: a rail for RailSa, a directory for DirSa, a plain
  // controller base otherwise. The null arguments leave the adapter on no log.
  Bench() {
    if constexpr (std::is_same_v<A, RailSa>)
      entity = Kiv::make<VoltageRail>("7", 7);
    else if constexpr (std::is_same_v<A, DirSa>)
      entity = ucd9012ControllerDirFactory("d");
    else
      entity = Kiv::make<Ucd9012ControllerBase>("c", SmbusDeviceId(1));
    sa = Kiv::make<A>(0, entity, 0, nullptr, nullptr);
  }
  // A new state of the adapter's own class, from flowOutIs.
  Ptr<typename A::FlowOut> state(AttributeId start) {
    // The cast gives null if flowOutIs yields another class. An ASSERT cannot be used in a
    // function that returns a value, so this only records the failure and callers test the pointer
    // themselves.
    auto fo = Kiv::dynamicPtrCast<typename A::FlowOut>(
        sa->flowOutIs(nullptr, Kiv::ConnectDesc(), false, start));
    EXPECT_TRUE(fo) << "flowOutIs made another class";
    return fo;
  }

  decltype(std::declval<A const&>().notifier()) entity;
  Ptr<A> sa;
};

struct StartCase {
  AttributeId start;
  // The expected mark word. A dirty bit is 1 while its attribute is still to be sent; a synced bit
  // is 1 once its collection is done.
  U32 marks;
  bool dirty; // hasDirtyAttributes()
};

// For the controller base, ids below the start count as sent. From 643 the bit 0x1 falls away
// (0x38f3 to 0x38f2), from 646 also 0x2 while the synced bits 0x4 and 0x8 appear (0x38fc), and
// from 656 only synced bits remain (0x070c), which leaves nothing to send. The negative starts
// give that same finished state.
TEST(FlowOutTest, TheStartIdMarksWhatIsStillToBeSent) {
  // Controller base: dirty 0x1 0x2 0x10-0x80 0x800-0x2000, synced 0x4 0x8
  // 0x100-0x400.
  std::vector<StartCase> const controller = {
      {0, 0x38f3, true},           {642, 0x38f3, true}, {643, 0x38f2, true},   {646, 0x38fc, true},
      {650, 0x380c, true},         {653, 0x3f0c, true}, {655, 0x270c, true},   {656, 0x070c, false},
      {0x7fffffff, 0x070c, false}, {-1, 0x070c, false}, {-642, 0x070c, false},
  };
  Bench<BaseSa> c;
  for (StartCase const& k : controller) {
    SCOPED_TRACE(k.start);
    auto fo = c.state(k.start);
    ASSERT_TRUE(fo);
    EXPECT_EQ(fo->kivDirtyBitSet3(), k.marks) << std::hex << fo->kivDirtyBitSet3();
    EXPECT_EQ(fo->hasDirtyAttributes(), k.dirty);
    EXPECT_EQ(fo->startAttributeId(), k.start);
  }

  // The rail has three scalars and no collections, so there are only dirty bits: start 388 drops
  // 0x1 and leaves 0x6, and 390 leaves 0.
  std::vector<StartCase> const rail = {
      {0, 0x7, true},    {387, 0x7, true},       {388, 0x6, true}, {389, 0x4, true},
      {390, 0x0, false}, {0x7fffffff, 0, false}, {-1, 0x0, false},
  };
  Bench<RailSa> r;
  for (StartCase const& k : rail) {
    SCOPED_TRACE(k.start);
    auto fo = r.state(k.start);
    ASSERT_TRUE(fo);
    EXPECT_EQ(fo->kivDirtyBitSet1(), k.marks);
    EXPECT_EQ(fo->hasDirtyAttributes(), k.dirty);
  }

  // The directory has only collections, so the word reads the other way round: 0x0 means that all
  // three are left to send, start 260 marks the first two as done (0x2 + 0x4 = 0x6), and 0xe means
  // finished.
  std::vector<StartCase> const directory = {
      {0, 0x0, true},    {258, 0x0, true},         {259, 0x2, true}, {260, 0x6, true},
      {261, 0xe, false}, {0x7fffffff, 0xe, false}, {-1, 0xe, false},
  };
  Bench<DirSa> d;
  for (StartCase const& k : directory) {
    SCOPED_TRACE(k.start);
    auto fo = d.state(k.start);
    ASSERT_TRUE(fo);
    EXPECT_EQ(fo->kivDirtyBitSet0(), k.marks);
    EXPECT_EQ(fo->hasDirtyAttributes(), k.dirty);
  }
}

// One named setter of a mark word and the bit it owns.
template <class F> struct SetterCase {
  char const* name;
  void (F::*setter)(bool) noexcept;
  U32 bit;
};

// Each setter sets and clears its own bit and leaves every other alone.
template <class F, class Word>
void eachSetterOwnsItsBit(Ptr<F> const& fo, Word word, std::vector<SetterCase<F>> const& cases) {
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    // Both backgrounds are needed. From 0, a setter that also sets other bits shows up; from all
    // ones, a setter that clears them does. For bit 0x4 the words are 0x4 and 0 from the first,
    // then 0xffffffff and 0xfffffffb from the second.
    for (U32 const before : {U32{0}, ~U32{0}}) {
      // word returns a reference into the state, so this overwrites the whole mark word, and the
      // start id used to make the state has no effect here.
      word(*fo) = before;
      ((*fo).*k.setter)(true);
      EXPECT_EQ(word(*fo), before | k.bit);
      ((*fo).*k.setter)(false);
      EXPECT_EQ(word(*fo), before & ~k.bit);
    }
  }
}

TEST(FlowOutTest, EachBitSetterOwnsOneBit) {
  using CF = BaseSa::FlowOut;
  Bench<BaseSa> c;
  // Setters of both senses stand in one table, since the check is on the bit alone. The bits run
  // from 0x1 to 0x2000 without a gap.
  eachSetterOwnsItsBit<CF>(
      c.state(0x7fffffff), [](CF& f) -> U32& { return f.kivDirtyBitSet3(); },
      {
          {"hasWatchdog", &CF::kivIsHasWatchdogDirtyIs, 0x1},
          {"isMainController", &CF::kivIsIsMainControllerDirtyIs, 0x2},
          {"rail", &CF::kivRailHasSyncedIs, 0x4},
          {"externalVoltageRail", &CF::kivExternalVoltageRailHasSyncedIs, 0x8},
          {"location", &CF::kivIsLocationDirtyIs, 0x10},
          {"kernelPanicEeprom", &CF::kivIsKernelPanicEepromDirtyIs, 0x20},
          {"kernelPanicEepromWriteProtect", &CF::kivIsKernelPanicEepromWriteProtectDirtyIs, 0x40},
          {"reloadCauseSortKey", &CF::kivIsReloadCauseSortKeyDirtyIs, 0x80},
          {"cause", &CF::kivCauseHasSyncedIs, 0x100},
          {"psocCause", &CF::kivPsocCauseHasSyncedIs, 0x200},
          {"pageFaultCause", &CF::kivPageFaultCauseHasSyncedIs, 0x400},
          {"shutdownEnabled", &CF::kivIsShutdownEnabledDirtyIs, 0x800},
          {"pollingEnabled", &CF::kivIsPollingEnabledDirtyIs, 0x1000},
          {"inMainPowerDomain", &CF::kivIsInMainPowerDomainDirtyIs, 0x2000},
      });

  using RF = RailSa::FlowOut;
  Bench<RailSa> r;
  eachSetterOwnsItsBit<RF>(r.state(0x7fffffff), [](RF& f) -> U32& { return f.kivDirtyBitSet1(); },
                           {
                               {"overrideVoutUvLimit", &RF::kivIsOverrideVoutUvLimitDirtyIs, 0x1},
                               {"overrideVoutOvLimit", &RF::kivIsOverrideVoutOvLimitDirtyIs, 0x2},
                               {"overridePowerGoodOff", &RF::kivIsOverridePowerGoodOffDirtyIs, 0x4},
                           });

  using DF = DirSa::FlowOut;
  Bench<DirSa> d;
  eachSetterOwnsItsBit<DF>(
      d.state(0x7fffffff), [](DF& f) -> U32& { return f.kivDirtyBitSet0(); },
      {
          {"powerController", &DF::kivPowerControllerHasSyncedIs, 0x2},
          {"ucd9032PowerController", &DF::kivUcd9032PowerControllerHasSyncedIs, 0x4},
          {"psocPowerController", &DF::kivPsocPowerControllerHasSyncedIs, 0x8},
      });
}

TEST(FlowOutTest, AKeyIsLeftToSendWhateverItsFlag) {
  Bench<BaseSa> c;
  // A start past the last id leaves nothing to send, so the key sets alone decide the result from
  // here on.
  auto fo = c.state(0x7fffffff);
  ASSERT_FALSE(fo->hasDirtyAttributes());
  fo->kivIsCauseDirtyIs(7, false);
  EXPECT_EQ(fo->kivIsCauseDirty().size(), 1u);
  EXPECT_TRUE(fo->hasDirtyAttributes());
  // The deletion returns the flag of the removed entry, so false can mean an entry with a false
  // flag as well as no entry; the size of the set tells which.
  EXPECT_FALSE(fo->kivIsCauseDirtyDel(7)); // the flag it had
  EXPECT_TRUE(fo->kivIsCauseDirty().empty());
  EXPECT_FALSE(fo->hasDirtyAttributes());

  // Each set counts on its own.
  std::vector<std::pair<char const*, std::function<void()>>> const marks = {
      {"rail", [&] { fo->kivIsRailDirtyIs(1, true); }},
      {"externalVoltageRail", [&] { fo->kivIsExternalVoltageRailDirtyIs(1, true); }},
      {"cause", [&] { fo->kivIsCauseDirtyIs(1, true); }},
      {"psocCause", [&] { fo->kivIsPsocCauseDirtyIs(1, true); }},
      {"pageFaultCause", [&] { fo->kivIsPageFaultCauseDirtyIs(1, true); }},
  };
  for (auto const& [name, mark] : marks) {
    SCOPED_TRACE(name);
    // The lambdas hold fo by reference, so they mark this new state, and no key from the previous
    // round can help the check.
    fo = c.state(0x7fffffff);
    mark();
    EXPECT_TRUE(fo->hasDirtyAttributes());
  }

  Bench<DirSa> d;
  auto dfo = d.state(0x7fffffff);
  ASSERT_FALSE(dfo->hasDirtyAttributes());
  dfo->kivIsUcd9032PowerControllerDirtyIs("b", true);
  EXPECT_TRUE(dfo->hasDirtyAttributes());
  EXPECT_TRUE(dfo->kivIsUcd9032PowerControllerDirtyDel("b"));
  EXPECT_FALSE(dfo->hasDirtyAttributes());
}

TEST(FlowOutTest, ADirtyKeySetHoldsOneEntryPerKey) {
  Bench<BaseSa> c;
  auto fo = c.state(0x7fffffff);
  fo->kivIsRailDirtyIs(3, true);
  fo->kivIsRailDirtyIs(3, true);
  EXPECT_EQ(fo->kivIsRailDirty().size(), 1u);
  fo->kivIsRailDirtyIs(3, false);
  EXPECT_FALSE(fo->kivIsRailDirty().find(3)->flag());
  // A key that has an entry gets no second one.
  EXPECT_FALSE(fo->newKivIsRailDirty(3, true));
  EXPECT_EQ(fo->kivIsRailDirty().size(), 1u);
  auto added = fo->newKivIsRailDirty(4, true);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->fwkKey(), 4);

  EXPECT_FALSE(fo->kivIsRailDirtyDel(9)); // absent
  // True is the flag of the removed entry; the repeat finds no entry and gives false.
  EXPECT_TRUE(fo->kivIsRailDirtyDel(4));
  EXPECT_FALSE(fo->kivIsRailDirtyDel(4));

  // Through an iterator: the entry it stands on, once.
  fo->kivIsPageFaultCauseDirtyIs(0xffffffffu, true);
  auto it = fo->kivIsPageFaultCauseDirty().iterator();
  ASSERT_TRUE(it);
  EXPECT_TRUE(fo->kivIsPageFaultCauseDirtyDel(it));
  EXPECT_TRUE(fo->kivIsPageFaultCauseDirty().empty());
  // The iterator still stands on the removed entry, but the deletion notices that the entry is out
  // of the set.
  EXPECT_FALSE(fo->kivIsPageFaultCauseDirtyDel(it)); // no longer in the set
  it.advance();
  EXPECT_FALSE(it);
  EXPECT_FALSE(fo->kivIsPageFaultCauseDirtyDel(it)); // on none

  // A name set keys by text.
  Bench<DirSa> d;
  auto dfo = d.state(0x7fffffff);
  dfo->kivIsPowerControllerDirtyIs("a", true);
  dfo->kivIsPowerControllerDirtyIs(Kiv::Name(std::string("a")), true);
  EXPECT_EQ(dfo->kivIsPowerControllerDirty().size(), 1u);
  EXPECT_FALSE(dfo->kivIsPsocPowerControllerDirtyDel("a"));
  EXPECT_TRUE(dfo->kivIsPowerControllerDirtyDel("a"));
}

TEST(FlowOutTest, TheDirectoryFreesOnlyAMemberDumpsBookmark) {
  struct Case {
    AttributeId current;
    bool freed;
  };
  Bench<DirSa> d;
  for (Case const k : {Case{0, false}, Case{257, false}, Case{258, true}, Case{259, true},
                       Case{260, true}, Case{261, false}, Case{-258, false}}) {
    SCOPED_TRACE(k.current);
    auto fo = d.state(0x7fffffff);
    // The bookmark is queued under the power controller's id in all cases, yet 259 and 260 free it
    // as well: the state's current attribute id decides, and it has to lie in 258 to 260.
    ASSERT_TRUE(fo->kivFlowOutBookmarkEnq<Kiv::Name>(Ucd9012ControllerDir::powerControllerId, "m"));
    // A value queued beside the bookmark shows that freeResyncState leaves the rest of the state
    // in place.
    ASSERT_TRUE(fo->kivFlowOutValueEnq(Ucd9012ControllerDir::powerControllerId, "rest", 1));
    fo->attrIdIs(k.current);
    d.sa->freeResyncState(fo);
    EXPECT_EQ(fo->bookmark() == 0, k.freed);
    EXPECT_TRUE(fo->valueIter()); // not the directory's to free
  }
  // Without a bookmark, or without a state, nothing happens.
  auto fo = d.state(0x7fffffff);
  fo->attrIdIs(258);
  d.sa->freeResyncState(fo);
  d.sa->freeResyncState(nullptr);
  EXPECT_EQ(fo->bookmark(), 0);
}

// Makes the framework's plain state in place of the adapter's own.
template <class A> struct ForeignState : A {
  using A::A;
  // Passes its arguments on unchanged but builds the base class, so the result is no A::FlowOut.
  Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Ptr<Kiv::NboAttrLog::Out> const& out,
                                          Kiv::ConnectDesc const& c, bool b,
                                          AttributeId start) override {
    return Kiv::make<Kiv::NboAttrLog::FlowOut>(out, Ptr<Kiv::StreamAdapter>(this), c, b, start);
  }
};

template <class A> void flowOutReadsOnlyItsOwnClass() {
  auto link = Kiv::NboAttrLog::memoryConnection("a", "b");
  Bench<A> own;
  // The bench made this adapter without an Out; mounting it on the link's out end gives
  // kivFlowOutCreate one to work with.
  own.sa->doRemountSelf(link.first.out);
  own.sa->kivFlowOutCreate(Kiv::ConnectDesc(), false, 0);
  ASSERT_TRUE(own.sa->flowOut());
  EXPECT_EQ(own.sa->flowOut()->startAttributeId(), 0);

  Bench<A> bench;
  auto foreign = Kiv::make<ForeignState<A>>(0, bench.entity, 0, link.first.out, nullptr);
  foreign->kivFlowOutCreate(Kiv::ConnectDesc(), false, 0);
  // The qualified call reads the state as the base adapter holds it, and it exists. The adapter's
  // own flowOut gives null because the class differs, so a caller cannot take the plain state for
  // one with the adapter's marks.
  EXPECT_TRUE(foreign->Kiv::StreamAdapter::flowOut());
  EXPECT_FALSE(foreign->flowOut());
  // Both adapters leave the link's out end before demuxDel is called for its in end.
  own.sa->doRemountSelf(nullptr);
  foreign->doRemountSelf(nullptr);
  Kiv::NboAttrLog::demuxDel(link.first.in.ptr());
}

TEST(FlowOutTest, AnAdapterReadsOnlyAStateOfItsOwnClass) {
  flowOutReadsOnlyItsOwnClass<RailSa>();
  flowOutReadsOnlyItsOwnClass<BaseSa>();
  flowOutReadsOnlyItsOwnClass<DirSa>();
}

// A dump reads each value it sends once, as the accessors count it:
// however a pass writes a level's values (one by one, or many in one step),
// wherever the ring's end or a full output splits them, and whatever
// texts go in pieces. The counts are those of a pass sending each value by
// its own step.
struct AccessCase {
  char const* what;
  U32 capacity, maxMessage;
  std::size_t modelName; // the controller's model name, in characters
  U32 controller, rail;  // the accesses a dump counts
};

TEST(FlowOutTest, ADumpReadsEachValueItSendsOnce) {
  std::vector<AccessCase> const cases = {
      {"whole", 65536, 32768, 20, 30, 10},
      {"a text in pieces", 65536, 32768, 40000, 30, 10},
      {"paused", 1024, 512, 20, 30, 10},
      {"paused, a text in pieces", 1024, 512, 700, 30, 10},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    logtest::Link link(c.capacity, c.maxMessage);
    auto const dir = ucd9012ControllerDirFactory("d");
    auto const ctl = dir->powerControllerIs("m", SmbusDeviceId(0x12));
    ctl->descriptionIs("a controller");
    ctl->modelNameIs(Kiv::String8(std::string(c.modelName, 'm')));
    ctl->locationIs("shelf 2");
    for (Kiv::U8 id = 0; id < 8; ++id)
      ctl->railIs(id)->overrideVoutUvLimitIs(Units::Volts(id + 0.5));
    auto const rail = ctl->rail(3);
    U32 const controllerBefore = ctl->accessCount(), railBefore = rail->accessCount();
    dir->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr)->doSerializeOrphan();
    link.settle();
    EXPECT_EQ(ctl->accessCount() - controllerBefore, c.controller);
    EXPECT_EQ(rail->accessCount() - railBefore, c.rail);
    Ptr<Kiv::StreamAdapter> const copySa =
        link.demuxB()->reactor(dir->kivNboAttrLogSa(link.a.out)->entityId());
    Ptr<Ucd9012ControllerDir> const copy(
        copySa ? Kiv::kivDynamicCast<Ucd9012ControllerDir>(copySa->kivNotifierEntity()) : nullptr);
    ASSERT_TRUE(copy && copy->powerController("m"));
    EXPECT_EQ(copy->powerController("m")->modelName(), ctl->modelName());
  }
}

} // namespace
