// Every model type's descriptor hands out generic interfaces for a value, an
// argument list, a text and an entity, the same way for every type.
#include <Inventory/Types.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIfEntity.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Op = GenericIf::AttributeOp;

// A name that is not registered is recorded as a failure, with the name in the message, but the
// check does not stop the test: the lookup's result is handed back as it came.
KivType const* typeNamed(std::string const& name) {
  KivType const* t = KivType::typeNode(Kiv::Name(name));
  EXPECT_NE(t, nullptr) << name;
  return t;
}

Ptr<GenericIf> emptyList() { return Kiv::make<GenericIf::List_>(); }

// Asks the interface for its object under T's own descriptor and copies the value out. The copy
// lets callers pass a temporary interface, such as the one `op` returns. `gi` must be non-null and
// must really hold a T, because the pointer is dereferenced unchecked.
template <class T> T held(Ptr<GenericIf> const& gi) {
  return *static_cast<T const*>(gi->voidPtrIs(Kiv::KivTypeOf<T>::get()));
}

// Turns the attribute's name into its id first, so the tests speak in names as a generic client
// would. Index and value default to null, which is what a plain read passes.
Ptr<GenericIf> op(GenericIf& gi, char const* attr, Kiv::I32 code,
                  Ptr<GenericIf const> const& index = {}, Ptr<GenericIf> const& value = {}) {
  return gi.attributeOp({static_cast<Kiv::U32>(gi.attributeId(attr)), code}, index, value);
}

// The same double, bit for bit; any NaN for a NaN.
void expectSameDouble(double got, double want, std::string const& where) {
  // NaN has many bit patterns, so any of them will do. Every other value is compared by its bits,
  // because `==` would let 0.0 pass for -0.0 and a lost sign would go unseen.
  if (std::isnan(want))
    EXPECT_TRUE(std::isnan(got)) << where;
  else
    EXPECT_EQ(std::bit_cast<Kiv::U64>(got), std::bit_cast<Kiv::U64>(want)) << where << ": " << got;
}

// A voltage prints as the shortest text that reads back to it, through every
// path that prints one, and each path's text reads back to the same double.
TEST(DescriptorFactoriesTest, VoltagesPrintTheirShortestTextAndReadItBackExactly) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    double value;
    char const* text;
  } const rows[] = {
      {3.3, "3.3"},
      {0.1, "0.1"},
      {1e-300, "1e-300"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-0.0, "-0"},
      {-kInf, "-inf"},
      {kInf, "inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {1.25, "1.25"},
  };
  KivType const* volts = typeNamed("Units::Volts");
  auto dir = Kiv::make<Inventory::Ucd9012ControllerDir>(Kiv::Name("d"));
  auto c = dir->powerControllerIs(Kiv::Name("c"), Hardware::SmbusDeviceId(1));
  Ptr<GenericIf> const cIf = KivType::genericIf(c.ptr(), false);
  // Each row writes to a rail of its own, 0 for the first row up to 9 for the tenth, so a limit
  // left by an earlier row cannot make a later one pass.
  Kiv::U8 railId = 0;
  for (Row const& row : rows) {
    Units::Volts const v(row.value);
    Kiv::String8 const text(row.text);
    // The text form and its parser.
    EXPECT_EQ(Units::valueToStrep(v), text);
    // Closes the round trip on the bits: "5e-324" has to give back the smallest denormal and not
    // zero, and "-0" has to keep its sign.
    expectSameDouble(Units::kivParse(text, nullptr).value(), row.value, row.text);
    // The stream.
    std::ostringstream os;
    os << v;
    // The stream adds the unit while the other paths print the bare number: 3.3 gives "3.3 V" here
    // and "3.3" from `valueToStrep`.
    EXPECT_EQ(os.str(), std::string(row.text) + " V");
    // The descriptor's value and text factories.
    Ptr<GenericIf> const wrapped = volts->genericIf(static_cast<void const*>(&v), false);
    EXPECT_EQ(wrapped->strRep(), text);
    // The text factory is another overload of `genericIf`. The casts to `void const*` elsewhere
    // are there to pick the overload that takes a value.
    expectSameDouble(held<Units::Volts>(volts->genericIf(text, false)).value(), row.value,
                     row.text);
    // A rail's limit written from the text and read back by name.
    Ptr<GenericIf> const rail = op(*cIf, "rail", Op::opSet, {},
                                   testsupport::list({Kiv::KivTypeOf<Kiv::U8>::get()->genericIf(
                                       static_cast<void const*>(&railId), false)}));
    // `rail` came from setting the controller's "rail" attribute with a one-element argument list.
    // Setting the limit through it hands over a voltage that was itself built from text, so the
    // parser, the rail's interface and the rail all take part.
    op(*rail, "overrideVoutOvLimit", Op::opSet, {}, volts->genericIf(text, false));
    // Read through the typed API, this shows that the write reached the controller's own rail and
    // not a detached copy. The next line reads the same limit through the interface.
    expectSameDouble(c->rail(railId)->overrideVoutOvLimit().value(), row.value, row.text);
    EXPECT_EQ(op(*rail, "overrideVoutOvLimit", Op::opGet)->strRep(), text);
    ++railId;
  }
}

// What parses is taken, blanks after it too; anything else after it is the
// junk error at the column where it starts; a text that does not parse is
// the type's own error.
TEST(DescriptorFactoriesTest, EveryTextFactoryReportsJunkAfterItsValueOneWay) {
  // These three helpers give each outcome its own prefix, so a single expected string per row
  // tells a value, a junk error and a refusal apart.
  auto is = [](std::string strep) { return "value " + strep; };
  auto junkAt = [](int column) { return "junk at column " + std::to_string(column); };
  auto refused = [](std::string what) { return "refused " + what; };
  struct Row {
    char const* type;
    std::string text;
    std::string expected;
  };
  // This text is 74 characters long. An "x" put right after it therefore stands at column 74,
  // counting from zero, and a ")" after two blanks at column 76.
  std::string const rail =
      "Value('Inventory::ExternalVoltageRail', ** {'railNum': 3, 'faultType': 1})";
  // Columns count from zero over the whole text, leading blanks included, so " 7 x" has its junk
  // at 3. An enum's bare word is read to its end, which makes "gpiox" an unknown word and a
  // refusal. A closing quote ends the value, so "'gpio'x" is junk at 6, and "Truex" yields True
  // with junk at 4.
  std::vector<Row> const rows = {
      // enums of the model and of a sibling library
      {"Inventory::CauseType", "gpio", is("'gpio'")},
      {"Inventory::CauseType", " 'gpio' ", is("'gpio'")},
      {"Inventory::CauseType", "gpio \t", is("'gpio'")},
      {"Inventory::CauseType", "gpio x", junkAt(5)},
      {"Inventory::CauseType", "'gpio' x", junkAt(7)},
      {"Inventory::CauseType", "'gpio'x", junkAt(6)},
      {"Inventory::CauseType", "gpio(1)", junkAt(4)},
      {"Inventory::CauseType", "gpiox", refused("CauseType")},
      {"Inventory::CauseType", "CauseType(1)", refused("CauseType")},
      {"Inventory::CauseType", "", refused("CauseType")},
      {"Inventory::ReloadCauses", "lower,upper", junkAt(5)},
      {"Inventory::ReloadCauses", "'lower' ", is("'lower'")},
      {"Hardware::SmbusDelay", "delay50ms x", junkAt(10)},
      {"Hardware::SmbusDelay", "'delay1ms' ", is("'delay1ms'")},
      {"Hardware::SmbusDelay", "delay", refused("SmbusDelay")},
      // value types
      {"Inventory::ExternalVoltageRail", rail + " ", is(rail)},
      {"Inventory::ExternalVoltageRail", rail + "x", junkAt(74)},
      {"Inventory::ExternalVoltageRail", rail + "  )", junkAt(76)},
      {"Inventory::Cause", "Value('Inventory::Cause', ** {}) x", junkAt(33)},
      {"Inventory::Cause", "Value('Inventory::Cause', ** {'bitNum': 1})",
       refused("Cause has no such attribute: bitNum")},
      // builtins
      {"U8", "7 ", is("7")},
      {"U8", " 7 x", junkAt(3)},
      {"U8", "300", refused("U8: 300 is out of range")},
      {"bool", "True ", is("True")},
      {"bool", "Truex", junkAt(4)},
      {"Kiv::String8", "'a' 'b'", junkAt(4)},
      {"Kiv::Name", "'n'x", junkAt(3)},
      {"Hardware::SmbusDeviceId", "0x34 ", is("0x34")},
      {"Hardware::SmbusDeviceId", "0x34 x", junkAt(5)},
      {"Hardware::SmbusDeviceId", "0x100", refused("SmbusDeviceId")},
      {"Units::Volts", " 3.3 ", is("3.3")},
      {"Units::Volts", "3.3V", junkAt(3)},
      {"Units::Volts", "volts", refused("Volts")},
      // entity references
      {"Inventory::Ucd9012Controller", "None ", is("None")},
      {"Inventory::Ucd9012Controller", "None x", junkAt(5)},
      {"Inventory::Ucd9012Controller", "'nobody' x", junkAt(9)},
  };
  for (Row const& row : rows) {
    std::string got;
    try {
      // The parsed value is printed again, so the comparison sees its canonical text: " 'gpio' "
      // and "gpio" both come back as "'gpio'".
      got = is(std::string(
          typeNamed(row.type)->genericIf(Kiv::String8(row.text), false)->strRep().view()));
    } catch (Kiv::RangeException const& e) {
      // A junk error's message ends with the whole input, which is cut off to leave the column:
      // "junk at column 5 deserializing gpio x" becomes "junk at column 5". Both the start and the
      // tail must match. Any other message counts as the type's refusal and is kept whole.
      std::string const what = e.what();
      std::string const tail = " deserializing " + row.text;
      bool const junk = what.starts_with("junk at column ") && what.ends_with(tail);
      got = junk ? what.substr(0, what.size() - tail.size()) : refused(what);
    }
    EXPECT_EQ(got, row.expected) << row.type << " from \"" << row.text << '"';
  }
}

// Every entity's name and whether it has an attribute-log interface are
// read by name through the framework's base interface, and written by none.
TEST(DescriptorFactoriesTest, EveryEntityReadsItsNameAndAttributeLogFlag) {
  using namespace Inventory;
  auto dir = Kiv::make<Ucd9012ControllerDir>(Kiv::Name("d"));
  auto c32 = dir->ucd9032PowerControllerIs(Kiv::Name("c32"), Hardware::SmbusDeviceId(1));
  auto c12 = dir->powerControllerIs(Kiv::Name("c12"), Hardware::SmbusDeviceId(2));
  struct Case {
    char const* type;
    Ptr<Kiv::Entity> entity;
  };
  // The second row wraps a controller through its base type's descriptor, so the checks below also
  // cover an interface whose type is not the entity's most derived one.
  std::vector<Case> const cases = {
      {"Inventory::Ucd9032Controller", c32},
      {"Inventory::Ucd9012ControllerBase", c12},
      {"Inventory::VoltageRail", c12->railIs(4)},
      {"Inventory::Ucd9012ControllerDir", dir},
  };
  auto opError = [](auto const& f) {
    try {
      f();
    } catch (Kiv::GenericIfOpNotSupportedException const& e) {
      return std::string(e.what()) + " " + std::to_string(e.opId());
    } catch (Kiv::Exception const& e) {
      return std::string("other: ") + e.what();
    }
    return std::string("<none>");
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type);
    KivType const* t = typeNamed(c.type);
    Ptr<GenericIf> const gi = t->genericIf_(c.entity.ptr(), false);
    // The interface reports the descriptor that made it, even when the entity is of a more derived
    // type.
    EXPECT_EQ(gi->type(), t);
    EXPECT_EQ(gi->attributeId("name"), Kiv::Entity::nameId);
    EXPECT_EQ(gi->attributeId("kivHasAttrLogInterface"), Kiv::Entity::kivHasAttrLogInterfaceId);
    Ptr<GenericIf> const name = op(*gi, "name", Op::opGet);
    EXPECT_EQ(held<Kiv::Name>(name), c.entity->name());
    EXPECT_EQ(name->strRep(), Kiv::valueToStrep(c.entity->name()));
    EXPECT_TRUE(held<bool>(op(*gi, "kivHasAttrLogInterface", Op::opGet)));
    Kiv::Name const other("other");
    Ptr<GenericIf> const otherIf =
        Kiv::KivTypeOf<Kiv::Name>::get()->genericIf(static_cast<void const*>(&other), false);
    // The number is the code of the refused operation: 128 for `opSet`, 129 for `opDel` and 100
    // for `opEquals`.
    EXPECT_EQ(opError([&] { op(*gi, "name", Op::opSet, {}, otherIf); }), "name 128");
    EXPECT_EQ(opError([&] { op(*gi, "kivHasAttrLogInterface", Op::opDel); }),
              "kivHasAttrLogInterface 129");
    EXPECT_EQ(opError([&] { op(*gi, "name", Op::opEquals); }), "name 100");
    // Reads the name once more, to show that the refused operations left it as it was.
    EXPECT_EQ(held<Kiv::Name>(op(*gi, "name", Op::opGet)), c.entity->name());
    // The name is a single value and not a keyed collection, so an index is refused even on a
    // read, and the error carries the attribute's name.
    EXPECT_EQ(testsupport::errorOf<Kiv::GenericIfBadIndexException>(
                  [&] { op(*gi, "name", Op::opGet, otherIf); }),
              "name");
    // The same set that raised "name 128" on a modifiable interface raises the const error here,
    // so constness is checked before the attribute decides whether it supports the operation.
    EXPECT_EQ(testsupport::errorOf<Kiv::GenericIfConstException>([&] {
                op(*t->genericIf_(c.entity.ptr(), true), "name", Op::opSet, {}, otherIf);
              }),
              "attempting to modify a const instance");
  }
}

TEST(DescriptorFactoriesTest, ValueFactoriesCopyAndListFactoriesBuildModifiableValues) {
  using namespace Inventory;
  // The table below points at these locals, so they must outlive it. Each is overwritten after its
  // interface is built: `kind`, for instance, goes from 1 to 0, and an interface that merely
  // pointed at it would then print another text.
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
    // The text has to be taken before the change, since it is the only record of what the
    // interface held at first.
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
      // The const flag is passed as true and still the result is modifiable: the list factory
      // builds a new value and does not apply the flag. The enum has no list factory and is
      // skipped.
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
  // The closure keeps its own copy of the concrete handle, because the table's `Ptr<Kiv::Entity>`
  // has lost the type through which the observers are counted.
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
    // A foreign entity does not give a null interface. It gives a real one that holds no entity,
    // which is why the fatal check comes first and the lines after it may use `none`.
    Ptr<GenericIf> const none = t->genericIf_(foreign, false);
    ASSERT_NE(none, nullptr) << c.type;
    EXPECT_EQ(none->voidPtrIs(t), nullptr) << c.type;
    try {
      none->attributeOp({c.ownAttr, Op::opGet}, nullptr, nullptr);
      // Reached only when the read above raised nothing, which would mean that the interface
      // worked without an entity.
      ADD_FAILURE() << c.type << ": used over no entity";
    } catch (Kiv::Exception const& e) {
      EXPECT_STREQ(e.what(), "null ValidPtr") << c.type;
    }
    EXPECT_EQ(t->genericIf_(nullptr, false)->voidPtrIs(t), nullptr) << c.type;

    // Counts are compared with this starting point and not with fixed numbers, so observers that
    // are already there do not matter. Two interfaces must add exactly two.
    Kiv::U32 const observers = c.observers();
    Ptr<GenericIf> a = t->genericIf_(c.entity.ptr(), true);
    Ptr<GenericIf> const b = t->genericIf_(c.entity.ptr(), false);
    EXPECT_NE(a, b);
    EXPECT_EQ(c.observers(), observers + 2) << c.type;
    EXPECT_TRUE(a->isConst());
    EXPECT_FALSE(b->isConst());
    EXPECT_EQ(a->voidPtrIs(t), c.entity.ptr()) << c.type;
    EXPECT_EQ(a->type(), t) << c.type;
    // Drops the only reference to the first interface. Its observer must go with it while the one
    // of `b` stays, so the count falls from two above the start to one.
    a = nullptr;
    EXPECT_EQ(c.observers(), observers + 1) << c.type;
  }
}

} // namespace
