// Descriptors of the sibling model types, described when first asked for,
// and the text forms of the sibling enums.
#include <Hardware/Smbus.h>
#include <Inventory/PowerController.h>
#include <Inventory/Sensor/VoltageSensor.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivAttr.h>
#include <Kiv/NboAttrLog.h>
#include <Units/Volts.h>

namespace Inventory {

namespace {

using Kiv::Builtin;
using Kiv::TypeSetup::attr;

// Describes `t`, an entity type built from a name.
Kiv::KivType* entityTypeIs(Kiv::KivType* t, Kiv::U32 size) {
  // Shared by both ways of making an entity type. It queues "name" as the first constructor
  // argument, so a type with more arguments queues them afterwards, in constructor order.
  // Inherited attributes are taken over here, before the caller adds its own with attr().
  t->sizeIs(size);
  t->isEntityIs(true);
  t->hasGenericIfSupportIs(true);
  t->constructorArgNameQEnq("name");
  t->constructorArgTypeQEnq("Kiv::Name");
  Kiv::TypeSetup::inheritAttributes(t);
  return t;
}

Kiv::KivType* entityType(char const* shortName, char const* fullName, Kiv::KivType* base,
                         Kiv::U32 size) {
  // Serves types that need no descriptor class of their own; namedEntityType covers those that
  // must build entities from a stream.
  return entityTypeIs(Kiv::TypeSetup::newType(shortName, fullName, base), size);
}

// The descriptor of an entity type that is its name alone: a peer's root
// record builds one from the name it carries.
template <class E> class NamedEntityType final : public Kiv::KivType {
public:
  using KivType::KivType;
  using KivType::newEntity;
  // Takes just one string from the stream, the entity's name, and ignores the other arguments. E
  // therefore has to be constructible from a Kiv::Name alone.
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet, Kiv::U32,
                                  Kiv::PtrInterface*) const override {
    return Kiv::make<E>(Kiv::Name(in->nextString()));
  }
};

template <class E> Kiv::KivType* namedEntityType(char const* shortName, char const* fullName) {
  Kiv::KivType* const base = Kiv::Entity::_fwkType();
  // The descriptor has to be a NamedEntityType for newEntity to be overridden, so it is allocated
  // here and not by TypeSetup::newType. The steps that tie it to its full name and enter it among
  // the base's derived types are then done by hand.
  auto* t = new NamedEntityType<E>(shortName, nullptr, base, {}); // never released
  Kiv::KivType::typeNodeIs(t, fullName);
  base->derivedTypeQEnq(t);
  return entityTypeIs(t, sizeof(E));
}

// A value type whose generic interfaces wrap a copy of one of its values.
template <class T> Kiv::KivType* wrappedValueType(char const* shortName, char const* fullName) {
  // Value types are given no base descriptor, so unlike entity types they are not queued with a
  // parent.
  auto* t = new Kiv::GenericIfValueType<T>(shortName, nullptr, nullptr, {}); // never released
  Kiv::KivType::typeNodeIs(t, fullName);
  t->sizeIs(sizeof(T));
  t->isValueIs(true);
  t->hasGenericIfSupportIs(true);
  return t;
}

// The enumerators of the sibling enums by name, for their text forms.
template <class E> struct Enumerator {
  // One row of an enum's text table, read in both directions: enumStrep looks up the value,
  // enumParse the name.
  E value;
  char const* name;
};
// Left undefined on purpose of use: an enum without a specialization fails to compile when its
// text form or descriptor is asked for.
template <class E> struct EnumText;
template <> struct EnumText<Requirement> {
  // Used as the descriptor's short name, in the 'Type(n)' form and as the name in range errors.
  static constexpr char const* shortName = "Requirement";
  static constexpr Enumerator<Requirement> values[] = {
      {required, "required"}, {optional, "optional"}, {notApplicable, "notApplicable"}};
};
template <> struct EnumText<Hardware::SmbusAddrSize> {
  static constexpr char const* shortName = "SmbusAddrSize";
  // Holds the same enumerators as the cases of SmbusAddrSizeInstance. One added only there would
  // be accepted as a number but print as 'SmbusAddrSize(n)' and not parse by name.
  static constexpr Enumerator<Hardware::SmbusAddrSize> values[] = {
      {Hardware::addrSize0, "addrSize0"},
      {Hardware::addrSize1, "addrSize1"},
      {Hardware::addrSize2, "addrSize2"},
      {Hardware::addrSize4, "addrSize4"}};
};
template <> struct EnumText<Hardware::SmbusDelay> {
  static constexpr char const* shortName = "SmbusDelay";
  static constexpr Enumerator<Hardware::SmbusDelay> values[] = {{Hardware::delay0, "delay0"},
                                                                {Hardware::delay1ms, "delay1ms"},
                                                                {Hardware::delay10ms, "delay10ms"},
                                                                {Hardware::delay50ms, "delay50ms"}};
};
template <> struct EnumText<Hardware::SmbusTimeout> {
  static constexpr char const* shortName = "SmbusTimeout";
  static constexpr Enumerator<Hardware::SmbusTimeout> values[] = {
      {Hardware::timeoutDefault, "timeoutDefault"},
      {Hardware::timeout25ms, "timeout25ms"},
      {Hardware::timeout35ms, "timeout35ms"}};
};

// The enumerator's quoted name; a number without one as 'Type(n)'.
template <class E> Kiv::String8 enumStrep(E v) {
  // A linear search is enough for tables of three or four rows.
  for (auto const& e : EnumText<E>::values)
    if (e.value == v) return Kiv::valueToStrep(e.name);
  // This form is for display: enumParse looks only for table names, so it does not read
  // 'SmbusDelay(n)' back.
  return Kiv::valueToStrep(Kiv::format("%s(%u)", EnumText<E>::shortName, static_cast<unsigned>(v)));
}

// An enumerator by its name, quoted or bare; a name that is none is the
// range error naming the enum, text after it the junk error.
template <class E> E enumParse(Kiv::String8 const& text) {
  return Kiv::strepToValueWith(text, [](Kiv::TextIterator& it, Kiv::TextIterator const& end) {
    // Advances the iterator past the name, so whatever follows it is left for strepToValueWith to
    // judge.
    Kiv::String8 const name = Kiv::sequenceToName(it, end);
    std::string known;
    for (auto const& e : EnumText<E>::values) {
      // The match is exact and case-sensitive: "optional" is found, "Optional" is not.
      if (name.view() == e.name) return e.value;
      // Collects the names passed over, for the error text. When the loop ends without a match the
      // list is complete, for Requirement "required, optional, notApplicable".
      known.append(known.empty() ? "" : ", ").append(e.name);
    }
    Kiv::throwRangeException(EnumText<E>::shortName,
                             Kiv::format("%s is no %s: %s", Kiv::valueToStrep(name).c_str(),
                                         EnumText<E>::shortName, known.c_str()));
  });
}

// An enum's descriptor: a value type with the pseudo-attribute "value".
template <class E> Kiv::KivType* enumType(char const* fullName) {
  // The short name comes from EnumText, so only the full name has to be passed in.
  Kiv::KivType* const t = wrappedValueType<E>(EnumText<E>::shortName, fullName);
  t->isEnumTypeIs(true);
  return t;
}

} // namespace

Kiv::KivType* ComponentBase::_fwkType() {
  // The static local is built once, on the first call, and later calls return the same descriptor.
  // Asking for the base type inside the initializer builds the chain from the root down, whichever
  // type is asked for first.
  static Kiv::KivType* t = [] {
    auto* c = entityType("ComponentBase", "Inventory::ComponentBase", Kiv::Entity::_fwkType(),
                         sizeof(ComponentBase));
    auto* text = Builtin<Kiv::String8>::_fwkType();
    // Each name is tied to the id that setters and attributeString use for the same attribute.
    attr(c, "description", text, descriptionId);
    attr(c, "modelName", text, modelNameId);
    attr(c, "vendorType", text, vendorTypeId);
    attr(c, "hardwareRev", text, hardwareRevId);
    attr(c, "firmwareRev", text, firmwareRevId);
    attr(c, "serialNum", text, serialNumId);
    attr(c, "mfgName", text, mfgNameId);
    attr(c, "mfgDate", text, mfgDateId);
    attr(c, "api", text, apiId);
    attr(c, "requirement", _fwkType_Requirement(), requirementId);
    attr(c, "uNum", Builtin<Kiv::U16>::_fwkType(), uNumId);
    // The level refers back to this type only by the address of _fwkType and does not call it
    // here. A call would enter the initialization of this static again while it is still running.
    c->genericIfLevelIs(interfaceLevel());
    return c;
  }();
  return t;
}

Kiv::KivType* Smbus::Device::_fwkType() {
  static Kiv::KivType* t = [] {
    auto* d =
        entityType("Device", "Inventory::Smbus::Device", ComponentBase::_fwkType(), sizeof(Device));
    // Follows "name", which entityTypeIs has already queued, to match the constructor Device(name,
    // deviceId).
    d->constructorArgNameQEnq("deviceId");
    d->constructorArgTypeQEnq("Hardware::SmbusDeviceId");
    auto* flag = Builtin<bool>::_fwkType();
    auto* delay = Hardware::_fwkType_SmbusDelay();
    // Described like the others but without a setter, so the generic interface offers it
    // read-only. It also lies outside the streamed attributes, which start at upstreamBus (387);
    // the adapter's root record carries it instead.
    attr(d, "deviceId", Hardware::SmbusDeviceId::_fwkType(), deviceIdId);
    attr(d, "upstreamBus", Bus::_fwkType(), upstreamBusId);
    attr(d, "addrSize", Hardware::_fwkType_SmbusAddrSize(), addrSizeId);
    attr(d, "writeNoStopReadCurrent", flag, writeNoStopReadCurrentId);
    // Both delays share one enum descriptor, and the two flags share the one for bool.
    attr(d, "writeDelay", delay, writeDelayId);
    attr(d, "readDelay", delay, readDelayId);
    attr(d, "bug30005ExtraDelays", flag, bug30005ExtraDelaysId);
    attr(d, "busTimeout", Hardware::_fwkType_SmbusTimeout(), busTimeoutId);
    d->genericIfLevelIs(interfaceLevel());
    return d;
  }();
  return t;
}

Kiv::KivType* PowerController::_fwkType() {
  static Kiv::KivType* t = [] {
    // Naming the device type as base means that its descriptor, and through it the component's, is
    // complete before this one takes over their attributes.
    auto* p = entityType("PowerController", "Inventory::PowerController", Smbus::Device::_fwkType(),
                         sizeof(PowerController));
    // Queued again for this type, since entityTypeIs puts only "name" on a new descriptor.
    p->constructorArgNameQEnq("deviceId");
    p->constructorArgTypeQEnq("Hardware::SmbusDeviceId");
    attr(p, "controllerConfig", Builtin<Kiv::U32>::_fwkType(), controllerConfigId);
    attr(p, "controllerStatus", Builtin<Kiv::U32>::_fwkType(), controllerStatusId);
    attr(p, "autoStartPowerProgram", Builtin<bool>::_fwkType(), autoStartPowerProgramId);
    // Refers to another entity, so its type is that entity's descriptor and not a builtin one.
    attr(p, "resetGpioPin", GpioPin::_fwkType(), resetGpioPinId);
    p->genericIfLevelIs(interfaceLevel());
    return p;
  }();
  return t;
}

Kiv::KivType* Sensor::VoltageSensor::_fwkType() {
  static Kiv::KivType* t = [] {
    // The sensor derives straight from Entity and not from ComponentBase. That is why it registers
    // a description of its own below, and why its generic-interface level has no level beneath it.
    auto* v = entityType("VoltageSensor", "Inventory::Sensor::VoltageSensor",
                         Kiv::Entity::_fwkType(), sizeof(VoltageSensor));
    auto* u8 = Builtin<Kiv::U8>::_fwkType();
    auto* u32 = Builtin<Kiv::U32>::_fwkType();
    attr(v, "description", Builtin<Kiv::String8>::_fwkType(), descriptionId);
    // Uses the wrapped value type for voltages, not a plain double.
    attr(v, "expectedVoltage", Units::Volts::_fwkType(), expectedVoltageId);
    attr(v, "envSensorStatus", u32, envSensorStatusId);
    attr(v, "envSensorConfig", u32, envSensorConfigId);
    attr(v, "maxMarginHighPercent", u8, maxMarginHighPercentId);
    attr(v, "maxMarginLowPercent", u8, maxMarginLowPercentId);
    attr(v, "defaultMarginPercent", u8, defaultMarginPercentId);
    attr(v, "sensorId", u8, sensorIdId);
    v->genericIfLevelIs(interfaceLevel());
    return v;
  }();
  return t;
}

// The virtual fwkType gives the descriptor of the object's actual class, while the static _fwkType
// can be asked without an object.
Kiv::KivType const* Sensor::VoltageSensor::fwkType() const { return _fwkType(); }

// Defines both type functions for a class with no attributes to register. Each expansion has its
// own static, so each class gets one descriptor.
#define PELMORA_PLAIN_ENTITY_TYPE(Class, fullName)                                                 \
  Kiv::KivType* Class::_fwkType() {                                                                \
    static Kiv::KivType* t = namedEntityType<Class>(#Class, fullName);                             \
    return t;                                                                                      \
  }                                                                                                \
  Kiv::KivType const* Class::fwkType() const { return _fwkType(); }

// All four classes are built from a name alone, as NamedEntityType::newEntity requires.
PELMORA_PLAIN_ENTITY_TYPE(I2cDevice, "Inventory::I2cDevice")
PELMORA_PLAIN_ENTITY_TYPE(Gpo, "Inventory::Gpo")
PELMORA_PLAIN_ENTITY_TYPE(GpioPin, "Inventory::GpioPin")
PELMORA_PLAIN_ENTITY_TYPE(Smbus::Bus, "Inventory::Smbus::Bus")

#undef PELMORA_PLAIN_ENTITY_TYPE

Kiv::KivType const* ComponentBase::fwkType() const { return _fwkType(); }
// A derived class needs this override, or its objects would report the descriptor of their base.
Kiv::KivType const* Smbus::Device::fwkType() const { return _fwkType(); }
Kiv::KivType const* PowerController::fwkType() const { return _fwkType(); }

Kiv::KivType* _fwkType_Requirement() {
  static Kiv::KivType* t = enumType<Requirement>("Inventory::Requirement");
  return t;
}

Kiv::String8 valueToStrep(Requirement v) { return enumStrep(v); }
// The unnamed pointer parameter carries no data; its type alone selects the overload, since C++
// cannot overload on the return type.
Requirement kivParse(Kiv::String8 const& text, Requirement*) {
  return enumParse<Requirement>(text);
}

} // namespace Inventory

Kiv::KivType* Hardware::SmbusDeviceId::_fwkType() {
  // The helper sits in the unnamed namespace inside Inventory, so it can be reached with that
  // qualifier, but only from this source file.
  static Kiv::KivType* t =
      Inventory::wrappedValueType<SmbusDeviceId>("SmbusDeviceId", "Hardware::SmbusDeviceId");
  return t;
}

Kiv::KivType* Units::Volts::_fwkType() {
  static Kiv::KivType* t = Inventory::wrappedValueType<Volts>("Volts", "Units::Volts");
  return t;
}

namespace Hardware {

Kiv::KivType* _fwkType_SmbusAddrSize() {
  // Both the enum's full name and its EnumText table have to exist for this call; the table
  // supplies the short name.
  static Kiv::KivType* t = Inventory::enumType<SmbusAddrSize>("Hardware::SmbusAddrSize");
  return t;
}
Kiv::KivType* _fwkType_SmbusDelay() {
  static Kiv::KivType* t = Inventory::enumType<SmbusDelay>("Hardware::SmbusDelay");
  return t;
}
Kiv::KivType* _fwkType_SmbusTimeout() {
  static Kiv::KivType* t = Inventory::enumType<SmbusTimeout>("Hardware::SmbusTimeout");
  return t;
}

// These overloads lie in the enums' own namespace, where argument-dependent lookup finds them, and
// forward to the shared templates.
Kiv::String8 valueToStrep(SmbusAddrSize v) { return Inventory::enumStrep(v); }
Kiv::String8 valueToStrep(SmbusDelay v) { return Inventory::enumStrep(v); }
Kiv::String8 valueToStrep(SmbusTimeout v) { return Inventory::enumStrep(v); }
// Accepts names only. Raw numbers are checked by SmbusAddrSizeInstance and its siblings.
SmbusAddrSize kivParse(Kiv::String8 const& text, SmbusAddrSize*) {
  return Inventory::enumParse<SmbusAddrSize>(text);
}
SmbusDelay kivParse(Kiv::String8 const& text, SmbusDelay*) {
  return Inventory::enumParse<SmbusDelay>(text);
}
SmbusTimeout kivParse(Kiv::String8 const& text, SmbusTimeout*) {
  return Inventory::enumParse<SmbusTimeout>(text);
}

} // namespace Hardware
