// The plain generic interface of the sibling entity types: every level of a
// power controller's chain (component, SMBus device, power controller) and
// of a voltage sensor answers its own attributes by id and name.
#include <Inventory/Devices.h>
#include <Inventory/PowerController.h>
#include <Inventory/Sensor/VoltageSensor.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivAttr.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace Inventory;
using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::String8;
using Op = GenericIf::AttributeOp;
namespace Ids = Kiv::ExceptionIds;

// The static type of the argument picks the descriptor, so the caller has to spell the exact type:
// wrap(Kiv::U16(7)) carries a U16, while a bare 7 would ask for the descriptor of int. The cast to
// void const* selects the overload that reads a value through its address, not the ones taking a
// list or a text.
template <class T> Ptr<GenericIf> wrap(T const& v) {
  return Kiv::KivTypeOf<T>::get()->genericIf(static_cast<void const*>(&v), false);
}

// The descriptor comes from the object itself through fwkType(), so one helper serves controllers,
// sensors, pins, buses and devices alike. Passing isConst as true gives an interface that still
// reads but refuses every change.
Ptr<GenericIf> entityIf(Kiv::Entity* e, bool isConst = false) {
  return e->fwkType()->genericIf_(e, isConst);
}

// The last two arguments are swapped on the way: attributeOp() takes the index before the value,
// while here the value comes first because only the refusal rows pass an index. A literal 0 as id
// would be ambiguous with the overload below, since 0 is also a null char const*.
Ptr<GenericIf> call(GenericIf& gi, Kiv::U32 id, Kiv::I32 code,
                    Ptr<GenericIf> const& value = nullptr,
                    Ptr<GenericIf const> const& index = nullptr) {
  return gi.attributeOp({id, code}, index, value);
}

// The name is resolved first, so an unknown one throws out of attributeId() before any operation
// is tried. Tests that want the operation itself to meet an unknown attribute therefore pass a
// number, such as 999.
Ptr<GenericIf> call(GenericIf& gi, char const* attr, Kiv::I32 code,
                    Ptr<GenericIf> const& value = nullptr,
                    Ptr<GenericIf const> const& index = nullptr) {
  return call(gi, static_cast<Kiv::U32>(gi.attributeId(attr)), code, value, index);
}

// An interface whose own class stands on the power controller's levels, as
// a model type's interface does, so it reaches them over no entity too.
class OnPowerControllerLevels : public Kiv::GenericIfEntity {
public:
  using GenericIfEntity::GenericIfEntity;
  // Lookup starts at this level even when the interface holds no entity. That lets the rows over
  // none find ids 514 and 258 and fail only when the missing entity is needed.
  Kiv::GenericIfLevel const* baseLevel() const noexcept override {
    return PowerController::interfaceLevel();
  }
};

// A fresh fixture is built for each test, so every test starts from an untouched controller and
// sensor. The checks for version 0 after the refusals depend on that.
class SiblingGenericIfTest : public ::testing::Test {
protected:
  // The id 0x20 is the value that later tests read back as text and expect to survive a refused
  // write.
  Ptr<PowerController> pc =
      Kiv::make<PowerController>(Kiv::Name("pc"), Hardware::SmbusDeviceId(0x20));
  Ptr<Sensor::VoltageSensor> sensor = Kiv::make<Sensor::VoltageSensor>(Kiv::Name("vs"));
  Ptr<GpioPin> pin = Kiv::make<GpioPin>(Kiv::Name("reset"));
  Ptr<Smbus::Bus> bus = Kiv::make<Smbus::Bus>(Kiv::Name("bus0"));
  // Members are initialised in the order they are declared, so the two interfaces must stay below
  // the entities they are made from.
  Ptr<GenericIf> pcIf = entityIf(pc.ptr());
  Ptr<GenericIf> sensorIf = entityIf(sensor.ptr());
};

// Each row goes through the full circle: set by name through the interface, check the entity with
// its own typed getter, then read through the interface and compare with what was written.
TEST_F(SiblingGenericIfTest, WritesReachTheEntityAndReadsGiveThemBackCountingTheAccess) {
  // The two pointers are borrowed from the fixture, which outlives the rows. The check is a
  // function so that it runs after the write and not while the table is being built.
  struct Row {
    GenericIf* gi;
    Kiv::Entity* entity;
    char const* attr;
    Ptr<GenericIf> value;
    std::function<bool()> stored;
  };
  Row const rows[] = {
      {pcIf.ptr(), pc.ptr(), "description", wrap(String8("main board")),
       [&] { return pc->description() == String8("main board"); }},
      {pcIf.ptr(), pc.ptr(), "requirement", wrap(optional),
       [&] { return pc->requirement() == optional; }},
      {pcIf.ptr(), pc.ptr(), "uNum", wrap(Kiv::U16(7)), [&] { return pc->uNum() == 7; }},
      {pcIf.ptr(), pc.ptr(), "upstreamBus", entityIf(bus.ptr()),
       [&] { return pc->upstreamBus() == bus; }},
      {pcIf.ptr(), pc.ptr(), "addrSize", wrap(Hardware::addrSize2),
       [&] { return pc->addrSize() == Hardware::addrSize2; }},
      {pcIf.ptr(), pc.ptr(), "writeNoStopReadCurrent", wrap(true),
       [&] { return pc->writeNoStopReadCurrent(); }},
      {pcIf.ptr(), pc.ptr(), "readDelay", wrap(Hardware::delay10ms),
       [&] {
         // The write delay is looked at too, so a value that landed in the neighbouring attribute
         // would fail the row. The rows for the two config attributes guard their status
         // attributes in the same way.
         return pc->readDelay() == Hardware::delay10ms && pc->writeDelay() == Hardware::delay0;
       }},
      {pcIf.ptr(), pc.ptr(), "busTimeout", wrap(Hardware::timeout35ms),
       [&] { return pc->busTimeout() == Hardware::timeout35ms; }},
      {pcIf.ptr(), pc.ptr(), "controllerConfig", wrap(Kiv::U32(0xdeadbeef)),
       [&] { return pc->controllerConfig() == 0xdeadbeef && pc->controllerStatus() == 0; }},
      {pcIf.ptr(), pc.ptr(), "autoStartPowerProgram", wrap(true),
       [&] { return pc->autoStartPowerProgram(); }},
      {pcIf.ptr(), pc.ptr(), "resetGpioPin", entityIf(pin.ptr()),
       [&] { return pc->resetGpioPin() == pin; }},
      {sensorIf.ptr(), sensor.ptr(), "description", wrap(String8("vout")),
       [&] { return sensor->description() == String8("vout"); }},
      {sensorIf.ptr(), sensor.ptr(), "expectedVoltage", wrap(Units::Volts(12.5)),
       [&] { return sensor->expectedVoltage() == Units::Volts(12.5); }},
      {sensorIf.ptr(), sensor.ptr(), "envSensorConfig", wrap(Kiv::U32(3)),
       [&] { return sensor->envSensorConfig() == 3 && sensor->envSensorStatus() == 0; }},
      {sensorIf.ptr(), sensor.ptr(), "sensorId", wrap(Sensor::SensorId(9)),
       [&] { return sensor->sensorId() == 9; }},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.attr);
    // A successful set has no result to hand back, hence the null.
    EXPECT_EQ(call(*row.gi, row.attr, Op::opSet, row.value), nullptr);
    EXPECT_TRUE(row.stored());
    // The count is sampled after stored() has run its getters, so only the read through the
    // interface lies between the two samples, and it must add exactly one.
    Kiv::U32 const accesses = row.entity->accessCount();
    Ptr<GenericIf> const read = call(*row.gi, row.attr, Op::opGet);
    EXPECT_EQ(row.entity->accessCount(), accesses + 1);
    // A null here ends the whole test, later rows included, because the next lines dereference the
    // result.
    ASSERT_NE(read, nullptr);
    // The type is compared as well as the text, since a number of another width could print the
    // same digits.
    EXPECT_EQ(read->type(), row.value->type());
    EXPECT_EQ(read->strRep(), row.value->strRep());
  }
}

TEST_F(SiblingGenericIfTest, AReferenceIsClearedByNullAndTakesOnlyItsOwnType) {
  // The pin is set first so that the null written next has something to clear.
  call(*pcIf, "resetGpioPin", Op::opSet, entityIf(pin.ptr()));
  // Leaving out the value passes null. A reference takes that as "none", whereas a bool, an enum
  // or a voltage refuses it, as the null rows further down show.
  EXPECT_EQ(call(*pcIf, "resetGpioPin", Op::opSet), nullptr);
  EXPECT_EQ(pc->resetGpioPin(), nullptr);
  EXPECT_EQ(call(*pcIf, "resetGpioPin", Op::opGet), nullptr);

  // A pin is an entity just as a bus is, so this shows that the attribute checks for its own
  // entity type and not merely for some entity. The reference stays empty after the throw.
  EXPECT_THROW(call(*pcIf, "upstreamBus", Op::opSet, entityIf(pin.ptr())),
               Kiv::GenericIfTypeException);
  EXPECT_EQ(pc->upstreamBus(), nullptr);
}

TEST_F(SiblingGenericIfTest, AConstInterfaceStillReadsEveryLevel) {
  // The value is set on the entity directly, as the const interface would refuse the write.
  pc->descriptionIs("board");
  Ptr<GenericIf> const constIf = entityIf(pc.ptr(), true);
  Ptr<GenericIf> const read = call(*constIf, "description", Op::opGet);
  // Text is rendered inside single quotes, so the stored board reads back as 'board'.
  EXPECT_EQ(read->strRep(), String8("'board'"));
  // Constness passes on from the interface to the value read through it.
  EXPECT_TRUE(read->isConst());
  EXPECT_EQ(call(*constIf, "deviceId", Op::opGet)->strRep(), String8("0x20"));
}

TEST_F(SiblingGenericIfTest, RefusalsNameWhatWasRefused) {
  Ptr<GenericIf> const constPc = entityIf(pc.ptr(), true);
  Ptr<GenericIf> const constSensor = entityIf(sensor.ptr(), true);
  Ptr<GenericIf> const overNone = Kiv::make<OnPowerControllerLevels>(nullptr, false);
  // None of the attributes tried with it is a collection, so any index at all is refused, whatever
  // its value.
  Ptr<GenericIf const> const index = wrap(Kiv::U32(1));
  struct Row {
    char const* what;
    std::function<void()> run;
    Kiv::ExceptionId id;
    char const* text;
  };
  // The rows also fix the order of the checks: a const interface refuses before it looks at
  // whether the attribute is read only (386) or exists at all (999). The texts differ by cause: a
  // null value names the attribute, while a value of the wrong type names the type that was given.
  Row const rows[] = {
      {"const, own level", [&] { call(*constPc, "controllerConfig", Op::opSet, wrap(1u)); },
       Ids::genericIfConst, "attempting to modify a const instance"},
      {"const, lowest level", [&] { call(*constPc, "description", Op::opSet, wrap(String8())); },
       Ids::genericIfConst, "attempting to modify a const instance"},
      {"const before read only", [&] { call(*constPc, 386, Op::opSet, wrap(1u)); },
       Ids::genericIfConst, "attempting to modify a const instance"},
      {"const before unknown", [&] { call(*constPc, 999, Op::opDel); }, Ids::genericIfConst,
       "attempting to modify a const instance"},
      {"const sensor", [&] { call(*constSensor, "sensorId", Op::opSet, wrap(Kiv::U8(1))); },
       Ids::genericIfConst, "attempting to modify a const instance"},
      {"index on a read", [&] { call(*pcIf, "controllerConfig", Op::opGet, nullptr, index); },
       Ids::genericIfBadIndex, "controllerConfig"},
      {"index on a write", [&] { call(*pcIf, "description", Op::opSet, wrap(String8()), index); },
       Ids::genericIfBadIndex, "description"},
      {"index on a sensor", [&] { call(*sensorIf, "expectedVoltage", Op::opGet, nullptr, index); },
       Ids::genericIfBadIndex, "expectedVoltage"},
      {"null bool", [&] { call(*pcIf, "autoStartPowerProgram", Op::opSet); }, Ids::genericIfType,
       "autoStartPowerProgram"},
      {"null enum", [&] { call(*pcIf, "requirement", Op::opSet); }, Ids::genericIfType,
       "requirement"},
      {"null volts", [&] { call(*sensorIf, "expectedVoltage", Op::opSet); }, Ids::genericIfType,
       "expectedVoltage"},
      {"wrong type", [&] { call(*pcIf, "busTimeout", Op::opSet, wrap(Kiv::U32(25))); },
       Ids::genericIfType, "U32"},
      {"read only", [&] { call(*pcIf, 386, Op::opSet, wrap(Hardware::SmbusDeviceId(1))); },
       Ids::genericIfOpNotSupported, "deviceId"},
      {"equals", [&] { call(*pcIf, "controllerConfig", Op::opEquals); },
       Ids::genericIfOpNotSupported, "controllerConfig"},
      {"delete", [&] { call(*sensorIf, "description", Op::opDel); }, Ids::genericIfOpNotSupported,
       "description"},
      {"unknown id", [&] { call(*pcIf, 999, Op::opGet); }, Ids::genericIfUnknownAttr,
       "Inventory::PowerController has no attribute 999"},
      {"another type's id", [&] { call(*sensorIf, 514, Op::opGet); }, Ids::genericIfUnknownAttr,
       "Inventory::Sensor::VoltageSensor has no attribute 514"},
      {"unknown name", [&] { pcIf->attributeId("overrideVoutUvLimit"); }, Ids::genericIfUnknownAttr,
       "Inventory::PowerController has no attribute 'overrideVoutUvLimit'"},
      {"own id over none", [&] { call(*overNone, 514, Op::opGet); }, Ids::range, "null ValidPtr"},
      {"lowest id over none", [&] { call(*overNone, 258, Op::opGet); }, Ids::range,
       "null ValidPtr"},
      {"passed on over none", [&] { call(*overNone, 999, Op::opGet); }, Ids::genericIfUnknownAttr,
       "Kiv::Entity has no attribute 999"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    try {
      row.run();
      // Reached only when run() did not throw. The failure is recorded and the loop goes on to the
      // next row.
      ADD_FAILURE() << "no error";
    } catch (Kiv::Exception const& e) {
      EXPECT_EQ(e.fwkExceptionId(), row.id);
      // The text is copied into a std::string because comparing two char const* would compare
      // addresses.
      EXPECT_EQ(std::string(e.what()), row.text);
    }
  }
  // No refused write may leave a trace, so both versions must still be 0 after all the rows.
  EXPECT_EQ(pc->version(), 0u);
  EXPECT_EQ(sensor->version(), 0u);
}

TEST_F(SiblingGenericIfTest, AnOpNotSupportedCarriesTheCode) {
  try {
    // The value has the right type for the attribute, so the refusal can only come from the
    // attribute being read only.
    call(*pcIf, "deviceId", Op::opSet, wrap(Hardware::SmbusDeviceId(1)));
    ADD_FAILURE() << "no error";
  } catch (Kiv::GenericIfOpNotSupportedException const& e) {
    EXPECT_EQ(e.opId(), Op::opSet);
    EXPECT_FALSE(e.flag());
  }
  EXPECT_EQ(pc->deviceId(), Hardware::SmbusDeviceId(0x20));
}

TEST_F(SiblingGenericIfTest, NamesResolveOnEveryLevelOfTheChain) {
  // The same interface answers ids from all three levels: 514 from the controller, 386 from the
  // device and 258 from the component below it.
  EXPECT_EQ(pcIf->attributeId("controllerConfig"), 514);
  EXPECT_EQ(pcIf->attributeId("deviceId"), 386);
  EXPECT_EQ(pcIf->attributeId("description"), 258);
  EXPECT_EQ(sensorIf->attributeId("sensorId"), 265);

  // A device alone answers its own and its component's attributes only.
  auto device = Kiv::make<Smbus::Device>(Kiv::Name("eeprom"), Hardware::SmbusDeviceId(0x50));
  Ptr<GenericIf> const deviceIf = entityIf(device.ptr());
  EXPECT_EQ(deviceIf->attributeId("busTimeout"), 393);
  EXPECT_EQ(call(*deviceIf, "deviceId", Op::opGet)->strRep(), String8("0x50"));
  call(*deviceIf, "mfgName", Op::opSet, wrap(String8("maker")));
  EXPECT_EQ(device->mfgName(), String8("maker"));
  // The controller resolves 514, but a device standing alone does not know the level above its
  // own.
  EXPECT_THROW(call(*deviceIf, 514, Op::opGet), Kiv::GenericIfUnknownAttrException);
}

// Names are accepted with or without single quotes, and always come back with them: both
// 'optional' and a bare notApplicable are read, and each is printed quoted.
TEST(SiblingEnumTypeTest, EnumsAreDescribedAndReadBackFromTheirNames) {
  struct Row {
    KivType const* type;
    char const* fullName;
    char const* text;
    char const* strep;
  };
  Row const rows[] = {
      {Kiv::KivTypeOf<Requirement>::get(), "Inventory::Requirement", "'optional'", "'optional'"},
      {Kiv::KivTypeOf<Requirement>::get(), "Inventory::Requirement", "notApplicable",
       "'notApplicable'"},
      {Kiv::KivTypeOf<Hardware::SmbusAddrSize>::get(), "Hardware::SmbusAddrSize", "'addrSize4'",
       "'addrSize4'"},
      {Kiv::KivTypeOf<Hardware::SmbusDelay>::get(), "Hardware::SmbusDelay", "delay50ms",
       "'delay50ms'"},
      {Kiv::KivTypeOf<Hardware::SmbusTimeout>::get(), "Hardware::SmbusTimeout", "'timeout25ms'",
       "'timeout25ms'"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.text);
    // Pointers are compared, so looking a type up by its full name must yield the very same
    // descriptor object and not an equal one.
    EXPECT_EQ(KivType::typeNode(Kiv::Name(row.fullName)), row.type);
    EXPECT_TRUE(row.type->isEnumType());
    EXPECT_EQ(row.type->genericIf(String8(row.text), false)->strRep(), String8(row.strep));
  }
  EXPECT_THROW(Kiv::KivTypeOf<Requirement>::get()->genericIf(String8("'sometimes'"), false),
               Kiv::RangeException);
  // Digits are not a name: 10 is refused even though there is a delay10ms.
  EXPECT_THROW(Kiv::KivTypeOf<Hardware::SmbusDelay>::get()->genericIf(String8("10"), false),
               Kiv::RangeException);
  // A value without a name is still printable, as the type's name with the number in brackets.
  EXPECT_EQ(Hardware::valueToStrep(Hardware::SmbusDelay(7)), String8("'SmbusDelay(7)'"));

  // The attribute tables name the enums' own descriptors.
  KivType const* const pc = PowerController::_fwkType();
  // The scope of the controller's type also finds attributes of the levels below it, such as the
  // device's busTimeout.
  EXPECT_EQ(pc->scope()->attr(Kiv::Name("busTimeout"))->type(),
            Kiv::KivTypeOf<Hardware::SmbusTimeout>::get());
  EXPECT_EQ(pc->scope()->attr(Kiv::Name("requirement"))->type(),
            Kiv::KivTypeOf<Requirement>::get());
}

} // namespace
