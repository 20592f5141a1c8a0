// Every attribute name an interface resolves, on every type a client can
// reach by name: each is read, counted, or refused as an operation it does
// not support; none is unknown once resolved.
#include <Inventory/Devices.h>
#include <Inventory/PowerController.h>
#include <Inventory/Sensor/VoltageSensor.h>
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivAttr.h>

#include <gtest/gtest.h>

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
    for (KivType const* t : std::initializer_list<KivType const*>{
             Cause::_fwkType(), PsocCause::_fwkType(), PageFaultCause::_fwkType(),
             ExternalVoltageRail::_fwkType(), _fwkType_CauseType(), _fwkType_ReloadCauses()})
      all.push_back(
          {t->fullName().string().str(), t->genericIf(static_cast<void const*>(nullptr), isConst)});
  }
  keep = std::move(entities);
  return all;
}

TEST(GenericNamesTest, EveryNameThatResolvesIsReadOrRefusedAsNotSupported) {
  std::vector<Ptr<Kiv::Entity>> keep;
  for (Subject const& s : subjects(keep)) {
    KivType const* const type = s.gi->type();
    ASSERT_NE(type, nullptr) << s.what;
    for (Ptr<Kiv::KivAttr> const& a : type->attributes()) {
      std::string const name = a->name().string().str();
      SCOPED_TRACE(s.what + (s.gi->isConst() ? " (const) " : " ") + name);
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
      Op const op{static_cast<Kiv::U32>(id), collection ? Op::opMemberCount : Op::opGet};
      try {
        s.gi->attributeOp(op, nullptr, nullptr);
      } catch (Kiv::GenericIfOpNotSupportedException const& e) {
        EXPECT_EQ(std::string(e.what()), name);
        EXPECT_EQ(e.opId(), op.opId);
      } catch (Kiv::Exception const& e) {
        ADD_FAILURE() << "refused with " << e.fwkExceptionId() << ": " << e.what();
      }
    }
  }
}

} // namespace
