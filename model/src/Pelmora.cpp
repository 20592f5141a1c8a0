// The model's registration with the framework and its load-time binding.
#include "EnumNames.h"
#include "Registration.h"

#include <Inventory/Sensor/VoltageSensor.h>
#include <Inventory/Types.h>
#include <Kiv/Builtin.h>
#include <Kiv/Reactor.h>

#include "ValueFields.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace Inventory {

namespace {

using Kiv::KivAttr;
using Kiv::KivType;
using Kiv::Ptr;
using TypeFn = KivType* (*)();
using Flags = KivAttr::AttrFlags;

template <class T> KivType* builtin() { return Kiv::Builtin<T>::_fwkType(); }
// A pointer to T::_fwkType has the type's own descriptor class as its return type and does not
// convert to TypeFn, so this wrapper returns the common KivType pointer instead.
template <class T> KivType* typeOf() { return T::_fwkType(); }
KivType* causeTypeType() { return _fwkType_CauseType(); }
KivType* reloadCausesType() { return _fwkType_ReloadCauses(); }

enum class Kind { enumType, value, entity };

// A scalar, reference or value collection, or (with `keyAttr`) a member
// collection whose owner creates its members.
struct AttrRow {
  char const* name;
  TypeFn type;
  // The collection's key type, or null for a scalar or a reference; registerType calls it only
  // when it is set.
  TypeFn key;
  Flags flags;
  KivAttr::KivAttrIntrospectionFlags introspection;
  Kiv::AttributeId id;
  // Chooses the path in registerType: null sends the row through defNoninstantiatingAttr, a name
  // through attrIs with the member arguments below.
  char const* keyAttr = nullptr;
  std::vector<std::pair<char const*, char const*>> memberArgs = {};
};

using Args = std::vector<std::pair<char const*, char const*>>;

struct TypeRow {
  TypeFn type;
  // Null for enums and values. An entity row must set it, since registerType reads the base's
  // attributes without a check.
  TypeFn base;
  Kind kind;
  Kiv::U32 size;
  Args args;
  std::vector<AttrRow> attrs;
  std::span<std::string_view const> enumerators;
};

// These pairs go to the framework unchanged. tableRows picks among them by the kind of line, and
// its caller chooses the pair for scalars and texts: kRailSetting for a rail, kSetting for the
// controllers and their directory.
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

Args const kControllerArgs = {{"name", "Kiv::Name"}, {"deviceId", "Hardware::SmbusDeviceId"}};

// The descriptor of an attribute's type: the model's or a sibling's own,
// else the framework's builtin one.
template <class T> KivType* attrTypeOf() {
  // The two enums need branches of their own: an enum has no member _fwkType, so they would
  // otherwise fall through to the builtin lookup.
  if constexpr (std::is_same_v<T, CauseType>)
    return causeTypeType();
  else if constexpr (std::is_same_v<T, ReloadCauses>)
    return reloadCausesType();
  else if constexpr (requires { T::_fwkType(); })
    return T::_fwkType();
  else
    return builtin<T>();
}

// The text that names a constructor parameter's type.
template <class T> char const* typeNameOf() {
  // Whatever has no branch here is named U32, so a constructor parameter of a new type needs its
  // own line.
  if constexpr (std::is_same_v<T, CauseType>)
    return "Inventory::CauseType";
  else if constexpr (std::is_same_v<T, ReloadCauses>)
    return "Inventory::ReloadCauses";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, Kiv::U8>)
    return "U8";
  else if constexpr (std::is_same_v<T, Kiv::U16>)
    return "U16";
  else
    return "U32";
}

// The rows of a type's own attributes, from its table (Kiv/TableLine.h):
// scalars, texts and references with `setting`'s flags, collections by key.
template <class Table> void tableRows(std::vector<AttrRow>& rows, Flags setting) {
  // A line carries its data in its type, so the kind is settled at compile time and only the
  // matching branch is compiled. Rows are appended in table order, after those the caller has
  // already put in.
  Table::forEach([&](auto line) {
    using L = decltype(line);
    // The row keeps this pointer, not a copy, so the name must be NUL-terminated and last as long
    // as the program.
    char const* const name = L::kName.data();
    if constexpr (L::kind == Kiv::AttrKind::scalar || L::kind == Kiv::AttrKind::text)
      rows.push_back({name, attrTypeOf<typename L::Type>, nullptr, setting, 2, L::id});
    else if constexpr (L::kind == Kiv::AttrKind::reference)
      rows.push_back({name, typeOf<typename L::Target>, nullptr, kReference, 2, L::id});
    else if constexpr (L::kind == Kiv::AttrKind::valueCollection)
      rows.push_back(
          {name, typeOf<typename L::Value>, attrTypeOf<typename L::KeyType>, kValues, 2, L::id});
    else if constexpr (std::is_same_v<typename L::KeyType, Kiv::Name>)
      rows.push_back({name, typeOf<typename L::Member>, typeOf<Kiv::Name>, kMembers, 0, L::id,
                      "name", kControllerArgs});
    else
      rows.push_back({name,
                      typeOf<typename L::Member>,
                      attrTypeOf<typename L::KeyType>,
                      kRails,
                      0,
                      L::id,
                      "id",
                      {{"id", typeNameOf<typename L::KeyType>()}}});
  });
}

// Each type's row: its base, kind, size, constructor parameters, own
// attributes and enumerators.
template <class T> TypeRow rowOf();

template <> TypeRow rowOf<CauseType>() {
  // The enumerators are a view of the constant table's array, which outlives every row.
  return {causeTypeType, nullptr, Kind::enumType, 4, {}, {}, detail::kCauseType.names};
}
template <> TypeRow rowOf<ReloadCauses>() {
  return {reloadCausesType, nullptr, Kind::enumType, 4, {}, {}, detail::kReloadCauses.names};
}

// A value type: every field an attribute numbered from 2, the first kArgs
// of them its constructor parameters.
template <class V> TypeRow valueRowOf() {
  TypeRow row{typeOf<V>, nullptr, Kind::value, sizeof(V), {}, {}, {}};
  Kiv::AttributeId id = 2;
  std::apply(
      [&](auto const&... f) {
        auto add = [&](auto const& field) {
          using T = typename std::remove_cvref_t<decltype(field)>::Type;
          // The id doubles as a position: with one constructor parameter, id 2 gives 0 < 1 and is
          // a parameter, while id 3 gives 1 < 1 and is a plain field. Parameters must therefore
          // come first in the field list.
          bool const param = std::size_t(id - 2) < ValueFields<V>::kArgs;
          if (param) row.args.push_back({field.name.data(), typeNameOf<T>()});
          row.attrs.push_back({field.name.data(), attrTypeOf<T>, nullptr,
                               param ? kParam : Flags{0x220107, 0x400}, 2, id++});
        };
        (add(f), ...);
      },
      ValueFields<V>::fields);
  return row;
}
#define PELMORA_VALUE_TYPE(V)                                                                      \
  template <> TypeRow rowOf<V>() { return valueRowOf<V>(); }
#include <Inventory/ModelTypes.def>

template <> TypeRow rowOf<VoltageRail>() {
  // Only the rail's own attributes are listed; those of the sensor base are copied in by
  // registerType. The id is written out here because it takes kParam, while tableRows gives every
  // scalar the same setting flags.
  TypeRow row{typeOf<VoltageRail>,
              typeOf<Sensor::VoltageSensor>,
              Kind::entity,
              sizeof(VoltageRail),
              {{"name", "Kiv::Name"}, {"id", "U8"}},
              {kHasAttrLog, {"id", builtin<Kiv::U8>, nullptr, kParam, 2, VoltageRail::idId}},
              {}};
  tableRows<VoltageRail::Attrs>(row.attrs, kRailSetting);
  row.attrs.push_back({"fwkKey", builtin<Kiv::U8>, nullptr, {0x200001, 0x400}, 0, 0});
  return row;
}
template <> TypeRow rowOf<Ucd9012ControllerBase>() {
  TypeRow row{typeOf<Ucd9012ControllerBase>,
              typeOf<PowerController>,
              Kind::entity,
              sizeof(Ucd9012ControllerBase),
              kControllerArgs,
              {kHasAttrLog},
              {}};
  tableRows<Ucd9012ControllerBase::Attrs>(row.attrs, kSetting);
  return row;
}
// A controller kind: the controller base under a type of its own.
template <class K> TypeRow kindRowOf() {
  // Apart from the log flag a kind adds no attribute of its own: the rest arrives when
  // registerType copies the base's.
  return {typeOf<K>,
          typeOf<Ucd9012ControllerBase>,
          Kind::entity,
          sizeof(K),
          kControllerArgs,
          {kHasAttrLog},
          {}};
}
#define PELMORA_KIND(K, kInDirectory)                                                              \
  template <> TypeRow rowOf<K>() { return kindRowOf<K>(); }
#include <Inventory/Ucd9012ControllerKinds.def>
template <> TypeRow rowOf<Ucd9012ControllerDir>() {
  TypeRow row{typeOf<Ucd9012ControllerDir>,
              typeOf<Kiv::Entity>,
              Kind::entity,
              sizeof(Ucd9012ControllerDir),
              {{"name", "Kiv::Name"}},
              {kHasAttrLog},
              {}};
  tableRows<Ucd9012ControllerDir::Attrs>(row.attrs, kSetting);
  return row;
}

// Every type's row, in the load order.
std::vector<TypeRow> typeRows() {
  // bindTypes pairs these rows by index with a list expanded from the same file, so both must keep
  // its order.
  return {
#define PELMORA_ENUM_TYPE(T) rowOf<T>(),
#define PELMORA_VALUE_TYPE(T) rowOf<T>(),
#define PELMORA_ENTITY_TYPE(T) rowOf<T>(),
#include <Inventory/ModelTypes.def>
  };
}

// Announces one type, fills in its descriptor, then adds inherited attributes, own attributes and
// enumerators in that order. handleType opens a scope that handleScopeExit closes at the end, so
// everything between belongs to this type.
void registerType(Kiv::IntrospectionReactor& r, TypeRow const& row) {
  Ptr<KivType> type = row.type();
  Ptr<KivType> base = row.base ? row.base() : nullptr;
  r.handleType(type, base);
  type->sizeIs(row.size);
  if (row.kind == Kind::entity) {
    type->isEntityIs(true);
  } else {
    // An enum is marked as a value too; the enum mark comes on top.
    type->isValueIs(true);
    if (row.kind == Kind::enumType) type->isEnumTypeIs(true);
  }
  type->hasGenericIfSupportIs(true);
  for (auto const& [name, typeName] : row.args) {
    type->constructorArgNameQEnq(name);
    type->constructorArgTypeQEnq(typeName);
  }
  // Only what the base holds at this moment is copied. A base from the model must therefore be
  // registered before the types derived from it, or they would lack its attributes.
  if (row.kind == Kind::entity) {
    // Copy the base's queue as it stands: it may grow while copied.
    std::vector<Ptr<KivAttr>> inherited = base->attributes();
    for (auto const& a : inherited) {
      // Each inherited attribute gets a descriptor made for the derived type, so the base's own
      // one is not shared.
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
    // The name is cleared from the scope first, then attrIs defines it as this collection.
    scope->attrDel(a.name);
    Ptr<KivAttr> key = scope->attr(a.keyAttr);
    Ptr<KivAttr> collection = scope->attrIs(a.name, a.type(), key.ptr(), nullptr, a.flags, a.id);
    collection->keyTypeIs(a.key());
    // The names and types of the arguments a new member is constructed with, queued in step so
    // that the nth name belongs to the nth type.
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
  // Numbering follows the position in the name table, which is also the enumerator's value: for
  // CauseType, other is 0, gpio 1 and mon 2. Reordering the names would change both.
  Kiv::AttributeId value = 0;
  for (std::string_view name : row.enumerators)
    r.defNoninstantiatingAttr(type, Kiv::Name(name), type, nullptr, kEnumerator, 0, value++);
  if (row.kind == Kind::enumType) type->valAttrIs(scope->attr("value").ptr());
  r.handleScopeExit();
}

// Keeps an address referenced: the pointer operations of a type's `Ptr`.
template <class T> void touchPointerOps() {
  // Taking the addresses makes the compiler generate both operators. They are static so that the
  // pointers handed on stay valid after the return.
  static constexpr auto star = &Kiv::Ptr<T>::operator*;
  static constexpr auto arrow = &Kiv::Ptr<T>::operator->;
  Kiv::forcePointerAccessH(&star);
  Kiv::forcePointerAccessH(&arrow);
}

// Constant-initialized, so it already reads false when the loader below runs during static
// initialization.
bool gDone = false;

} // namespace

// Runs at most once to the end. The accessors call it before they make a descriptor, and bindTypes
// calls it last, so whichever call first finds the reactor ready does the registration.
void kivInitPelmora() {
  if (gDone) return;
  Ptr<Kiv::IntrospectionReactor> reactor = Kiv::IntrospectionReactor::global();
  // Returns with gDone still false, which lets a later call try again.
  if (!reactor || !reactor->ready()) return;
  // Set before any descriptor is fetched: each accessor with an empty slot calls this function
  // again, and that inner call must return at once instead of recursing without end.
  gDone = true;

  // Every descriptor, fetched in the order of the full names: the model's
  // types and the bases they have outside it. An entity type's pointer
  // operations are kept referenced.
  struct Fetch {
    char const* name;
    void (*fetch)();
  };
  std::vector<Fetch> fetches = {
#define PELMORA_ENUM_TYPE(T) {"Inventory::" #T, [] { attrTypeOf<T>(); }},
#define PELMORA_VALUE_TYPE(T) {"Inventory::" #T, [] { T::_fwkType(); }},
#define PELMORA_ENTITY_TYPE(T)                                                                     \
  {"Inventory::" #T, [] {                                                                          \
     T::_fwkType();                                                                                \
     touchPointerOps<T>();                                                                         \
   }},
#include <Inventory/ModelTypes.def>
#define PELMORA_BASE(T)                                                                            \
  {                                                                                                \
#T, [] {                                                                                        \
     T::_fwkType();                                                                                \
     touchPointerOps<T>();                                                                         \
   }  \
  }
      PELMORA_BASE(Inventory::PowerController),
      PELMORA_BASE(Inventory::Sensor::VoltageSensor),
      PELMORA_BASE(Kiv::Entity),
#undef PELMORA_BASE
  };
  // Compared as text, since comparing the char pointers would order them by address.
  // Inventory::Cause comes before Inventory::CauseType, being its prefix, and Kiv::Entity after
  // all the Inventory names.
  std::sort(fetches.begin(), fetches.end(), [](Fetch const& a, Fetch const& b) {
    return std::string_view(a.name) < std::string_view(b.name);
  });
  for (Fetch const& f : fetches)
    f.fetch();

  // Opens the namespace scope in which the types are registered; the handleScopeExit after the
  // loop closes it.
  reactor->handleNameSpace("Inventory");
  for (TypeRow const& row : typeRows())
    registerType(*reactor, row);
  reactor->handleScopeExit();
}

// --- Load-time binding

namespace {

// The attribute descriptors the state adapters name in their errors.
struct Kept {
  KivType const* type;
  // Not a copy: it points at literals and table names, which outlive the rows bindTypes builds and
  // drops.
  char const* name;
  KivAttr const* attr;
};
std::vector<Kept>& kept() {
  // Built on first use, so a lookup made before the loader has run finds an empty list, not an
  // unconstructed one.
  static std::vector<Kept> k; // kept for the process
  return k;
}

// The full names of the model's types, last loaded first, each ended by a
// NUL: for readers outside the library.
constexpr char kNames[] =
#define PELMORA_ENUM_TYPE(T) "Inventory::" #T "\0"
#define PELMORA_VALUE_TYPE(T) "Inventory::" #T "\0"
#define PELMORA_ENTITY_TYPE(T) "Inventory::" #T "\0"
#include <Inventory/ModelTypes.def>
    ;
constexpr auto reversedNames() {
  // The names in reverse order; the literal's own final NUL is dropped.
  std::array<char, sizeof(kNames) - 1> out{};
  std::size_t at = 0;
  // Takes names from the back, each with its NUL. For A, NUL, B, NUL the end starts at 4, start
  // moves to 2 and B is copied with its NUL; then the end is 2 and A follows.
  for (std::size_t end = sizeof(kNames) - 1; end > 0;) {
    std::size_t start = end - 1;
    while (start > 0 && kNames[start - 1] != '\0')
      --start;
    for (std::size_t i = start; i < end; ++i)
      out[at++] = kNames[i];
    end = start;
  }
  return out;
}
// Nothing in the program refers to this array, so the attribute keeps it from being dropped. Its
// value is computed at compile time, so the names stand in the section without any code having
// run.
[[gnu::section(".kiv.type"), gnu::used]] std::array<char, sizeof(kNames) - 1> gKivTypeNames =
    reversedNames();

// Binds each type to its full name, in the load order; right after an
// entity type, keeps its log attributes' and own attributes' descriptors.
void bindTypes() {
  struct Binding {
    TypeFn type;
    char const* name;
  };
  Binding const order[] = {
#define PELMORA_ENUM_TYPE(T) {[]() -> KivType* { return attrTypeOf<T>(); }, #T},
#define PELMORA_VALUE_TYPE(T) {typeOf<T>, #T},
#define PELMORA_ENTITY_TYPE(T) {typeOf<T>, #T},
#include <Inventory/ModelTypes.def>
  };
  std::vector<TypeRow> const rows = typeRows();
  // One index serves both lists, which holds because both expand the same type file.
  for (std::size_t i = 0; i < std::size(order); ++i) {
    // The first call for a type makes its descriptor, and may already register the whole model if
    // the reactor is ready.
    KivType* const type = order[i].type();
    KivType::typeNodeIs(type, Kiv::Name(std::string("Inventory::") + order[i].name));
    if (rows[i].kind != Kind::entity) continue;
    auto keep = [&](char const* name) {
      // The descriptor is held as a raw pointer, and a name that is not found is stored with null,
      // so keptAttr gives null for it.
      kept().push_back({type, name, type->scope()->attr(name).ptr()});
    };
    keep("kivNboAttrLogSaForMsgChannel");
    for (AttrRow const& a : rows[i].attrs)
      keep(a.name);
  }
  // One more attempt once every type has its name; it returns at once if an accessor above has
  // already done the registration.
  kivInitPelmora();
}

// Binds the model while the library loads, before any client call.
struct Loader {
  // The object must stay below kHasAttrLog and kControllerArgs: objects of one source file are
  // initialized in order of definition, and bindTypes copies both into its rows.
  Loader() { bindTypes(); }
} const gLoader;

} // namespace

KivAttr const* keptAttr(KivType const* type, char const* name) noexcept {
  // The type is matched by address but the name by its characters, so a caller may pass its own
  // copy of the text. The first match is returned.
  for (Kept const& k : kept())
    if (k.type == type && std::string_view(k.name) == name) return k.attr;
  return nullptr;
}

} // namespace Inventory
