// Fields an entity seldom sets cost no allocation until one is set: a
// default stored into an entity that never had one allocates nothing, and
// the fields that live together allocate at most once between them.
#include "NewCount.h"

#include <Inventory/Ucd9012Controller.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace Inventory;
using testsupport::allocationsOf;

// One group of fields that live together: each field's setter given its
// default, and given another value.
struct Group {
  char const* name;
  std::vector<std::function<void(Ucd9012ControllerBase&)>> defaults, values;
};

TEST(SeldomFieldsTest, DefaultsAllocateNothingAndAGroupAllocatesOnceAtMost) {
  Kiv::String8 const text("x");
  auto const eeprom = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  auto const wp = Kiv::make<Gpo>(Kiv::Name("wp"));
  std::vector<Group> groups;
  Group& component = groups.emplace_back(Group{"component texts", {}, {}});
  ComponentBase::Attrs::forEach([&](auto line) {
    using L = decltype(line);
    if constexpr (L::kind == Kiv::AttrKind::text) {
      component.defaults.push_back([](auto& c) { L::set(c, Kiv::String8()); });
      component.values.push_back([&text](auto& c) { L::set(c, text); });
    }
  });
  groups.push_back({"kernel-panic references",
                    {[](auto& c) { c.kernelPanicEepromIs(nullptr); },
                     [](auto& c) { c.kernelPanicEepromWriteProtectIs(nullptr); }},
                    {[&](auto& c) { c.kernelPanicEepromIs(eeprom); },
                     [&](auto& c) { c.kernelPanicEepromWriteProtectIs(wp); }}});
  // A rail's: on rail 1, which the controller has.
  auto const onRail = [](void (*f)(VoltageRail&)) {
    return [f](Ucd9012ControllerBase& c) { f(*c.rail(1)); };
  };
  Group& limits = groups.emplace_back(Group{"rail limits", {}, {}});
  VoltageRail::Attrs::forEach([&](auto line) {
    using L = decltype(line);
    limits.defaults.push_back(onRail([](VoltageRail& r) { L::set(r, VoltageRail::kNoLimit); }));
    limits.values.push_back(onRail([](VoltageRail& r) { L::set(r, Units::Volts(1.5)); }));
  });
  groups.push_back({"sensor fields",
                    {onRail([](VoltageRail& r) { r.descriptionIs(Kiv::String8()); }),
                     onRail([](VoltageRail& r) { r.envSensorStatusIs(0); }),
                     onRail([](VoltageRail& r) { r.envSensorConfigIs(0); })},
                    {[&text](auto& c) { c.rail(1)->descriptionIs(text); },
                     onRail([](VoltageRail& r) { r.envSensorStatusIs(3); }),
                     onRail([](VoltageRail& r) { r.envSensorConfigIs(4); })}});

  for (Group const& g : groups) {
    SCOPED_TRACE(g.name);
    auto c = Kiv::make<Ucd9012Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(1));
    c->railIs(1);
    for (auto const& set : g.defaults)
      EXPECT_EQ(allocationsOf([&] { set(*c); }), 0);
    EXPECT_LE(allocationsOf([&] {
                for (auto const& set : g.values)
                  set(*c);
              }),
              1);
    for (auto const& set : g.defaults)
      EXPECT_EQ(allocationsOf([&] { set(*c); }), 0) << "set back";
  }
}

} // namespace
