// The model's registration with the framework and its load-time binding.
#include "EnumNames.h"
#include "Registration.h"

#include <Inventory/Sensor/VoltageSensor.h>
#include <Inventory/Types.h>
#include <Kiv/Builtin.h>
#include <Kiv/Reactor.h>

#include <initializer_list>
#include <span>

namespace Inventory {

namespace {

using Kiv::KivAttr;
using Kiv::KivType;
using Kiv::Ptr;
using TypeFn = KivType* (*)();
using Flags = KivAttr::AttrFlags;

template <class T> KivType* builtin() { return Kiv::Builtin<T>::_fwkType(); }
template <class T> KivType* typeOf() { return T::_fwkType(); }
KivType* causeTypeType() { return _fwkType_CauseType(); }
KivType* reloadCausesType() { return _fwkType_ReloadCauses(); }

enum class Kind { enumType, value, entity };

// A scalar, reference or value collection, or (with `keyAttr`) a member
// collection whose owner creates its members.
struct AttrRow {
  char const* name;
  TypeFn type;
  TypeFn key;
  Flags flags;
  KivAttr::KivAttrIntrospectionFlags introspection;
  Kiv::AttributeId id;
  char const* keyAttr = nullptr;
  std::initializer_list<std::pair<char const*, char const*>> memberArgs = {};
};

struct TypeRow {
  TypeFn type;
  TypeFn base;
  Kind kind;
  Kiv::U32 size;
  std::initializer_list<std::pair<char const*, char const*>> args;
  std::initializer_list<AttrRow> attrs;
  std::span<std::string_view const> enumerators;
};

constexpr Flags kLogFlag{0x22001, 0x400};
constexpr Flags kParam{0x220109, 0x40000400};
constexpr Flags kSetting{0x222143, 0x1000400};
constexpr Flags kRailSetting{0x220143, 0x1000400};
constexpr Flags kReference{0x8222143, 0x1000400};
constexpr Flags kValues{0x1a22143, 0x1000400};
constexpr Flags kRails{0x9a22143, 0x11000400};
constexpr Flags kMembers{0x9a20143, 0x11000400};
constexpr Flags kEnumerator{0x20001, 0x40200400};

AttrRow const kHasAttrLog{"kivHasAttrLogInterface", builtin<bool>, nullptr, kLogFlag, 8, 154};

std::initializer_list<std::pair<char const*, char const*>> const kControllerArgs = {
    {"name", "Kiv::Name"}, {"deviceId", "Hardware::SmbusDeviceId"}};

AttrRow memberRow(char const* name, TypeFn member, Kiv::AttributeId id) {
  return {name, member, typeOf<Kiv::Name>, kMembers, 0, id, "name", kControllerArgs};
}

void registerType(Kiv::IntrospectionReactor& r, TypeRow const& row) {
  Ptr<KivType> type = row.type();
  Ptr<KivType> base = row.base ? row.base() : nullptr;
  r.handleType(type, base);
  type->sizeIs(row.size);
  if (row.kind == Kind::entity) {
    type->isEntityIs(true);
  } else {
    type->isValueIs(true);
    if (row.kind == Kind::enumType) type->isEnumTypeIs(true);
  }
  type->hasGenericIfSupportIs(true);
  for (auto const& [name, typeName] : row.args) {
    type->constructorArgNameQEnq(name);
    type->constructorArgTypeQEnq(typeName);
  }
  if (row.kind == Kind::entity) {
    // Copy the base's queue as it stands: it may grow while copied.
    std::vector<Ptr<KivAttr>> inherited = base->attributes();
    for (auto const& a : inherited) {
      Ptr<KivAttr> copy = a->attrInDerivedType(type);
      type->attributeQEnq(copy);
      r.handleAttr(copy);
      r.handleAttrContextExit();
    }
  }
  KivAttr* scope = type->scope();
  for (AttrRow const& a : row.attrs) {
    if (!a.keyAttr) {
      r.defNoninstantiatingAttr(type, a.name, a.type(), a.key ? a.key() : nullptr, a.flags,
                                a.introspection, a.id);
      continue;
    }
    scope->attrDel(a.name);
    Ptr<KivAttr> key = scope->attr(a.keyAttr);
    Ptr<KivAttr> collection = scope->attrIs(a.name, a.type(), key.ptr(), nullptr, a.flags, a.id);
    collection->keyTypeIs(a.key());
    for (auto const& [name, typeName] : a.memberArgs) {
      collection->memberConstructorArgNameQEnq(name);
      collection->memberConstructorArgTypeQEnq(typeName);
    }
    collection->keyAttrNameIs(a.keyAttr);
    collection->keyOffsetIs(0);
    collection->memberFlagsIs(34);
    type->attributeQEnq(collection);
    r.handleAttr(collection);
    r.handleAttrContextExit();
  }
  Kiv::AttributeId value = 0;
  for (std::string_view name : row.enumerators)
    r.defNoninstantiatingAttr(type, Kiv::Name(name), type, nullptr, kEnumerator, 0, value++);
  if (row.kind == Kind::enumType) type->valAttrIs(scope->attr("value").ptr());
  r.handleScopeExit();
}

// Keeps an address referenced: the pointer operations of a type's `Ptr`.
template <class T> void touchPointerOps() {
  static constexpr auto star = &Kiv::Ptr<T>::operator*;
  static constexpr auto arrow = &Kiv::Ptr<T>::operator->;
  Kiv::forcePointerAccessH(&star);
  Kiv::forcePointerAccessH(&arrow);
}

bool gDone = false;

} // namespace

void kivInitPelmora() {
  if (gDone) return;
  Ptr<Kiv::IntrospectionReactor> reactor = Kiv::IntrospectionReactor::global();
  if (!reactor || !reactor->ready()) return;
  gDone = true;

  Cause::_fwkType();
  _fwkType_CauseType();
  ExternalVoltageRail::_fwkType();
  PageFaultCause::_fwkType();
  PowerController::_fwkType();
  touchPointerOps<PowerController>();
  PsocCause::_fwkType();
  PsocPmbusController::_fwkType();
  touchPointerOps<PsocPmbusController>();
  PsocPowerController::_fwkType();
  touchPointerOps<PsocPowerController>();
  _fwkType_ReloadCauses();
  Sensor::VoltageSensor::_fwkType();
  touchPointerOps<Sensor::VoltageSensor>();
  Ucd9012Controller::_fwkType();
  touchPointerOps<Ucd9012Controller>();
  Ucd9012ControllerBase::_fwkType();
  touchPointerOps<Ucd9012ControllerBase>();
  Ucd9012ControllerDir::_fwkType();
  touchPointerOps<Ucd9012ControllerDir>();
  Ucd9032Controller::_fwkType();
  touchPointerOps<Ucd9032Controller>();
  VoltageRail::_fwkType();
  touchPointerOps<VoltageRail>();
  Kiv::Entity::_fwkType();
  touchPointerOps<Kiv::Entity>();

  reactor->handleNameSpace("Inventory");

  auto const U8 = builtin<Kiv::U8>, U16 = builtin<Kiv::U16>, U32 = builtin<Kiv::U32>;
  auto const Bool = builtin<bool>, Text = builtin<Kiv::String8>, Volts = typeOf<Units::Volts>;
  auto const Base = typeOf<Ucd9012ControllerBase>;
  std::initializer_list<AttrRow> const kindAttrs = {kHasAttrLog};
  TypeRow const types[] = {
      {causeTypeType, nullptr, Kind::enumType, 4, {}, {}, detail::kCauseType.names},
      {typeOf<VoltageRail>,
       typeOf<Sensor::VoltageSensor>,
       Kind::entity,
       sizeof(VoltageRail),
       {{"name", "Kiv::Name"}, {"id", "U8"}},
       {kHasAttrLog,
        {"id", U8, nullptr, kParam, 2, 386},
#define PELMORA_RAIL_LIMIT(N, name, id) {#name, Volts, nullptr, kRailSetting, 2, id},
#include <Inventory/VoltageRail.def>
        {"fwkKey", U8, nullptr, {0x200001, 0x400}, 0, 0}},
       {}},
      {reloadCausesType, nullptr, Kind::enumType, 4, {}, {}, detail::kReloadCauses.names},
      {typeOf<Cause>,
       nullptr,
       Kind::value,
       sizeof(Cause),
       {{"reloadCauseKey", "Inventory::ReloadCauses"},
        {"type", "Inventory::CauseType"},
        {"id", "U32"}},
       {{"reloadCauseKey", reloadCausesType, nullptr, kParam, 2, 2},
        {"type", causeTypeType, nullptr, kParam, 2, 3},
        {"id", U32, nullptr, kParam, 2, 4},
        {"isRemote", Bool, nullptr, {0x220107, 0x400}, 2, 5}},
       {}},
      {typeOf<PsocCause>,
       nullptr,
       Kind::value,
       sizeof(PsocCause),
       {{"reloadCauseKey", "Inventory::ReloadCauses"}, {"bitNum", "U16"}, {"origin", "bool"}},
       {{"reloadCauseKey", reloadCausesType, nullptr, kParam, 2, 2},
        {"bitNum", U16, nullptr, kParam, 2, 3},
        {"origin", Bool, nullptr, kParam, 2, 4}},
       {}},
      {typeOf<PageFaultCause>,
       nullptr,
       Kind::value,
       sizeof(PageFaultCause),
       {{"reloadCauseKey", "Inventory::ReloadCauses"}, {"id", "U32"}, {"faultMask", "U32"}},
       {{"reloadCauseKey", reloadCausesType, nullptr, kParam, 2, 2},
        {"id", U32, nullptr, kParam, 2, 3},
        {"faultMask", U32, nullptr, kParam, 2, 4}},
       {}},
      {typeOf<ExternalVoltageRail>,
       nullptr,
       Kind::value,
       sizeof(ExternalVoltageRail),
       {{"railNum", "U8"}, {"faultType", "U8"}},
       {{"railNum", U8, nullptr, kParam, 2, 2}, {"faultType", U8, nullptr, kParam, 2, 3}},
       {}},
      {Base,
       typeOf<PowerController>,
       Kind::entity,
       sizeof(Ucd9012ControllerBase),
       kControllerArgs,
       {
           kHasAttrLog,
// clang-format off
#define PELMORA_CONTROLLER_SCALAR(N, name, id, T) {#name, builtin<T>, nullptr, kSetting, 2, id},
#define PELMORA_CONTROLLER_TEXT(N, name, id) {#name, Text, nullptr, kSetting, 2, id},
#define PELMORA_CONTROLLER_REFERENCE(N, name, id, T) {#name, typeOf<T>, nullptr, kReference, 2, id},
#define PELMORA_CONTROLLER_RAILS(N, name, id) {#name, typeOf<VoltageRail>, U8, kRails, 0, id, "id", {{"id", "U8"}}},
#define PELMORA_CONTROLLER_VALUES(N, name, id, V) {#name, typeOf<V>, U32, kValues, 2, id},
#include <Inventory/Ucd9012ControllerBase.def>
           // clang-format on
       },
       {}},
      {typeOf<Ucd9012Controller>,
       Base,
       Kind::entity,
       sizeof(Ucd9012Controller),
       kControllerArgs,
       kindAttrs,
       {}},
      {typeOf<Ucd9032Controller>,
       Base,
       Kind::entity,
       sizeof(Ucd9032Controller),
       kControllerArgs,
       kindAttrs,
       {}},
      {typeOf<PsocPowerController>,
       Base,
       Kind::entity,
       sizeof(PsocPowerController),
       kControllerArgs,
       kindAttrs,
       {}},
      {typeOf<PsocPmbusController>,
       Base,
       Kind::entity,
       sizeof(PsocPmbusController),
       kControllerArgs,
       kindAttrs,
       {}},
      {typeOf<Ucd9012ControllerDir>,
       typeOf<Kiv::Entity>,
       Kind::entity,
       sizeof(Ucd9012ControllerDir),
       {{"name", "Kiv::Name"}},
       {
           kHasAttrLog,
#define PELMORA_DIR_MEMBERS(N, name, id, Kind) memberRow(#name, typeOf<Kind>, id),
#include <Inventory/Ucd9012ControllerDir.def>
       },
       {}},
  };
  for (TypeRow const& row : types)
    registerType(*reactor, row);
  reactor->handleScopeExit();
}

// --- Load-time binding

namespace {

// The attribute descriptors the state adapters name in their errors.
struct Kept {
  TypeFn type;
  char const* name;
  KivAttr const* attr;
};

#define PELMORA_KEPT_LOG_ATTRS(T)                                                                  \
  {typeOf<T>, "kivNboAttrLogSaForMsgChannel", nullptr}, {                                          \
    typeOf<T>, "kivHasAttrLogInterface", nullptr                                                   \
  }

Kept gKept[] = {
    PELMORA_KEPT_LOG_ATTRS(VoltageRail),          {typeOf<VoltageRail>, "id", nullptr},
#define PELMORA_RAIL_LIMIT(N, name, id) {typeOf<VoltageRail>, #name, nullptr},
#include <Inventory/VoltageRail.def>
    {typeOf<VoltageRail>, "fwkKey", nullptr},     PELMORA_KEPT_LOG_ATTRS(Ucd9012ControllerBase),
#define PELMORA_CONTROLLER_ATTR(N, name, id) {typeOf<Ucd9012ControllerBase>, #name, nullptr},
#include <Inventory/Ucd9012ControllerBase.def>
    PELMORA_KEPT_LOG_ATTRS(Ucd9012Controller),    PELMORA_KEPT_LOG_ATTRS(Ucd9032Controller),
    PELMORA_KEPT_LOG_ATTRS(PsocPowerController),  PELMORA_KEPT_LOG_ATTRS(PsocPmbusController),
    PELMORA_KEPT_LOG_ATTRS(Ucd9012ControllerDir),
#define PELMORA_DIR_MEMBERS(N, name, id, Kind) {typeOf<Ucd9012ControllerDir>, #name, nullptr},
#include <Inventory/Ucd9012ControllerDir.def>
};

#undef PELMORA_KEPT_LOG_ATTRS

// The full names of the model's types, for readers outside the library.
[[gnu::section(".kiv.type"), gnu::used]] char gKivTypeNames[] =
    "Inventory::Ucd9012ControllerDir\0Inventory::PsocPmbusController\0"
    "Inventory::PsocPowerController\0Inventory::Ucd9032Controller\0"
    "Inventory::Ucd9012Controller\0Inventory::Ucd9012ControllerBase\0"
    "Inventory::ExternalVoltageRail\0Inventory::PageFaultCause\0Inventory::PsocCause\0"
    "Inventory::Cause\0Inventory::ReloadCauses\0Inventory::VoltageRail\0Inventory::CauseType";

void bindTypes() {
  struct Binding {
    TypeFn type;
    char const* name;
  };
  Binding const order[] = {
      {causeTypeType, "CauseType"},
      {typeOf<VoltageRail>, "VoltageRail"},
      {reloadCausesType, "ReloadCauses"},
      {typeOf<Cause>, "Cause"},
      {typeOf<PsocCause>, "PsocCause"},
      {typeOf<PageFaultCause>, "PageFaultCause"},
      {typeOf<ExternalVoltageRail>, "ExternalVoltageRail"},
      {typeOf<Ucd9012ControllerBase>, "Ucd9012ControllerBase"},
      {typeOf<Ucd9012Controller>, "Ucd9012Controller"},
      {typeOf<Ucd9032Controller>, "Ucd9032Controller"},
      {typeOf<PsocPowerController>, "PsocPowerController"},
      {typeOf<PsocPmbusController>, "PsocPmbusController"},
      {typeOf<Ucd9012ControllerDir>, "Ucd9012ControllerDir"},
  };
  for (Binding const& b : order) {
    KivType::typeNodeIs(b.type(), Kiv::Name(std::string("Inventory::") + b.name));
    for (Kept& k : gKept)
      if (k.type == b.type) k.attr = b.type()->scope()->attr(k.name).ptr();
  }
  kivInitPelmora();
}

// Binds the model while the library loads, before any client call.
struct Loader {
  Loader() { bindTypes(); }
} const gLoader;

} // namespace

KivAttr const* keptAttr(KivType const* type, char const* name) noexcept {
  for (Kept const& k : gKept)
    if (k.type() == type && std::string_view(k.name) == name) return k.attr;
  return nullptr;
}

} // namespace Inventory
