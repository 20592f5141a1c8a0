/*
 * Keeps named controllers in one or more collections, makes them on request and tells observers
 * when a collection changes. The operations of each collection are generated from the .def table
 * and work through MemberCollection, with the member's name as the key. Asking for a name again
 * yields the existing member only if the device id matches; otherwise the request throws. All
 * collections share the observer list notifiees_, which the destructor detaches only after every
 * collection has been emptied.
 */
#include <Inventory/MemberCollection.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Kiv/Text.h>

namespace Inventory {

namespace {

using Dir = Ucd9012ControllerDir;
using KeyedHandler = void (Dir::NotifieeConst::*)(Kiv::Name);

// A member may be found again only with the device id it was made with.
auto sameDeviceId(Hardware::SmbusDeviceId deviceId) {
  // The id is captured by value because the returned check runs later, inside the collection's
  // lookup, when this function's parameter no longer exists.
  return [deviceId](Smbus::Device const& member) {
    // Equal ids accept the member as it is. If a member made with 0x20 is requested with 0x21, the
    // exception names 0x21 as the different value and 0x20 as the current one, and the member
    // keeps its id.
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
// Expands to one DelAll call per table entry, in table order. This has to happen in the
// destructor's body, while the collections and the observer list still exist, since each removal
// is announced through them.
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) coll##DelAll();
#include <Inventory/Ucd9012ControllerDir.def>
  // Must stay after the deletions: detaching first would leave nobody to receive the removal
  // notifications.
  notifiees_.detachAll();
}

Kiv::Ptr<Ucd9012ControllerDir> ucd9012ControllerDirFactory(Kiv::Name name) {
  // The name was taken by value, so it can be moved into the new directory without another copy.
  return Kiv::make<Ucd9012ControllerDir>(std::move(name));
}

// Each collection names its own operations and runs the shared member
// protocol, reaching notify and delete through its operations.
// clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  Kiv::Ptr<Kind> Dir::coll(Kiv::Name name) {                                                       \
    return MemberCollection<Dir, Coll##Map>::get(*this, coll##_, name);                         \
  }                                                                                                \
  Kiv::ValidPtr<Kind> Dir::coll##Is(Kiv::Name name, Hardware::SmbusDeviceId deviceId) {            \
    return MemberCollection<Dir, Coll##Map>::is(                                                \
        *this, coll##_, name, sameDeviceId(deviceId), [&] { return new##Coll(name, deviceId); },   \
        &Dir::coll##Notify);                                                                       \
  }                                                                                                \
  Kiv::Ptr<Kind> Dir::new##Coll(Kiv::Name name, Hardware::SmbusDeviceId deviceId) {                \
    return MemberCollection<Dir, Coll##Map>::add(*this, coll##_, id,                            \
                                                    Kiv::make<Kind>(std::move(name), deviceId));   \
  }                                                                                                \
  Kiv::Ptr<Kind> Dir::coll##Del(Kiv::Name name) {                                                  \
    return MemberCollection<Dir, Coll##Map>::del(*this, coll##_, name, &Dir::coll##Notify);     \
  }                                                                                                \
  Kiv::Ptr<Kind> Dir::coll##Del(Coll##Map::Iterator& it) {                                         \
    return MemberCollection<Dir, Coll##Map>::del(*this, coll##_, it, &Dir::coll##Notify);       \
  }                                                                                                \
  void Dir::coll##DelAll() {                                                                       \
    MemberCollection<Dir, Coll##Map>::delAll(*this, coll##_, &Dir::coll##Del);                  \
  }                                                                                                \
  void Dir::coll##Notify(Kiv::Name name) {                                                         \
    constexpr auto handler = static_cast<KeyedHandler>(&NotifieeConst::on##Coll);                  \
    Kiv::notifyEach<false, handler>(notifiees_, id, name);                                         \
  }
#include <Inventory/Ucd9012ControllerDir.def>
// clang-format on

Kiv::String8 Dir::attributeString(Kiv::AttributeId id) const {
  switch (id) {
// The same table as above, now expanded to cases only: the collection's lower-case name becomes
// the text, and the type arguments are not used. A collection added to the table is therefore
// named here too.
#define PELMORA_DIR_MEMBERS(Name, name, id, Kind)                                                  \
  case id:                                                                                         \
    return #name;
#include <Inventory/Ucd9012ControllerDir.def>
    default:
      // Ids outside the table belong to the base entity, which names its own attributes.
      return Entity::attributeString(id);
  }
}

} // namespace Inventory
