#include <Inventory/MemberCollection.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Kiv/Text.h>

namespace Inventory {

namespace {

using Dir = Ucd9012ControllerDir;
using PowerControllers = KivMemberCollection<Dir, Dir::PowerControllerMap>;
using Ucd9032PowerControllers = KivMemberCollection<Dir, Dir::Ucd9032PowerControllerMap>;
using PsocPowerControllers = KivMemberCollection<Dir, Dir::PsocPowerControllerMap>;
using KeyedHandler = void (Dir::NotifieeConst::*)(Kiv::Name);

// A member may be found again only with the device id it was made with.
auto sameDeviceId(Hardware::SmbusDeviceId deviceId) {
  return [deviceId](Smbus::Device const& member) {
    if (member.deviceId() == deviceId) return;
    Kiv::throwNameInUseException(
        Kiv::String8("Reinstantiating the entity with name ") +
        Kiv::valueToStrep(member.name()).view() +
        " where constructor parameter attribute _deviceId has a different value of " +
        Hardware::valueToStrep(deviceId).view() + " than the current value of " +
        Hardware::valueToStrep(member.deviceId()).view() + " not allowed");
  };
}

} // namespace

// Members go collection by collection, each with its own notification.
// Observers still linked then are weak ones, which must not reach the
// directory once it is gone.
Ucd9012ControllerDir::~Ucd9012ControllerDir() {
  powerControllerDelAll();
  ucd9032PowerControllerDelAll();
  psocPowerControllerDelAll();
  notifiees_.detachAll();
}

Kiv::Ptr<Ucd9012ControllerDir> ucd9012ControllerDirFactory(Kiv::Name name) {
  return Kiv::make<Ucd9012ControllerDir>(std::move(name));
}

Kiv::Ptr<Ucd9012Controller> Dir::powerController(Kiv::Name name) {
  return PowerControllers::get(*this, powerController_, name);
}
Kiv::ValidPtr<Ucd9012Controller> Dir::powerControllerIs(Kiv::Name name,
                                                        Hardware::SmbusDeviceId deviceId) {
  return PowerControllers::is(
      *this, powerController_, name, sameDeviceId(deviceId),
      [&] { return newPowerController(name, deviceId); }, &Dir::powerControllerNotify);
}
Kiv::Ptr<Ucd9012Controller> Dir::newPowerController(Kiv::Name name,
                                                    Hardware::SmbusDeviceId deviceId) {
  return PowerControllers::add(*this, powerController_, powerControllerId,
                               Kiv::make<Ucd9012Controller>(std::move(name), deviceId));
}
Kiv::Ptr<Ucd9012Controller> Dir::powerControllerDel(Kiv::Name name) {
  return PowerControllers::del(*this, powerController_, name, &Dir::powerControllerNotify);
}
Kiv::Ptr<Ucd9012Controller> Dir::powerControllerDel(PowerControllerMap::Iterator& it) {
  return PowerControllers::del(*this, powerController_, it, &Dir::powerControllerNotify);
}
void Dir::powerControllerDelAll() {
  PowerControllers::delAll(*this, powerController_, &Dir::powerControllerDel);
}
void Dir::powerControllerNotify(Kiv::Name name) {
  Kiv::notifyEach<false>(notifiees_, powerControllerId,
                         KeyedHandler(&NotifieeConst::onPowerController), name);
}

Kiv::Ptr<Ucd9032Controller> Dir::ucd9032PowerController(Kiv::Name name) {
  return Ucd9032PowerControllers::get(*this, ucd9032PowerController_, name);
}
Kiv::ValidPtr<Ucd9032Controller> Dir::ucd9032PowerControllerIs(Kiv::Name name,
                                                               Hardware::SmbusDeviceId deviceId) {
  return Ucd9032PowerControllers::is(
      *this, ucd9032PowerController_, name, sameDeviceId(deviceId),
      [&] { return newUcd9032PowerController(name, deviceId); },
      &Dir::ucd9032PowerControllerNotify);
}
Kiv::Ptr<Ucd9032Controller> Dir::newUcd9032PowerController(Kiv::Name name,
                                                           Hardware::SmbusDeviceId deviceId) {
  return Ucd9032PowerControllers::add(*this, ucd9032PowerController_, ucd9032PowerControllerId,
                                      Kiv::make<Ucd9032Controller>(std::move(name), deviceId));
}
Kiv::Ptr<Ucd9032Controller> Dir::ucd9032PowerControllerDel(Kiv::Name name) {
  return Ucd9032PowerControllers::del(*this, ucd9032PowerController_, name,
                                      &Dir::ucd9032PowerControllerNotify);
}
Kiv::Ptr<Ucd9032Controller>
Dir::ucd9032PowerControllerDel(Ucd9032PowerControllerMap::Iterator& it) {
  return Ucd9032PowerControllers::del(*this, ucd9032PowerController_, it,
                                      &Dir::ucd9032PowerControllerNotify);
}
void Dir::ucd9032PowerControllerDelAll() {
  Ucd9032PowerControllers::delAll(*this, ucd9032PowerController_, &Dir::ucd9032PowerControllerDel);
}
void Dir::ucd9032PowerControllerNotify(Kiv::Name name) {
  Kiv::notifyEach<false>(notifiees_, ucd9032PowerControllerId,
                         KeyedHandler(&NotifieeConst::onUcd9032PowerController), name);
}

Kiv::Ptr<PsocPowerController> Dir::psocPowerController(Kiv::Name name) {
  return PsocPowerControllers::get(*this, psocPowerController_, name);
}
Kiv::ValidPtr<PsocPowerController> Dir::psocPowerControllerIs(Kiv::Name name,
                                                              Hardware::SmbusDeviceId deviceId) {
  return PsocPowerControllers::is(
      *this, psocPowerController_, name, sameDeviceId(deviceId),
      [&] { return newPsocPowerController(name, deviceId); }, &Dir::psocPowerControllerNotify);
}
Kiv::Ptr<PsocPowerController> Dir::newPsocPowerController(Kiv::Name name,
                                                          Hardware::SmbusDeviceId deviceId) {
  return PsocPowerControllers::add(*this, psocPowerController_, psocPowerControllerId,
                                   Kiv::make<PsocPowerController>(std::move(name), deviceId));
}
Kiv::Ptr<PsocPowerController> Dir::psocPowerControllerDel(Kiv::Name name) {
  return PsocPowerControllers::del(*this, psocPowerController_, name,
                                   &Dir::psocPowerControllerNotify);
}
Kiv::Ptr<PsocPowerController> Dir::psocPowerControllerDel(PsocPowerControllerMap::Iterator& it) {
  return PsocPowerControllers::del(*this, psocPowerController_, it,
                                   &Dir::psocPowerControllerNotify);
}
void Dir::psocPowerControllerDelAll() {
  PsocPowerControllers::delAll(*this, psocPowerController_, &Dir::psocPowerControllerDel);
}
void Dir::psocPowerControllerNotify(Kiv::Name name) {
  Kiv::notifyEach<false>(notifiees_, psocPowerControllerId,
                         KeyedHandler(&NotifieeConst::onPsocPowerController), name);
}

Kiv::String8 Dir::attributeString(Kiv::AttributeId id) const {
  switch (id) {
#define PELMORA_DIR_MEMBERS(Name, name, id, Kind)                                                  \
  case id:                                                                                         \
    return #name;
#include <Inventory/Ucd9012ControllerDir.def>
    default:
      return Entity::attributeString(id);
  }
}

} // namespace Inventory
