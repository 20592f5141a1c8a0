// Every model type's descriptor hands out generic interfaces for a value, an
// argument list, a text and an entity, the same way for every type.
#include <Inventory/Types.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIfEntity.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Op = GenericIf::AttributeOp;

KivType const* typeNamed(std::string const& name) {
  KivType const* t = KivType::typeNode(Kiv::Name(name));
  EXPECT_NE(t, nullptr) << name;
  return t;
}

Ptr<GenericIf> emptyList() { return Kiv::make<GenericIf::List_>(); }

TEST(DescriptorFactoriesTest, ValueFactoriesCopyAndListFactoriesBuildModifiableValues) {
  using namespace Inventory;
  Cause cause(ReloadCauses{1}, CauseType{2}, 3);
  ExternalVoltageRail rail(4, 5);
  struct Case {
    char const* type;
    void* value; // changed after the interface is built
    void (*change)(void*);
    bool listed; // has a list factory
  };
  CauseType kind = CauseType{1};
  std::vector<Case> const cases = {
      {"Inventory::Cause", &cause, [](void* v) { *static_cast<Cause*>(v) = Cause(); }, true},
      {"Inventory::ExternalVoltageRail", &rail,
       [](void* v) { *static_cast<ExternalVoltageRail*>(v) = ExternalVoltageRail(); }, true},
      {"Inventory::CauseType", &kind, [](void* v) { *static_cast<CauseType*>(v) = CauseType{0}; },
       false},
  };
  for (Case const& c : cases) {
    KivType const* t = typeNamed(c.type);
    Ptr<GenericIf> const gi = t->genericIf(static_cast<void const*>(c.value), true);
    Kiv::String8 const before = gi->strRep();
    c.change(c.value);
    EXPECT_EQ(gi->strRep(), before) << c.type; // a copy
    EXPECT_TRUE(gi->isConst());
    EXPECT_TRUE(gi->hasNotificationActive());
    // No value: the type's default, the same as the text of a default.
    EXPECT_EQ(t->genericIf(static_cast<void const*>(nullptr), false)->strRep(),
              t->genericIf(t->genericIf(static_cast<void const*>(nullptr), false)->strRep(), false)
                  ->strRep())
        << c.type;
    if (c.listed) {
      EXPECT_FALSE(t->genericIf(emptyList().ptr(), true)->isConst()) << c.type;
    }
  }
  for (char const* t : {"Inventory::PsocCause", "Inventory::PageFaultCause"})
    EXPECT_FALSE(typeNamed(t)->genericIf(emptyList().ptr(), true)->isConst()) << t;
}

// The entity descriptors: a foreign object gives an interface over none
// that refuses its own attributes; two interfaces over one entity each
// have their own observer.
TEST(DescriptorFactoriesTest, EntityFactoriesWrapTheirOwnTypeOnlyAndEachHasItsObserver) {
  using namespace Inventory;
  auto dir = Kiv::make<Ucd9012ControllerDir>(Kiv::Name("d"));
  auto c12 = Kiv::make<Ucd9012Controller>(Kiv::Name("a"), Hardware::SmbusDeviceId{});
  auto c32 = Kiv::make<Ucd9032Controller>(Kiv::Name("b"), Hardware::SmbusDeviceId{});
  auto psoc = Kiv::make<PsocPowerController>(Kiv::Name("c"), Hardware::SmbusDeviceId{});
  auto pmbus = Kiv::make<PsocPmbusController>(Kiv::Name("e"), Hardware::SmbusDeviceId{});
  Ptr<Kiv::Entity> const rail = c12->railIs(1);
  struct Case {
    char const* type;
    Ptr<Kiv::Entity> entity;
    Kiv::U32 ownAttr; // read with opGet
    std::function<Kiv::U32()> observers;
  };
  auto count = [](auto const& e) { return [e] { return e->notifiees().count(); }; };
  std::vector<Case> const cases = {
      {"Inventory::VoltageRail", rail, 387, count(c12->rail(1))},
      {"Inventory::Ucd9012ControllerBase", c32, 654, count(c32)},
      {"Inventory::Ucd9012Controller", c12, 654, count(c12)},
      {"Inventory::Ucd9032Controller", c32, 654, count(c32)},
      {"Inventory::PsocPowerController", psoc, 654, count(psoc)},
      {"Inventory::PsocPmbusController", pmbus, 654, count(pmbus)},
      {"Inventory::Ucd9012ControllerDir", dir, 258, count(dir)},
  };
  for (Case const& c : cases) {
    KivType const* t = typeNamed(c.type);
    // A directory is foreign to every other type, a rail to the directory.
    Kiv::Entity* const foreign = c.entity == dir ? rail.ptr() : dir.ptr();
    Ptr<GenericIf> const none = t->genericIf_(foreign, false);
    ASSERT_NE(none, nullptr) << c.type;
    EXPECT_EQ(none->voidPtrIs(t), nullptr) << c.type;
    try {
      none->attributeOp({c.ownAttr, Op::opGet}, nullptr, nullptr);
      ADD_FAILURE() << c.type << ": used over no entity";
    } catch (Kiv::Exception const& e) {
      EXPECT_STREQ(e.what(), "null ValidPtr") << c.type;
    }
    EXPECT_EQ(t->genericIf_(nullptr, false)->voidPtrIs(t), nullptr) << c.type;

    Kiv::U32 const observers = c.observers();
    Ptr<GenericIf> a = t->genericIf_(c.entity.ptr(), true);
    Ptr<GenericIf> const b = t->genericIf_(c.entity.ptr(), false);
    EXPECT_NE(a, b);
    EXPECT_EQ(c.observers(), observers + 2) << c.type;
    EXPECT_TRUE(a->isConst());
    EXPECT_FALSE(b->isConst());
    EXPECT_EQ(a->voidPtrIs(t), c.entity.ptr()) << c.type;
    EXPECT_EQ(a->type(), t) << c.type;
    a = nullptr;
    EXPECT_EQ(c.observers(), observers + 1) << c.type;
  }
}

} // namespace
