// The generic interface of values and enums: a client that knows only type
// and attribute names builds, reads, writes and compares them; and the
// deferred delivery of changes.
#include <Inventory/CauseGenericIf.h>
#include <Inventory/Types.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::U32;
using testsupport::errorOf;
using testsupport::list;
using Op = GenericIf::AttributeOp;

// EXPECT_NE records a missing type but does not stop the test: null is still returned, and the
// caller's next use would dereference it.
KivType const* typeNamed(char const* name) {
  KivType const* t = KivType::typeNode(Kiv::Name(name));
  EXPECT_NE(t, nullptr) << name;
  return t;
}

Ptr<GenericIf> get(GenericIf& gi, char const* attr) {
  return gi.attributeOp({static_cast<U32>(gi.attributeId(attr)), Op::opGet}, nullptr, nullptr);
}

TEST(GenericIfTest, AClientThatKnowsOnlyNamesBuildsReadsWritesAndComparesValues) {
  KivType const* reasons = typeNamed("Inventory::ReloadCauses");
  KivType const* kinds = typeNamed("Inventory::CauseType");
  KivType const* u32 = typeNamed("U32");
  KivType const* cause = typeNamed("Inventory::Cause");
  U32 const seven = 7;
  // The list fills the constructor's arguments by position: reloadCauseKey, type, id. Enum text is
  // accepted with quotes ('watchdog') or without (gpio), while the U32 is passed by its address.
  Ptr<GenericIf> const made =
      cause->genericIf(list({reasons->genericIf(Kiv::String8("'watchdog'"), false),
                             kinds->genericIf(Kiv::String8("gpio"), false),
                             u32->genericIf(static_cast<void const*>(&seven), false)})
                           .ptr(),
                       false);
  EXPECT_EQ(get(*made, "reloadCauseKey")->strRep(), Kiv::String8("'watchdog'"));
  EXPECT_EQ(get(*made, "type")->strRep(), Kiv::String8("'gpio'"));
  EXPECT_EQ(get(*made, "id")->strRep(), Kiv::String8("7"));
  EXPECT_EQ(get(*made, "isRemote")->strRep(), Kiv::String8("False"));

  bool const yes = true;
  made->attributeOp({static_cast<U32>(made->attributeId("isRemote")), Op::opSet}, nullptr,
                    typeNamed("bool")->genericIf(static_cast<void const*>(&yes), false));
  EXPECT_EQ(get(*made, "isRemote")->strRep(), Kiv::String8("True"));
  EXPECT_EQ(made->strRep(),
            Kiv::String8("Value('Inventory::Cause', ** {'reloadCauseKey': 'watchdog', 'type': "
                         "'gpio', 'id': 7, 'isRemote': True})"));

  Inventory::Cause expected(Inventory::watchdog, Inventory::gpio, 7);
  // Equality is an operation on attribute 0, the value as a whole, and its operand travels in the
  // index position, not the value position. The lambda wraps expected afresh on each call, so the
  // change made to isRemote between the two checks is compared too. The answer is itself an
  // interface, read here as text.
  auto const equal = [&] {
    return made->attributeOp({0, Op::opEquals}, cause->genericIf(&expected, true), nullptr)
        ->strRep();
  };
  EXPECT_EQ(equal(), Kiv::String8("False")); // isRemote differs
  expected.isRemoteIs(true);
  EXPECT_EQ(equal(), Kiv::String8("True"));
}

TEST(GenericIfTest, ListConstructorsTakeTheirArgumentsInOrderAndNameWhatIsWrong) {
  using namespace Inventory;
  auto const w = _fwkType_ReloadCauses()->genericIf(Kiv::String8("watchdog"), false);
  auto const g = _fwkType_CauseType()->genericIf(Kiv::String8("gpio"), false);
  U32 const seven = 7;
  Kiv::U8 const three = 3;
  auto const n = Kiv::Builtin<U32>::_fwkType()->genericIf(static_cast<void const*>(&seven), false);
  auto const b =
      Kiv::Builtin<Kiv::U8>::_fwkType()->genericIf(static_cast<void const*>(&three), false);
  auto const build = [](KivType const* t, Ptr<GenericIf> const& l) {
    return t->genericIf(l.ptr(), true);
  };
  auto const cause = [&](std::vector<Ptr<GenericIf>> e) {
    return build(Cause::_fwkType(), list(e));
  };
  // An empty list gives the default value, though a list of one argument is refused in the table
  // below.
  EXPECT_EQ(*static_cast<Cause const*>(cause({})->voidPtrIs(Cause::_fwkType())), Cause());
  Ptr<GenericIf> const full = cause({w, g, n});
  EXPECT_EQ(*static_cast<Cause const*>(full->voidPtrIs(Cause::_fwkType())),
            Cause(watchdog, gpio, 7));
  EXPECT_FALSE(full->isConst()); // whatever the caller asked for

  struct Case {
    char const* what;
    std::function<void()> f;
    std::string error;
  };
  using TypeError = Kiv::GenericIfTypeException;
  // Within a list, the text names the parameter when its argument is missing or null, and the
  // given type when that is wrong. With {w} alone, w fills reloadCauseKey, so the first gap is
  // type; with {n, g, n} a U32 stands where ReloadCauses belongs, so the text is U32.
  std::vector<Case> const typeErrors = {
      {"one argument", [&] { cause({w}); }, "type"},
      {"null first",
       [&] {
         cause({nullptr, g, n});
       },
       "reloadCauseKey"},
      {"a U32 first",
       [&] {
         cause({n, g, n});
       },
       "U32"},
      {"no list", [&] { build(Cause::_fwkType(), n); }, "Kiv::GenericIf::List_"},
      {"rail of one", [&] { build(ExternalVoltageRail::_fwkType(), list({b})); }, "faultType"},
      {"a Cause as a PsocCause", [&] { full->voidPtrIs(PsocCause::_fwkType()); }, "Cause"},
  };
  for (auto const& c : typeErrors)
    EXPECT_EQ(errorOf<TypeError>(c.f), c.error) << c.what;
  EXPECT_EQ(errorOf<Kiv::GenericIfUnknownArgException>([&] { cause({w, g, n, n}); }), "Cause");
  auto const rail = build(ExternalVoltageRail::_fwkType(), list({b, b}));
  EXPECT_EQ(
      rail->strRep(),
      Kiv::String8("Value('Inventory::ExternalVoltageRail', ** {'railNum': 3, 'faultType': 3})"));
}

TEST(GenericIfTest, FieldOperationsRefuseWhatTheFieldDoesNotSupport) {
  using namespace Inventory;
  Cause const c(reboot, mon, 4);
  auto const gi = Cause::_fwkType()->genericIf(&c, false);
  auto const frozen = Cause::_fwkType()->genericIf(&c, true);
  auto const u = get(*gi, "id");
  using OpError = Kiv::GenericIfOpNotSupportedException;
  EXPECT_EQ(errorOf<OpError>([&] { gi->attributeOp({4, Op::opSet}, nullptr, u); }), "id");
  // The operation that fails above as not supported fails here as const: constness is checked
  // before the field's own support for the operation.
  EXPECT_EQ(errorOf<Kiv::GenericIfConstException>([&] {
              frozen->attributeOp({4, Op::opSet}, nullptr, u);
            }),
            "attempting to modify a const instance");
  EXPECT_EQ(errorOf<Kiv::GenericIfBadIndexException>([&] {
              gi->attributeOp({3, Op::opGet}, u, nullptr);
            }),
            "type");
  EXPECT_EQ(errorOf<Kiv::GenericIfTypeException>([&] {
              gi->attributeOp({0, Op::opEquals}, nullptr, nullptr);
            }),
            "kivOpArg");
  EXPECT_EQ(gi->attributeId("isRemote"), 5);
  EXPECT_TRUE(get(*frozen, "reloadCauseKey")->isConst()); // a field carries the const flag
  EXPECT_EQ(errorOf<Kiv::GenericIfUnknownAttrException>([&] { gi->attributeId("nope"); }),
            "Inventory::Cause has no attribute 'nope'");
  // A clone is a copy of its own.
  auto const twin = gi->clone();
  // The downcast is unchecked; it holds because gi, and so its clone, came from Cause's own type
  // node.
  static_cast<Cause::GenericIf_&>(*twin).valIs(Cause());
  EXPECT_EQ(*static_cast<Cause const*>(gi->voidPtrIs(Cause::_fwkType())), c);
}

TEST(GenericIfTest, EnumsHaveOneAttributeAndTheirTextForms) {
  using namespace Inventory;
  auto const mon = _fwkType_CauseType()->genericIf(Kiv::String8("'mon'"), true);
  EXPECT_EQ(mon->attributeId("value"), 1);
  EXPECT_NE(errorOf<Kiv::GenericIfUnknownAttrException>([&] { mon->attributeId("gpio"); }),
            "<none>");
  auto const copy = mon->attributeOp({1, Op::opGet}, nullptr, nullptr);
  EXPECT_FALSE(copy->isConst());
  EXPECT_EQ(copy->strRep(), Kiv::String8("'mon'"));
  // A write through a const enum is refused, not passed over.
  EXPECT_EQ(errorOf<Kiv::GenericIfConstException>([&] {
              // The value is null as well, so the const check has to come before any look at the
              // value for this exception to be the one thrown.
              mon->attributeOp({1, Op::opSet}, nullptr, nullptr);
            }),
            "attempting to modify a const instance");
  for (U32 id : {0u, 2u})
    EXPECT_EQ(errorOf<Kiv::GenericIfUnknownAttrException>([&] {
                copy->attributeOp({id, Op::opGet}, nullptr, nullptr);
              }),
              "CauseType");
  ReloadCauses const unnamed = static_cast<ReloadCauses>(25);
  EXPECT_EQ(_fwkType_ReloadCauses()->genericIf(&unnamed, false)->strRep(),
            Kiv::String8("'ReloadCauses(25)'"));
  // A null address gives the enum's default, other. The cast marks the argument as a value's
  // address, since genericIf also takes a pointer to an argument list.
  EXPECT_EQ(_fwkType_CauseType()->genericIf(static_cast<void const*>(nullptr), false)->strRep(),
            Kiv::String8("'other'"));
  EXPECT_EQ(errorOf<Kiv::RangeException>(
                [] { _fwkType_CauseType()->genericIf(Kiv::String8("nope"), false); }),
            "CauseType");
  EXPECT_NE(errorOf<Kiv::RangeException>(
                [] { _fwkType_CauseType()->genericIf(Kiv::String8("'gpio' x"), false); }),
            "<none>");
}

// A small interface with one scalar (10) and one keyed collection (20),
// delivering deferred changes as the entities' interfaces do.
class Probe : public GenericIf {
public:
  KivType const* type() const override { return Kiv::Builtin<U32>::_fwkType(); }
  Ptr<GenericIf> clone() override { return Kiv::make<Probe>(); }
  void scalar() {
    // kivOnAttribute answers true when it has put the change off, and false when the caller must
    // tell the clients now.
    if (!kivOnAttribute(10, nullptr)) onAttribute(10);
  }
  void keyed(U32 key) {
    // Stored before the deferral is decided, because a later delivery replays the change as
    // keyed(lastKey).
    lastKey = key;
    if (!kivOnAttribute(20, &pending)) keyedNow(key);
  }
  void handleNotification(Kiv::ActivityConfig*) override {
    // Takes the pending id and clears it before telling anyone. An id of 10 or 20 repeats that
    // attribute alone. A negative id covers both: -1 means that changes to different ids were
    // merged, -2 that a full pass was asked for.
    Kiv::AttributeId const id = kivPendingAttributeId();
    kivPendingAttributeIdIs(0);
    if (id == 10 || id < 0) scalar();
    if (id == 20 || id < 0) {
      // The count is cleared before keyed runs, since keyed hands the same counter to
      // kivOnAttribute. With n = 1 the key is known and a client hears, say, 20:3. With n above 1
      // just the last of several keys is left, so 20 goes out without one. With -1 and n = 0
      // nothing is sent for 20.
      U8 const n = pending;
      pending = 0;
      if (id == -2 || n > 1)
        onAttribute(20);
      else if (n == 1)
        keyed(lastKey);
    }
  }
  using U8 = Kiv::U8;
  U8 pending = 0;
  U32 lastKey = 0;

private:
  void keyedNow(U32 key) {
    onAttribute(20, Kiv::Builtin<U32>::_fwkType()->genericIf(static_cast<void const*>(&key), true));
  }
};

// Records what a client is told.
struct Heard : GenericIf::Client {
  std::vector<std::string> told;
  void onAttribute(GenericIf const&, Kiv::AttributeId id,
                   Ptr<GenericIf const> const& key) override {
    told.push_back(std::to_string(id) + (key ? ":" + std::string(key->strRep().view()) : ""));
  }
};

TEST(GenericIfTest, DeferredChangesCoalesceAndADeliveryNeverDefersAgain) {
  // The accessor returns a reference to a shared state machine, so the deferral turned on below
  // has to be turned off at the end, or later tests in the process would have their changes held
  // back.
  auto& sm = Kiv::genericIfActivitySm();
  auto probe = Kiv::make<Probe>();
  auto heard = Kiv::make<Heard>();
  heard->isRegisteredNotifieeIs(true);
  heard->notifierIs(probe);
  probe->keyed(7);
  EXPECT_EQ(heard->told, (std::vector<std::string>{"20:7"})); // at once

  sm.deferralIs(true);
  heard->told.clear();
  probe->keyed(3);
  EXPECT_TRUE(heard->told.empty());
  EXPECT_EQ(sm.drain(), 1u);
  EXPECT_EQ(heard->told, (std::vector<std::string>{"20:3"})); // one change keeps its key

  heard->told.clear();
  probe->keyed(1);
  probe->scalar(); // another id pending: every attribute
  EXPECT_EQ(probe->kivPendingAttributeId(), -1);
  sm.drain();
  // The scalar changed last but is told first, in the order of handleNotification. The single
  // keyed change keeps its key even though the pending id is -1.
  EXPECT_EQ(heard->told, (std::vector<std::string>{"10", "20:1"}));

  for (int i = 0; i < 300; ++i)
    probe->keyed(static_cast<U32>(i));
  // A counter that wrapped would mislead the delivery: 256 changes would count as 0 and go untold,
  // and 257 would count as 1 and pass for a single change with a key. Here 300 calls leave 255.
  EXPECT_EQ(probe->pending, 255); // saturates
  heard->told.clear();
  sm.drain();
  EXPECT_EQ(heard->told, (std::vector<std::string>{"20"})); // many: keyless
  EXPECT_EQ(sm.queued(), 0u);

  // A stale pending id left by a delivery does not block the next one.
  probe->kivPendingAttributeIdIs(386);
  heard->told.clear();
  probe->scalar();
  sm.drain();
  EXPECT_EQ(heard->told, (std::vector<std::string>{"10"}));

  sm.fullPassIs(*probe);
  heard->told.clear();
  sm.drain();
  // No collection change was counted, yet both attributes are told and 20 comes without a key:
  // this is the branch for -2.
  EXPECT_EQ(heard->told, (std::vector<std::string>{"10", "20"}));
  sm.deferralIs(false);
  heard->notifierIs(nullptr);
}

} // namespace
