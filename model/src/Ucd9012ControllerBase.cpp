/*
 * Carries out a power controller's attribute changes, its rails keyed by an 8-bit id, and its
 * value tables keyed by a 32-bit number. Setters of single attributes hand field, new value,
 * attribute id and observer handler to one shared helper, while rails and value tables pass their
 * own member functions to collection helpers that call back into them. Setting a value that
 * differs thus runs from the setter through the helper to the creating function if the key is new,
 * then a version step, then the table's notify function and the observers. The value tables live
 * in the seldom block: a setter reaches it through `set()`, even for an equal value, while deletes
 * ask `ifMade()` and return a default value, or do nothing, when there is no block.
 */
#include <Inventory/Ucd9012ControllerBase.h>
#include <Kiv/Text.h>

namespace Inventory {

// The rails go first, each with its own removal and notification; the
// fields then go in reverse order of the attribute table, the location
// after the value tables and references of the seldom block.
Ucd9012ControllerBase::~Ucd9012ControllerBase() { railDelAll(); }

// clang-format off
void Ucd9012ControllerBase::hasWatchdogIs(bool v) { storeAndNotify<&NotifieeConst::onHasWatchdog>(hasWatchdog_, v, hasWatchdogId); }
// Field, handler and attribute id must all belong to the same attribute. The flags share one type,
// so a mixed-up field would still compile and the wrong flag would change.
void Ucd9012ControllerBase::isMainControllerIs(bool v) { storeAndNotify<&NotifieeConst::onIsMainController>(isMainController_, v, isMainControllerId); }
void Ucd9012ControllerBase::locationIs(Kiv::String8 v) { storeAndNotify<&NotifieeConst::onLocation>(location_, v, locationId); }
// The reference sits in the seldom block, so the call passes the block and a member pointer, not
// the field: naming the field here would mean reaching into the block before the helper has looked
// at the new value.
void Ucd9012ControllerBase::kernelPanicEepromIs(Kiv::Ptr<I2cDevice> const& v) { storeAndNotify<&NotifieeConst::onKernelPanicEeprom>(seldom_, &Seldom::kernelPanicEeprom, v, kernelPanicEepromId); }
void Ucd9012ControllerBase::kernelPanicEepromWriteProtectIs(Kiv::Ptr<Gpo> const& v) { storeAndNotify<&NotifieeConst::onKernelPanicEepromWriteProtect>(seldom_, &Seldom::kernelPanicEepromWriteProtect, v, kernelPanicEepromWriteProtectId); }
void Ucd9012ControllerBase::reloadCauseSortKeyIs(Kiv::U32 v) { storeAndNotify<&NotifieeConst::onReloadCauseSortKey>(reloadCauseSortKey_, v, reloadCauseSortKeyId); }
void Ucd9012ControllerBase::shutdownEnabledIs(bool v) { storeAndNotify<&NotifieeConst::onShutdownEnabled>(shutdownEnabled_, v, shutdownEnabledId); }
void Ucd9012ControllerBase::pollingEnabledIs(bool v) { storeAndNotify<&NotifieeConst::onPollingEnabled>(pollingEnabled_, v, pollingEnabledId); }
void Ucd9012ControllerBase::inMainPowerDomainIs(bool v) { storeAndNotify<&NotifieeConst::onInMainPowerDomain>(inMainPowerDomain_, v, inMainPowerDomainId); }
// clang-format on

Kiv::String8 Ucd9012ControllerBase::attributeString(Kiv::AttributeId id) const {
  switch (id) {
// Inside the macro `id` is the table line's number, which hides the function's argument of that
// name. Two lines with one number would give duplicate case labels and fail to compile.
#define PELMORA_CONTROLLER_ATTR(Name, name, id)                                                    \
  case id:                                                                                         \
    return #name;
#include <Inventory/Ucd9012ControllerBase.def>
    // An id that no line of this table has goes up to the parent class, so inherited attributes
    // keep their names.
    default:
      return PowerController::attributeString(id);
  }
}

// The rail collection names its own operations and runs the shared member
// protocol, reaching notify and delete through the virtual operations.
namespace {
using Rails = MemberCollection<Ucd9012ControllerBase, Ucd9012ControllerBase::RailMap>;
} // namespace

Kiv::Ptr<VoltageRail> Ucd9012ControllerBase::rail(Kiv::U8 id) {
  return Rails::get(*this, rail_, id);
}
Kiv::ValidPtr<VoltageRail> Ucd9012ControllerBase::railIs(Kiv::U8 id) {
  // The first callback leaves the rail it is given unchanged. Creation is passed as a callback
  // too, so a rail is made only if the helper asks for one. The notification is named here because
  // `newRail` passes none to `Rails::add`.
  return Rails::is(
      *this, rail_, id, [](VoltageRail&) {}, [&] { return newRail(id); },
      &Ucd9012ControllerBase::railNotify);
}
Kiv::Ptr<VoltageRail> Ucd9012ControllerBase::newRail(Kiv::U8 id) {
  // A rail is named by its id in decimal. Every rail of an id shares one
  // text: a controller's rails would otherwise make one allocation each.
  static Kiv::Name const* const names = [] {
    // One name for each value a `U8` can take, so `names[id]` needs no range check. The static is
    // filled on the first call only, and the array, never freed, stays valid even while other
    // statics are destroyed at exit.
    auto* n = new Kiv::Name[256]; // kept for the process
    // The counter must be wider than the id: a `U8` would wrap from 255 to 0 and the loop would
    // never end.
    for (unsigned i = 0; i < 256; ++i)
      n[i] = Kiv::Name(Kiv::valueToStrep(Kiv::U64{i}));
    return n;
  }();
  // For id 12 the rail gets the shared name "12" and the key 12. `railId` is something else: the
  // attribute id of the whole collection.
  return Rails::add(*this, rail_, railId, Kiv::make<VoltageRail>(names[id], id));
}
Kiv::Ptr<VoltageRail> Ucd9012ControllerBase::railDel(Kiv::U8 id) {
  return Rails::del(*this, rail_, id, &Ucd9012ControllerBase::railNotify);
}
Kiv::Ptr<VoltageRail> Ucd9012ControllerBase::railDel(RailMap::Iterator& it) {
  return Rails::del(*this, rail_, it, &Ucd9012ControllerBase::railNotify);
}
// The destructor runs this as well. By then the derived part of the object is gone, so virtual
// calls made from here end at this class's versions, not at a derived class's overrides.
void Ucd9012ControllerBase::railDelAll() {
  // `railDel` has two overloads, by key and by iterator; the parameter type of `delAll` picks the
  // one whose address is taken.
  Rails::delAll(*this, rail_, &Ucd9012ControllerBase::railDel);
}
void Ucd9012ControllerBase::railNotify(Kiv::U8 id) {
  using RailHandler = void (NotifieeConst::*)(Kiv::U8);
  // The cast fixes the handler's signature to the one taking a rail id. `railId` says which
  // attribute changed, `id` which rail in it; the value tables' notify functions do the same with
  // a `U32` key.
  notifyObservers<static_cast<RailHandler>(&NotifieeConst::onRail)>(railId, id);
}

// The value collections: each names its own operations and runs the shared
// protocol, reaching notify and delete through the virtual operations.
namespace {
using KeyedHandler = void (Ucd9012ControllerBase::NotifieeConst::*)(Kiv::U32);
} // namespace

// clang-format off
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V)                                               \
  V Ucd9012ControllerBase::name(Kiv::U32 key) const {                                              \
    return ValueCollection<Ucd9012ControllerBase, Kiv##Name>::get(*this, seldom_.get().name, key); \
  }                                                                                                \
  void Ucd9012ControllerBase::name##Is(Kiv::U32 key, ValueParam<V> v) {                            \
    ValueCollection<Ucd9012ControllerBase, Kiv##Name>::set(                                        \
        *this, seldom_.set().name, key, v, &Ucd9012ControllerBase::new##Name,                      \
        &Ucd9012ControllerBase::name##Notify);                                                     \
  }                                                                                                \
  Kiv::Ptr<Ucd9012ControllerBase::Kiv##Name> Ucd9012ControllerBase::new##Name(Kiv::U32 key,        \
                                                                            ValueParam<V> v) {     \
    return ValueCollection<Ucd9012ControllerBase, Kiv##Name>::create(seldom_.set().name, key, v);  \
  }                                                                                                \
  V Ucd9012ControllerBase::name##Del(Kiv::U32 key) {                                               \
    Seldom* t = seldom_.ifMade();                                                                  \
    return t ? ValueCollection<Ucd9012ControllerBase, Kiv##Name>::del(                             \
                   *this, t->name, key, &Ucd9012ControllerBase::name##Notify)                      \
             : V();                                                                                \
  }                                                                                                \
  V Ucd9012ControllerBase::name##Del(Name##Map::Iterator& it) {                                    \
    Seldom* t = seldom_.ifMade();                                                                  \
    return t ? ValueCollection<Ucd9012ControllerBase, Kiv##Name>::del(                             \
                   *this, t->name, it, &Ucd9012ControllerBase::name##Notify)                       \
             : V();                                                                                \
  }                                                                                                \
  void Ucd9012ControllerBase::name##DelAll() {                                                     \
    if (Seldom* t = seldom_.ifMade())                                                              \
      ValueCollection<Ucd9012ControllerBase, Kiv##Name>::delAll(*this, t->name,                    \
                                                                &Ucd9012ControllerBase::name##Del); \
  }                                                                                                \
  void Ucd9012ControllerBase::name##Notify(Kiv::U32 key) {                                         \
    notifyObservers<static_cast<KeyedHandler>(&NotifieeConst::on##Name)>(id, key);                 \
  }
#include <Inventory/Ucd9012ControllerBase.def>
// clang-format on

} // namespace Inventory
