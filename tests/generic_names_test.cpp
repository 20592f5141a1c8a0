// Every attribute name an interface resolves, on every type a client can
// reach by name: each is read, counted, or refused as an operation it does
// not support; none is unknown once resolved. And what a client that knows
// only names is told when it gets one wrong.
#include <Inventory/Devices.h>
#include <Inventory/PowerController.h>
#include <Inventory/Sensor/VoltageSensor.h>
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivAttr.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Op = GenericIf::AttributeOp;

struct Subject {
  std::string what;
  Ptr<GenericIf> gi;
};

// Asks the entity for its own type node, so an entity passed as the base class still gets the
// interface of its actual type, with that type's attributes.
Ptr<GenericIf> entityIf(Kiv::Entity& e, bool isConst) {
  return e.fwkType()->genericIf_(&e, isConst);
}

// One interface of every model and sibling type, const and not.
std::vector<Subject> subjects(std::vector<Ptr<Kiv::Entity>>& keep) {
  auto const dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  Ptr<Ucd9012Controller> const c = dir->powerControllerIs("p", Hardware::SmbusDeviceId(1)).ptr();
  std::vector<Ptr<Kiv::Entity>> entities{
      dir,
      c,
      dir->ucd9032PowerControllerIs("u", Hardware::SmbusDeviceId(2)).ptr(),
      dir->psocPowerControllerIs("s", Hardware::SmbusDeviceId(3)).ptr(),
      Kiv::make<PsocPmbusController>(Kiv::Name("m"), Hardware::SmbusDeviceId(4)),
      Kiv::make<Ucd9012ControllerBase>(Kiv::Name("b"), Hardware::SmbusDeviceId(5)),
      c->railIs(7).ptr(),
      Kiv::make<PowerController>(Kiv::Name("pc"), Hardware::SmbusDeviceId(6)),
      Kiv::make<Smbus::Device>(Kiv::Name("dev"), Hardware::SmbusDeviceId(7)),
      Kiv::make<ComponentBase>(Kiv::Name("part")),
      Kiv::make<Sensor::VoltageSensor>(Kiv::Name("vs")),
      Kiv::make<I2cDevice>(Kiv::Name("eeprom")),
      Kiv::make<Gpo>(Kiv::Name("wp")),
      Kiv::make<GpioPin>(Kiv::Name("reset")),
      Kiv::make<Smbus::Bus>(Kiv::Name("bus")),
  };
  std::vector<Subject> all;
  for (bool isConst : {false, true}) {
    for (auto const& e : entities)
      all.push_back({e->fullName().str(), entityIf(*e, isConst)});
    // Value types and enums need no object of their own: a null address gives an interface holding
    // the default value.
    for (KivType const* t : std::initializer_list<KivType const*>{
             Cause::_fwkType(), PsocCause::_fwkType(), PageFaultCause::_fwkType(),
             ExternalVoltageRail::_fwkType(), _fwkType_CauseType(), _fwkType_ReloadCauses()})
      all.push_back(
          {t->fullName().string().str(), t->genericIf(static_cast<void const*>(nullptr), isConst)});
  }
  // Hands the entities to the caller, which has to keep them alive for as long as it uses the
  // interfaces. This comes last because the loops above still read the vector, and moving from it
  // leaves it empty.
  keep = std::move(entities);
  return all;
}

TEST(GenericNamesTest, EveryNameThatResolvesIsReadOrRefusedAsNotSupported) {
  // Declared outside the loop so that the entities outlive the list of subjects the loop walks.
  std::vector<Ptr<Kiv::Entity>> keep;
  for (Subject const& s : subjects(keep)) {
    KivType const* const type = s.gi->type();
    ASSERT_NE(type, nullptr) << s.what;
    for (Ptr<Kiv::KivAttr> const& a : type->attributes()) {
      std::string const name = a->name().string().str();
      SCOPED_TRACE(s.what + (s.gi->isConst() ? " (const) " : " ") + name);
      // Declared before the try because it is used after it. The catch branch continues with the
      // next attribute, so id is never read unassigned.
      Kiv::AttributeId id;
      try {
        id = s.gi->attributeId(Kiv::String8(name));
      } catch (Kiv::GenericIfUnknownAttrException const&) {
        // An enum's enumerators are attributes of its type, not of its
        // interface: only "value" resolves there.
        EXPECT_TRUE(type->isEnumType()) << "does not resolve";
        continue;
      }
      EXPECT_EQ(id, a->id());
      // A collection is counted, anything else read.
      bool const collection = a->keyType() != nullptr;
      // A key type marks a collection. Without an index, opGet could not say which entry is meant,
      // so a collection is asked for its count, which is called with neither index nor value.
      Op const op{static_cast<Kiv::U32>(id), collection ? Op::opMemberCount : Op::opGet};
      try {
        s.gi->attributeOp(op, nullptr, nullptr);
      } catch (Kiv::GenericIfOpNotSupportedException const& e) {
        // A refusal has to name the attribute and, through opId, repeat the operation code that
        // was asked for.
        EXPECT_EQ(std::string(e.what()), name);
        EXPECT_EQ(e.opId(), op.opId);
      } catch (Kiv::Exception const& e) {
        // The handler for the base class comes second and takes what the first does not.
        // GenericIfUnknownAttrException lands here too: an id that attributeId handed out but
        // attributeOp does not know is a failure.
        ADD_FAILURE() << "refused with " << e.fwkExceptionId() << ": " << e.what();
      }
    }
  }
}

template <class T> Ptr<GenericIf> wrap(T const& v) {
  return Kiv::KivTypeOf<T>::get()->genericIf(static_cast<void const*>(&v), false);
}

// Where the text is a name alone, as the interface's errors are, the
// context says the rest; where the framework chose the text, the text does.
TEST(GenericNamesTest, AnErrorSaysWhatWasWrongAndWithWhat) {
  auto const dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  Ptr<Ucd9012Controller> const c = dir->powerControllerIs("p", Hardware::SmbusDeviceId(1)).ptr();
  Ptr<GenericIf> const gi = entityIf(*c, false);
  Ptr<GenericIf> const dirIf = entityIf(*dir, false);
  // Resolves names on the controller's interface, not the directory's. Calls made in the arguments
  // of op run while the table is built, outside the try below, so a name that fails to resolve
  // there ends the test instead of failing its row.
  auto const id = [&](char const* name) { return static_cast<Kiv::U32>(gi->attributeId(name)); };
  // One operation on `g`, which it holds.
  auto const op = [](Ptr<GenericIf> const& g, Kiv::U32 attr, Kiv::I32 code,
                     Ptr<GenericIf> const& value, Ptr<GenericIf const> const& index = nullptr) {
    // Captures by value, so the closure keeps its interfaces until the row is run, after the
    // temporaries in the table are gone. The index comes last in op so that it can default to
    // null, but attributeOp takes it before the value.
    return [g, attr, code, value, index] { g->attributeOp({attr, code}, index, value); };
  };
  Ptr<GenericIf> const name = wrap(Kiv::Name("x"));
  Inventory::PsocCause const psoc;
  struct Row {
    char const* what;
    std::function<void()> run;
    // What e.what() and e.context() must return. An empty context means that the text is complete
    // by itself.
    std::string text, context;
  } const rows[] = {
      {"a misspelt name", [&] { gi->attributeId("pollingEnabld"); },
       "Inventory::Ucd9012Controller has no attribute 'pollingEnabld'", ""},
      {"an unknown id", op(gi, 999, Op::opGet, nullptr),
       "Inventory::Ucd9012Controller has no attribute 999", ""},
      {"a scalar walked", [&] { gi->attributeIteratorConst(id("pollingEnabled")); },
       "pollingEnabled of Inventory::Ucd9012Controller is no collection", ""},
      {"a value of another type", op(gi, id("pollingEnabled"), Op::opSet, wrap(Kiv::U32(1))), "U32",
       "pollingEnabled: expected bool, given U32"},
      {"no value", op(gi, id("pollingEnabled"), Op::opSet, nullptr), "pollingEnabled",
       "pollingEnabled: expected bool, given none"},
      {"an entry of another type",
       op(gi, id("cause"), Op::opSet, PsocCause::_fwkType()->genericIf(&psoc, false),
          wrap(Kiv::U32(1))),
       "PsocCause", "cause: expected Inventory::Cause, given Inventory::PsocCause"},
      {"a key of another type", op(gi, id("cause"), Op::opGet, nullptr, name), "Name",
       "kiv_index: expected U32, given Kiv::Name"},
      {"an argument of another type",
       op(dirIf, Ucd9012ControllerDir::powerControllerId, Op::opSet,
          testsupport::list({name, wrap(Kiv::U32(2))})),
       "U32", "deviceId: expected Hardware::SmbusDeviceId, given U32"},
      {"no argument list", op(dirIf, Ucd9012ControllerDir::powerControllerId, Op::opSet, name),
       "Kiv::GenericIf::List_", "expected an argument list, given Kiv::Name"},
      {"a field of another type",
       op(Cause::_fwkType()->genericIf(static_cast<void const*>(nullptr), false), 5, Op::opSet,
          wrap(Kiv::U32(1))),
       "U32", "isRemote: expected bool, given U32"},
      {"an interface over no entity",
       op(VoltageRail::_fwkType()->genericIf_(nullptr, false), 387, Op::opGet, nullptr),
       "null ValidPtr", "this generic interface of Inventory::VoltageRail holds no entity"},
      {"an enumerator misspelt",
       [] { _fwkType_CauseType()->genericIf(Kiv::String8("Gpio"), false); }, "CauseType",
       "'Gpio' is no CauseType: other, gpio, mon"},
      {"a sibling enumerator misspelt",
       [] { Kiv::KivTypeOf<Hardware::SmbusDelay>::get()->genericIf(Kiv::String8("1ms"), false); },
       "SmbusDelay", "'1ms' is no SmbusDelay: delay0, delay1ms, delay10ms, delay50ms"},
      {"a device id out of range",
       [] {
         // 0x100 is 256, one past the largest id, 0xff or 255, so this tests the upper bound
         // exactly.
         Kiv::KivTypeOf<Hardware::SmbusDeviceId>::get()->genericIf(Kiv::String8("0x100"), false);
       },
       "SmbusDeviceId", "'0x100' is no SmbusDeviceId: a number from 0 to 0xff"},
      {"a field's text",
       [] { Kiv::strepToValue<Cause>("Value('Inventory::Cause', ** {'id': 'x'})"); },
       "attribute id: expected a number, found \"'x'})\"", ""},
      {"a ValidPtr made null",
       [&] {
         auto x = dir->powerControllerIs("p", Hardware::SmbusDeviceId(1));
         // The exception has to come from this assignment, at the place of the mistake, and not
         // from a later use of x.
         x = nullptr;
       },
       "null ValidPtr", "a Kiv::ValidPtr never holds null: hold what may be null in a Kiv::Ptr"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    try {
      row.run();
      // Reached when run returns normally. The failure is recorded without leaving the test, so
      // the loop goes on to the next row.
      ADD_FAILURE() << "no error";
    } catch (Kiv::Exception const& e) {
      // Both strings are compared whole. Setting pollingEnabled with a U32, for instance, must
      // give the bare text U32, and the context must add the attribute, the expected bool and the
      // given type.
      EXPECT_EQ(std::string(e.what()), row.text);
      EXPECT_EQ(e.context().str(), row.context);
    }
  }
}

} // namespace
