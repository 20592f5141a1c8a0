// The generic interfaces of the controllers and rails: a client that knows
// only names reads, writes, creates, walks and hears a controller of any
// kind, at once or coalesced.
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerGenericIf.h>
#include <Inventory/VoltageRailGenericIf.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIfEntity.h>

#include "Kinds.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Inventory::Ucd9012ControllerBase;
using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using testsupport::list;
using Op = GenericIf::AttributeOp;

// Takes the address of `v`, which is often a temporary: the `writes` table below keeps the results
// of calls such as `value(true)` past the end of the full expression, so it relies on the
// interface not pointing back at `v`.
template <class T> Ptr<GenericIf> value(T const& v, bool isConst = false) {
  return Kiv::KivTypeOf<T>::get()->genericIf(static_cast<void const*>(&v), isConst);
}

// `T` must be the exact type the attribute holds: U8 for a rail's id, U32 for counts, bool for
// `opHasKey`. Asking for another type raises the type error. `gi` is dereferenced unchecked, so a
// null result must be ruled out first. Returning by value lets the interface be a temporary.
template <class T> T held(Ptr<GenericIf> const& gi) {
  return *static_cast<T const*>(gi->voidPtrIs(Kiv::KivTypeOf<T>::get()));
}

// Runs one operation by attribute name.
Ptr<GenericIf> op(GenericIf& gi, char const* attr, Kiv::I32 code,
                  Ptr<GenericIf const> const& index = {}, Ptr<GenericIf> const& v = {}) {
  // Attribute ids are signed, and braces refuse an implicit narrowing, hence the cast. With the
  // defaults, `index` and `v` are null, which is how the tests ask for "no key" and "no value".
  return gi.attributeOp({static_cast<U32>(gi.attributeId(attr)), code}, index, v);
}

// The text of the error `f` raises, prefixed by its kind.
std::string errorOf(std::function<void()> const& f) {
  // Handlers are tried in order, so the general `Kiv::Exception` stays last: placed earlier it
  // would take any kind derived from it and the prefix would be lost.
  try {
    f();
  } catch (Kiv::GenericIfConstException const& e) {
    return std::string("const: ") + e.what();
  } catch (Kiv::GenericIfTypeException const& e) {
    return std::string("type: ") + e.what();
  } catch (Kiv::GenericIfBadIndexException const& e) {
    return std::string("index: ") + e.what();
  } catch (Kiv::GenericIfUnknownArgException const& e) {
    return std::string("arg: ") + e.what();
  } catch (Kiv::GenericIfOpNotSupportedException const& e) {
    // Adds the operation's code and flag to the name, so `opEquals` on `pollingEnabled` reads "op:
    // pollingEnabled 100 f".
    return std::string("op: ") + e.what() + " " + std::to_string(e.opId()) +
           (e.flag() ? " t" : " f");
  } catch (Kiv::Exception const& e) {
    return std::string("other: ") + e.what();
  }
  return "<none>";
}

// Records what a client is told: "id" or "id:key".
struct Heard : GenericIf::Client {
  std::vector<std::string> told;
  void onAttribute(GenericIf const&, Kiv::AttributeId id,
                   Ptr<GenericIf const> const& key) override {
    // A scalar's change comes without a key and reads "654"; a member's change carries its key and
    // reads "644:7". Several coalesced changes to one table also come without a key.
    told.push_back(std::to_string(id) + (key ? ":" + std::string(key->strRep().view()) : ""));
  }
  // Empties the record as it returns it, so each check sees just what was told since the last one.
  std::vector<std::string> take() { return std::exchange(told, {}); }
};

using Strings = std::vector<std::string>;

// A controller of kind K, its interface from its descriptor and a client.
template <class K> struct Wrapped {
  // Declared before `gi` because members are built in declaration order and the constructor makes
  // `gi` from `c`.
  Ptr<K> c = Kiv::make<K>(Kiv::Name("c1"), Hardware::SmbusDeviceId{});
  Ptr<GenericIf> gi;
  Ptr<Heard> heard = Kiv::make<Heard>();
  // `isConst` limits the interface, not the controller: tests still change `c` directly and the
  // client hears it through a const `gi`.
  explicit Wrapped(bool isConst = false) : gi(K::_fwkType()->genericIf_(c.ptr(), isConst)) {
    heard->isRegisteredNotifieeIs(true);
    heard->notifierIs(gi);
  }
  // Detaches the client while the interface and the controller are both still alive, since the
  // members are destroyed after this body.
  ~Wrapped() { heard->notifierIs(nullptr); }
};

template <class K> class ControllerGenericIfTest : public testing::Test {};
using Kinds = testsupport::ControllerKinds;
// Runs each TYPED_TEST once per controller kind, so the ids and counts expected in them must hold
// for all the kinds alike.
TYPED_TEST_SUITE(ControllerGenericIfTest, Kinds);

TYPED_TEST(ControllerGenericIfTest, AClientKnowingOnlyNamesWritesEveryAttributeAndHearsEachOnce) {
  Wrapped<TypeParam> w;
  GenericIf& gi = *w.gi;
  EXPECT_EQ(gi.type(), TypeParam::_fwkType());
  EXPECT_EQ(gi.attributeId("pollingEnabled"), 654);
  EXPECT_EQ(gi.attributeId("description"), 258);
  EXPECT_EQ(gi.attributeId("kivHasAttrLogInterface"), 154);

  // These stay in local pointers so that the checks below can compare addresses: a reference
  // attribute must give back the same entity, not an equal one.
  auto eeprom = Kiv::make<Inventory::I2cDevice>(Kiv::Name("eeprom"));
  auto wp = Kiv::make<Inventory::Gpo>(Kiv::Name("wp"));
  auto pin = Kiv::make<Inventory::GpioPin>(Kiv::Name("pin"));
  auto bus = Kiv::make<Inventory::Smbus::Bus>(Kiv::Name("bus"));
  auto ref = [](auto const& e) { return KivType::genericIf(e.ptr(), false); };
  struct Write {
    char const* name;
    Ptr<GenericIf> v;
    Kiv::AttributeId id;
  };
  // Each value must differ from what a new controller holds, because an equal write tells nothing
  // and the check for one notice would fail. `pollingEnabled` starts true, for instance, so false
  // is written.
  std::vector<Write> const writes = {
      {"hasWatchdog", value(true), 642},
      {"isMainController", value(true), 643},
      {"location", value(Kiv::String8("slot 3")), 646},
      {"kernelPanicEeprom", ref(eeprom), 647},
      {"kernelPanicEepromWriteProtect", ref(wp), 648},
      {"reloadCauseSortKey", value(U32{9}), 649},
      {"shutdownEnabled", value(false), 653},
      {"pollingEnabled", value(false), 654},
      {"inMainPowerDomain", value(true), 655},
      {"description", value(Kiv::String8("main")), 258},
      {"controllerConfig", value(U32{3}), 514},
      {"resetGpioPin", ref(pin), 517},
      {"upstreamBus", ref(bus), 387},
  };
  for (Write const& x : writes) {
    // A plain attribute's set returns null, unlike the set that makes a rail. Taking the notices
    // inside the loop shows that a write tells its own id once and no other attribute's.
    EXPECT_EQ(op(gi, x.name, Op::opSet, {}, x.v), nullptr) << x.name;
    EXPECT_EQ(w.heard->take(), Strings{std::to_string(x.id)}) << x.name;
    // Compared as text because the two interfaces are separate objects; this works for scalars and
    // entity references alike.
    EXPECT_EQ(op(gi, x.name, Op::opGet)->strRep(), x.v->strRep()) << x.name;
  }
  // The typed getters show that the writes reached the controller itself and not just the
  // interface.
  EXPECT_TRUE(w.c->hasWatchdog());
  EXPECT_EQ(w.c->location(), Kiv::String8("slot 3"));
  EXPECT_EQ(w.c->kernelPanicEeprom().ptr(), eeprom.ptr());
  EXPECT_EQ(w.c->resetGpioPin().ptr(), pin.ptr());
  EXPECT_FALSE(w.c->pollingEnabled());

  // A null reference clears it; an equal value tells nothing.
  EXPECT_EQ(op(gi, "kernelPanicEeprom", Op::opSet), nullptr);
  EXPECT_EQ(w.c->kernelPanicEeprom(), nullptr);
  // A cleared reference reads as a null interface, not as an interface holding null, so a caller
  // must test the result before using it.
  EXPECT_EQ(op(gi, "kernelPanicEeprom", Op::opGet), nullptr);
  EXPECT_EQ(w.heard->take(), Strings{"647"});
  op(gi, "pollingEnabled", Op::opSet, {}, value(false));
  EXPECT_TRUE(w.heard->take().empty());
}

TYPED_TEST(ControllerGenericIfTest, RailsAndValueTablesAreEditedByKeyAndWalked) {
  Wrapped<TypeParam> w;
  GenericIf& gi = *w.gi;
  // Both ends of the U8 key range and one key between them; key 0 must count as a real key and not
  // as a missing one.
  for (U8 id : {U8{0}, U8{7}, U8{255}}) {
    // A rail is made from its constructor arguments, passed as a list in the value with no index.
    // The result is an interface over the new rail, or over the one that already has this id.
    auto rail = op(gi, "rail", Op::opSet, {}, list({value(id)}));
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(held<U8>(op(*rail, "id", Op::opGet)), id);
    // Again: the same rail, told nothing.
    EXPECT_EQ(op(gi, "rail", Op::opSet, {}, list({value(id)}))
                  ->voidPtrIs(Inventory::VoltageRail::_fwkType()),
              rail->voidPtrIs(Inventory::VoltageRail::_fwkType()));
  }
  // Six sets, three notices: the repeated set of each id finds the rail and changes nothing.
  EXPECT_EQ(w.heard->take(), (Strings{"644:0", "644:7", "644:255"}));
  EXPECT_EQ(held<U32>(op(gi, "rail", Op::opMemberCount)), 3u);

  auto rail = op(gi, "rail", Op::opGet, value(U8{7}));
  EXPECT_EQ(rail->attributeId("overridePowerGoodOff"), 389);
  EXPECT_EQ(rail->attributeId("id"), 386);
  EXPECT_EQ(rail->attributeId("expectedVoltage"), 259);
  // Goes to the rail that the controller holds, as the next line checks. It tells the controller's
  // client nothing: `fill` later expects its own three notices and no others.
  EXPECT_EQ(op(*rail, "overrideVoutOvLimit", Op::opSet, {}, value(Units::Volts{12.5})), nullptr);
  EXPECT_EQ(w.c->rail(7)->overrideVoutOvLimit().value(), 12.5);
  EXPECT_EQ(held<Units::Volts>(op(*rail, "overrideVoutUvLimit", Op::opGet)).value(),
            Inventory::VoltageRail::kNoLimit.value());

  // The four value tables, from list-built values.
  Ptr<GenericIf> const cause = Inventory::Cause::_fwkType()->genericIf(
      list({Inventory::_fwkType_ReloadCauses()->genericIf(Kiv::String8("watchdog"), false),
            Inventory::_fwkType_CauseType()->genericIf(Kiv::String8("gpio"), false), value(U32{4})})
          .ptr(),
      false);
  // Puts one value under three new keys. The tables other than the cause table get a value built
  // from an empty list, and such a default value still makes a member: the count is 3.
  auto fill = [&](char const* table, KivType const* type, Kiv::AttributeId id) {
    Ptr<GenericIf> v =
        type == Inventory::Cause::_fwkType() ? cause : type->genericIf(list({}).ptr(), false);
    for (U32 key : {U32{1}, U32{2}, U32{3}})
      EXPECT_EQ(op(gi, table, Op::opSet, value(key), v), nullptr) << table;
    EXPECT_EQ(w.heard->take(), (Strings{std::to_string(id) + ":1", std::to_string(id) + ":2",
                                        std::to_string(id) + ":3"}));
    EXPECT_EQ(held<U32>(op(gi, table, Op::opMemberCount)), 3u);
  };
  fill("externalVoltageRail", Inventory::ExternalVoltageRail::_fwkType(), 645);
  fill("cause", Inventory::Cause::_fwkType(), 650);
  fill("psocCause", Inventory::PsocCause::_fwkType(), 651);
  fill("pageFaultCause", Inventory::PageFaultCause::_fwkType(), 652);
  // 4 is the last element of the list from which `cause` was built.
  EXPECT_EQ(w.c->cause(2).id(), 4u);
  // Absent keys read and delete as the zero value.
  EXPECT_EQ(
      op(gi, "cause", Op::opGet, value(U32{99}))->strRep(),
      Inventory::Cause::_fwkType()->genericIf(static_cast<void const*>(nullptr), true)->strRep());

  // Walks: every member once; deleting the current one mid-walk goes on
  // from where it stood.
  for (auto [table, id] : {std::pair{"rail", 644}, std::pair{"cause", 650}}) {
    std::vector<std::string> keys;
    Ptr<GenericIf> first;
    // Read before the walk so that the deletion made during it can be seen as a changed count.
    U32 const before = held<U32>(op(gi, table, Op::opModCount));
    for (auto it = gi.attributeIteratorConst(id); it.nonNull(); it.inc()) {
      keys.push_back(std::string(it.key()->strRep().view()));
      EXPECT_TRUE(it.key()->isConst());
      ASSERT_NE(it.obj(), nullptr);
      EXPECT_FALSE(it.obj()->isConst());
      // Runs at the first member alone, since `first` is set from then on. The assignment passes
      // the key to the delete and also keeps it for the `opHasKey` check after the walk.
      if (!first) op(gi, table, Op::opDel, first = it.key());
    }
    // Three keys are seen though two members remain: the deleted one was already visited, and
    // `inc` went on to the other two.
    EXPECT_EQ(keys.size(), 3u) << table;
    EXPECT_NE(held<U32>(op(gi, table, Op::opModCount)), before);
    EXPECT_EQ(held<U32>(op(gi, table, Op::opMemberCount)), 2u);
    EXPECT_FALSE(held<bool>(op(gi, table, Op::opHasKey, first)));
  }
  w.heard->take();
}

TYPED_TEST(ControllerGenericIfTest, DeferredChangesCoalesceAndTheFullPassWalksEveryAttribute) {
  Wrapped<TypeParam> w;
  auto& sm = Kiv::genericIfActivitySm();
  // The activity state machine is reached through a global accessor, so this setting outlasts the
  // test unless the last line turns it off. The checks in between are EXPECTs, which do not return
  // early.
  sm.deferralIs(true);
  w.c->causeIs(7, {});
  EXPECT_TRUE(w.heard->told.empty());
  sm.drain();
  EXPECT_EQ(w.heard->take(), Strings{"650:7"}); // one change keeps its key

  // Two attributes pending: every scalar, and the collections with changes.
  w.c->railIs(4);
  w.c->pollingEnabledIs(false);
  sm.drain();
  Strings const all = w.heard->take();
  // 31 scalars and the one changed collection, "644:4". The full pass below tells all five
  // collections, which gives 31 + 5 = 36.
  EXPECT_EQ(all.size(), 32u);
  EXPECT_EQ(std::count(all.begin(), all.end(), "644:4"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "650"), 0);

  w.c->causeIs(1, {});
  w.c->causeIs(2, {});
  sm.drain();
  EXPECT_EQ(w.heard->take(), Strings{"650"}); // several: one keyless notice

  for (U32 k = 0; k < 300; ++k) // the count saturates
    w.c->psocCauseIs(k, {});
  sm.drain();
  EXPECT_EQ(w.heard->take(), Strings{"651"});

  // The count keeps running from pass to pass, so a pass is measured as a difference.
  U32 const redispatches = sm.redispatches();
  sm.fullPassIs(*w.gi);
  sm.drain();
  EXPECT_EQ(sm.redispatches() - redispatches, 36u);
  Strings const told = w.heard->take();
  EXPECT_EQ(told.size(), 36u);
  EXPECT_EQ(told.front(), "258");
  EXPECT_EQ(told.back(), "655");
  // A full pass tells a collection once and without a key, whatever its members; rail 4 exists
  // here and still gets no "644:4".
  EXPECT_EQ(std::count(told.begin(), told.end(), "644"), 1);

  auto rail = KivType::genericIf(w.c->railIs(5).ptr(), false);
  w.heard->take();
  sm.fullPassIs(*rail);
  U32 const railRedispatches = sm.redispatches();
  sm.drain();
  // The rail's interface has no client here, so the count of redispatches is what shows the pass
  // over its attributes.
  EXPECT_EQ(sm.redispatches() - railRedispatches, 11u);
  sm.deferralIs(false);
}

TEST(ControllerGenericIfTest, ErrorsNameWhatIsWrong) {
  Wrapped<Inventory::Ucd9012Controller> w;
  Wrapped<Inventory::Ucd9012Controller> c(true);
  GenericIf& gi = *w.gi;
  auto rail = op(gi, "rail", Op::opSet, {}, list({value(U8{5})}));
  auto const nullList = Kiv::make<GenericIf::List_>();
  // A list with one null element, as opposed to an empty list; both are refused because the rail's
  // id is missing.
  nullList->elementIs(nullptr);
  struct Case {
    std::function<void()> f;
    char const* error;
  };
  // The lambdas capture the locals by reference and run in the loop below. Wrong values are
  // reported under the attribute's name, a missing table key as "kiv_index" and a missing rail key
  // as "id". The number in an "op:" text is the operation's code: 100 for `opEquals`, 128 for
  // `opSet`.
  std::vector<Case> const cases = {
      {[&] { op(*c.gi, "pollingEnabled", Op::opSet, {}, value(true)); },
       "const: attempting to modify a const instance"},
      {[&] {
         c.gi->attributeOp({258, Op::opDel}, {}, {});
       },
       "const: attempting to modify a const instance"},
      {[&] {
         // Constness is checked before the attribute is looked up, so even an id that names no
         // attribute gets the const error.
         c.gi->attributeOp({9999, Op::opSet}, {}, {});
       },
       "const: attempting to modify a const instance"},
      {[&] { op(gi, "hasWatchdog", Op::opGet, value(U32{1})); }, "index: hasWatchdog"},
      {[&] { op(gi, "pollingEnabled", Op::opSet); }, "type: pollingEnabled"},
      {[&] { op(gi, "pollingEnabled", Op::opEquals); }, "op: pollingEnabled 100 f"},
      {[&] { op(gi, "cause", Op::opGet); }, "type: kiv_index"},
      {[&] { op(gi, "cause", Op::opSet, value(U32{1})); }, "type: cause"},
      {[&] { op(gi, "cause", Op::opEquals, value(U32{1})); }, "op: cause 100 f"},
      {[&] { op(gi, "rail", Op::opGet); }, "type: id"},
      {[&] { op(gi, "rail", Op::opSet, {}, list({})); }, "type: id"},
      {[&] { op(gi, "rail", Op::opSet, {}, nullList); }, "type: id"},
      {[&] {
         // One argument too many is an "arg" error, where one too few is a "type" error that names
         // the missing argument.
         op(gi, "rail", Op::opSet, {}, list({value(U8{5}), value(U8{6})}));
       },
       "arg: rail"},
      {[&] { op(gi, "rail", Op::opSet, {}, value(U8{5})); }, "type: Kiv::GenericIf::List_"},
      {[&] { op(gi, "rail", Op::opSet, value(U8{5}), list({value(U8{5})})); }, "index: rail"},
      {[&] { op(gi, "rail", Op::opSet, {}, list({value(U32{5})})); }, "type: U32"},
      {[&] { op(*rail, "id", Op::opSet, {}, value(U8{6})); }, "op: id 128 f"},
      {[&] { op(*rail, "overridePowerGoodOff", Op::opSet); }, "type: overridePowerGoodOff"},
      {[&] { op(*rail, "overridePowerGoodOff", Op::opSet, {}, value(U8{1})); }, "type: U8"},
      {[&] { gi.voidPtrIs(Inventory::VoltageRail::_fwkType()); }, "type: Ucd9012Controller"},
      {[&] { gi.voidPtrIs(Inventory::Ucd9032Controller::_fwkType()); }, "type: Ucd9012Controller"},
      {[&] { rail->voidPtrIs(Ucd9012ControllerBase::_fwkType()); }, "type: VoltageRail"},
      {[&] { gi.attributeIteratorKeyConst(644, nullptr); }, "type: id"},
      {[&] { gi.attributeIteratorKeyConst(650, nullptr); }, "type: kiv_index"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(errorOf(cases[i].f), cases[i].error) << "case " << i;
  // The refused call with ids 5 and 6 made no rail 6, and the refused write of `id` did not turn
  // rail 5 into it.
  EXPECT_FALSE(w.c->rail(6));
  // Reads still answer on a const interface; its keys and values are const.
  EXPECT_TRUE(held<bool>(op(*c.gi, "pollingEnabled", Op::opGet)));
  // Each base of the controller is accepted and gives the object's own address, while the sibling
  // kind in the cases above is refused.
  for (KivType const* base :
       std::vector<KivType const*>{Ucd9012ControllerBase::_fwkType(),
                                   Inventory::PowerController::_fwkType(), Kiv::Entity::_fwkType()})
    EXPECT_EQ(gi.voidPtrIs(base), w.c.ptr());
}

TEST(ControllerGenericIfTest, IteratorsOwnTheirCursorAndHoldTheWalkedController) {
  Wrapped<Inventory::Ucd9012Controller> w;
  for (U32 k : {U32{1}, U32{1} << 31, U32{3}}) // 1 and 1 << 31 share a bucket
    w.c->causeIs(k, {});
  auto at = w.gi->attributeIteratorKeyConst(650, value(U32{1} << 31));
  ASSERT_TRUE(at.nonNull());
  EXPECT_EQ(at.key()->strRep(), Kiv::String8("2147483648"));
  // An absent key gives an iterator already at its end, not one at the next member.
  EXPECT_FALSE(w.gi->attributeIteratorKeyConst(650, value(U32{2})).nonNull());

  auto it = w.gi->attributeIteratorConst(650);
  auto copy = it;
  copy.inc();
  // A copy has its own cursor: stepping it leaves the first iterator where it was.
  EXPECT_NE(it.key()->strRep(), copy.key()->strRep());
  w.gi->attributeIterator_iterDel(it);
  w.gi->attributeIterator_iterDel(it); // twice: harmless, at its end
  EXPECT_FALSE(it.nonNull());
  EXPECT_EQ(it.obj(), nullptr);
  EXPECT_TRUE(copy.nonNull());

  // The interface moves to another controller mid-walk and the first goes:
  // the cursor still holds it.
  auto other = Kiv::make<Inventory::Ucd9012Controller>(Kiv::Name("c2"), Hardware::SmbusDeviceId{});
  w.gi->notifierIs(other);
  // Drops the test's own hold on the first controller after the interface has let go of it, so
  // what remains is the hold in `copy`.
  w.c = nullptr;
  int n = 0;
  for (; copy.nonNull(); copy.inc())
    ++n;
  // Three causes were set. `copy` had stepped past the first before that one was deleted, so it
  // still meets the second and the third.
  EXPECT_EQ(n, 2);
}

TEST(ControllerGenericIfTest, AnInterfaceOverNoEntityRefusesUse) {
  auto dir = Kiv::make<Inventory::Ucd9012ControllerDir>(Kiv::Name("d"));
  for (bool isConst : {false, true}) {
    // The directory is an entity but no controller, so the descriptor makes an interface that
    // holds null. `voidPtrIs` answers null, while reads and walks raise.
    auto gi = Inventory::Ucd9012Controller::_fwkType()->genericIf_(dir.ptr(), isConst);
    EXPECT_EQ(gi->voidPtrIs(Inventory::Ucd9012Controller::_fwkType()), nullptr);
    EXPECT_EQ(errorOf([&] { op(*gi, "pollingEnabled", Op::opGet); }), "other: null ValidPtr");
    EXPECT_EQ(errorOf([&] { gi->attributeIteratorConst(644); }), "other: null ValidPtr");
    // The const check comes before the null check, so the same write fails differently on the two
    // interfaces.
    EXPECT_EQ(errorOf([&] { op(*gi, "pollingEnabled", Op::opSet, {}, value(true)); }),
              isConst ? "const: attempting to modify a const instance" : "other: null ValidPtr");
  }
}

TEST(ControllerGenericIfTest, InterfacesSwitchTheirAdaptersAndLeaveNoObserverBehind) {
  Wrapped<Inventory::Ucd9012Controller> w(true);
  // Already includes the adapter of `w.gi`, so the clone must add exactly one.
  U32 const observers = w.c->notifiees().count();
  auto clone = w.gi->clone();
  EXPECT_TRUE(clone->isConst());
  EXPECT_EQ(w.c->notifiees().count(), observers + 1); // one adapter linked per interface
  w.c->railIs(3);
  // One notice though two interfaces are linked: the clone did not take over the client.
  EXPECT_EQ(w.heard->take(), Strings{"644:3"});

  w.gi->hasNotificationActiveIs(false);
  w.c->pollingEnabledIs(false);
  EXPECT_TRUE(w.heard->told.empty());
  w.gi->hasNotificationActiveIs(true);
  // Switching on twice must not link a second adapter, or the next change would be told twice. The
  // change made while off is not told later either.
  w.gi->hasNotificationActiveIs(true);
  w.c->pollingEnabledIs(true);
  EXPECT_EQ(w.heard->take(), Strings{"654"});

  w.gi->kivDoZombieReactors(true);
  w.c->pollingEnabledIs(false);
  EXPECT_TRUE(w.heard->told.empty());
  w.gi->kivDoZombieReactors(false);
  w.gi->hasNotificationActiveIs(true);
  // The values alternate between false and true throughout, because setting an equal value would
  // tell nothing and prove nothing.
  w.c->pollingEnabledIs(true);
  EXPECT_EQ(w.heard->take(), Strings{"654"});

  clone = nullptr;
  // Back to the first count: neither the clone nor the switching of `w.gi` left an observer on the
  // controller.
  EXPECT_EQ(w.c->notifiees().count(), observers);
}

TEST(ControllerGenericIfTest, EntityReferencesReadFromTextThroughTheClientsResolver) {
  auto c = Kiv::make<Inventory::Ucd9012Controller>(Kiv::Name("c1"), Hardware::SmbusDeviceId{});
  auto rail = c->railIs(2);
  KivType const* const kind = Inventory::Ucd9012Controller::_fwkType();
  // No resolver: a name names nothing.
  EXPECT_EQ(kind->genericIf(Kiv::String8("'c1'"), false)->voidPtrIs(kind), nullptr);
  // The resolver is global and captures `c` and `rail` by reference, so it must be reset before
  // this test returns. It gets the bare name; the quotes belong to the text form.
  Kiv::entityResolverIs([&](Kiv::String8 const& name) -> Ptr<Kiv::Entity> {
    if (name == c->fullName()) return c;
    if (name == rail->fullName()) return rail;
    return nullptr;
  });
  auto gi = kind->genericIf(Kiv::String8(" 'c1'"), true);
  EXPECT_EQ(gi->voidPtrIs(kind), c.ptr());
  EXPECT_TRUE(gi->isConst());
  EXPECT_EQ(gi->strRep(), Kiv::String8("'c1'"));
  EXPECT_EQ(kind->genericIf(Kiv::String8("None"), false)->strRep(), Kiv::String8("None"));
  // The base descriptor takes any kind; a rail is no controller.
  EXPECT_EQ(Ucd9012ControllerBase::_fwkType()->genericIf(Kiv::String8("'c1'"), false)->type(),
            Ucd9012ControllerBase::_fwkType());
  // The rail's name does resolve, but to an entity of the wrong kind, which raises instead of
  // giving null.
  EXPECT_NE(errorOf([&] {
              kind->genericIf(Kiv::valueToStrep(rail->fullName()), false);
            }).find("cannot convert"),
            std::string::npos);
  // Columns count from zero: the quoted name fills 0 to 3, the blank is 4 and the x stands at 5.
  EXPECT_NE(errorOf([&] {
              kind->genericIf(Kiv::String8("'c1' x"), false);
            }).find("junk at column 5 deserializing 'c1' x"),
            std::string::npos);
  Kiv::entityResolverIs(nullptr);
}

TEST(ControllerGenericIfTest, AClientThatThrowsLeavesTheSetterAndTheOtherClientsAlone) {
  struct Throws : Heard {
    void onAttribute(GenericIf const& gi, Kiv::AttributeId id,
                     Ptr<GenericIf const> const& key) override {
      // Records before throwing, so that the test can tell a client that was called and failed
      // from one that was not called.
      Heard::onAttribute(gi, id, key);
      Kiv::throwRangeException("client failed");
    }
  };
  Wrapped<Inventory::Ucd9012Controller> w;
  // A second interface over the same controller, so the failing client and the checked one hang on
  // different interfaces.
  auto other = Inventory::Ucd9012Controller::_fwkType()->genericIf_(w.c.ptr(), false);
  auto heard = Kiv::make<Heard>();
  heard->isRegisteredNotifieeIs(true);
  heard->notifierIs(other);
  auto thrower = Kiv::make<Throws>();
  thrower->isRegisteredNotifieeIs(true);
  thrower->notifierIs(w.gi);
  // The client's exception must stop short of the setter, and the checks after it show that the
  // value was stored and the other client told.
  EXPECT_NO_THROW(w.c->pollingEnabledIs(false));
  EXPECT_EQ(thrower->take(), Strings{"654"});
  EXPECT_EQ(heard->take(), Strings{"654"});
  EXPECT_FALSE(w.c->pollingEnabled());
  thrower->notifierIs(nullptr);
  heard->notifierIs(nullptr);
}

} // namespace
