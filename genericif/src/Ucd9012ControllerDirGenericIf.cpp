/*
 * Lets generic clients work on the directory's controller collections by name, and passes the
 * directory's changes back to them. Requests enter through attributeOp or the iterator methods,
 * where the ids of collections are handled here and the rest go to baseGenericIf(). Changes come
 * the other way: the adapter calls a handler, a keyed one records the name in the adapter's
 * pending slot, and deliverCollection later hands that slot on. Ucd9012ControllerDir.def generates
 * the cases, handlers and delivery rows alike, so a collection added there reaches them all.
 */
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirGenericIf.h>

namespace Inventory {

using Kiv::AttributeId;
using Kiv::GenericIf;
using Kiv::Ptr;
using DirIf = Ucd9012ControllerDir::GenericIf_;

namespace {

// The collections in declaration order, as the full delivery pass walks
// them.
constexpr Kiv::GenericIfEntity::DeliveryRow kDeliveryRows[] = {
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind) {attr, true},
#include <Inventory/Ucd9012ControllerDir.def>
};

// Element `i` of an argument list; null past its end, which the argument
// readers then refuse as missing.
GenericIf const* argAt(GenericIf::List const& args, std::size_t i) {
  return i < args.size() ? args[i].ptr() : nullptr;
}

// A member of collection `attr` found or made by the directory's `create`
// from the argument list [name, deviceId]; the name travels in the list,
// never in the index.
template <class Kind>
Ptr<Kind> memberIs(Ucd9012ControllerDir& dir, char const* attr, Ptr<GenericIf const> const& index,
                   Ptr<GenericIf> const& value,
                   Kiv::ValidPtr<Kind> (Ucd9012ControllerDir::*create)(Kiv::Name,
                                                                       Hardware::SmbusDeviceId)) {
  // Refused before the list is read, so a stray index is reported ahead of bad arguments.
  if (index) GenericIf::throwBadIndexAttrException(attr);
  GenericIf::List const args = DirIf::argListOf(value);
  Kiv::Name name = DirIf::argOf<Kiv::Name>(argAt(args, 0), "name");
  auto const deviceId = DirIf::argOf<Hardware::SmbusDeviceId>(argAt(args, 1), "deviceId");
  // Comes before `create`, so a list of three elements throws and leaves the directory unchanged.
  if (args.size() > 2) GenericIf::throwUnknownArgException(attr);
  // `create` is the collection's own creating method, and Kind is deduced from its return type.
  return (dir.*create)(std::move(name), deviceId);
}

} // namespace

DirIf::GenericIf_(Ptr<Ucd9012ControllerDir> const& directory, bool isConst)
    : GenericIfFrame(isConst) {
  // Done in the body, once the base is built, because the directory is attached together with a
  // pointer to this interface.
  attachEntity(directory, this);
}

DirIf::~GenericIf_() = default;

Kiv::KivType const* DirIf::type() const { return Ucd9012ControllerDir::_fwkType(); }

// Not the entity type's level: that would be the directory's own.
Kiv::GenericIfLevel const* DirIf::baseLevel() const noexcept { return nullptr; }

// The adapter is dereferenced unchecked, so one must exist. The keyed handlers meet this, as the
// adapter is what calls them.
Ucd9012ControllerDir::NotifieeConst& DirIf::slots() const noexcept { return *interfaceAdapter(); }

Ptr<GenericIf> DirIf::clone() {
  // A second interface over the same directory with the same const flag; the directory is not
  // copied.
  return Kiv::genericIfOfEntity<GenericIf_, Ucd9012ControllerDir>(obj(), isConst());
}

// The list is only read: argListOf copies it.
Ptr<GenericIf> DirIf::genericIfListConstructor(Ptr<GenericIf const> const& list) {
  List const args = argListOf(Ptr<GenericIf>(const_cast<GenericIf*>(list.ptr())));
  Kiv::Name name = argOf<Kiv::Name>(argAt(args, 0), "name");
  // An empty list has already failed above, as argAt gives null for the name. A list of two stops
  // here, before a directory is made.
  if (args.size() > 1) throwUnknownArgException("Ucd9012ControllerDir");
  return Kiv::KivType::genericIf(ucd9012ControllerDirFactory(std::move(name)).ptr(), false);
}

Ptr<GenericIf> DirIf::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                                  Ptr<GenericIf> const& value) {
  // Stands ahead of the switch, so it also covers writes to attributes that the base would handle.
  if (op.modifies() && isConst()) throwConstException("attempting to modify a const instance");
  switch (op.attributeId) {
// The three lambdas look up, create and delete a member. Lookup and deletion get their name from
// collectionOp, while creation reads it from the argument list in `value`. The map is an argument
// of the call, so validObj() runs before any operation is chosen.
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind)                                            \
  case attr:                                                                                       \
    return collectionOp<Kiv::Name>(                                                                \
        op, #member, "name", index, value, validObj().member##Map(),                               \
        [&](Kiv::Name const& k) { return wrapValue(validObj().member(k)); },                       \
        [&](auto const& i, auto const& v) {                                                        \
          return wrapValue(                                                                        \
              memberIs(validObj(), #member, i, v, &Ucd9012ControllerDir::member##Is));             \
        },                                                                                         \
        [&](Kiv::Name const& k) { return wrapValue(validObj().member##Del(k)); });
#include <Inventory/Ucd9012ControllerDir.def>
    default:
      return baseGenericIf().attributeOp(op, index, value);
  }
}

GenericIf::AttributeIteratorConst DirIf::attributeIteratorConst(AttributeId id) const {
  switch (id) {
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind)                                            \
  case attr:                                                                                       \
    return mapIterator(attr, validObj().member##Map());
#include <Inventory/Ucd9012ControllerDir.def>
    default:
      return baseGenericIf().attributeIteratorConst(id);
  }
}

// The directory is looked at before the key, so an interface over none
// refuses every key alike.
GenericIf::AttributeIteratorConst
DirIf::attributeIteratorKeyConst(AttributeId id, Ptr<GenericIf const> const& key) const {
  switch (id) {
// The map is fetched in a statement of its own because C++ leaves the order of a call's arguments
// open: written as one call, the key could be read first.
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind)                                            \
  case attr: {                                                                                     \
    auto const& map = validObj().member##Map();                                                    \
    return mapIteratorAt(attr, map, indexKey<Kiv::Name>(key, "name"));                             \
  }
#include <Inventory/Ucd9012ControllerDir.def>
    default:
      return baseGenericIf().attributeIteratorKeyConst(id, key);
  }
}

// The name waits in the slot until deliverCollection passes that same slot to deliverSlot, so both
// must use the same Member##Pending.
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind)                                            \
  void DirIf::on##Member(Kiv::Name key) { keyedChanged(attr, slots().Member##Pending, key); }
#include <Inventory/Ucd9012ControllerDir.def>

// The rows fix the order of a full pass: the collections as the .def lists them.
void DirIf::handleNotification(Kiv::ActivityConfig* cfg) { deliverPending(cfg, kDeliveryRows); }

void DirIf::deliverCollection(AttributeId id, bool keyless) {
  switch (id) {
// `keyless` is passed through untouched, and an id that is no collection of the directory falls
// out of the switch with nothing delivered.
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind)                                            \
  case attr:                                                                                       \
    return deliverSlot(attr, slots().Member##Pending, keyless);
#include <Inventory/Ucd9012ControllerDir.def>
  }
}

// ---- the descriptor's list factory

// Always a modifiable directory, whatever was asked.
Ptr<GenericIf> Ucd9012ControllerDir::_Type::genericIf(GenericIf const* list, bool) const {
  return GenericIf_::genericIfListConstructor(Ptr<GenericIf const>(list));
}

} // namespace Inventory
