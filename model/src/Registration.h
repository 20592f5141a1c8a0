// The model's registration with the framework, internal to the library.
#pragma once

#include <Kiv/KivAttr.h>
#include <Kiv/TableLine.h>

#include <array>

namespace Inventory {

// Describes the whole model to the framework's type registry, once, as soon
// as the framework is ready.
[[gnu::visibility("hidden")]] void kivInitPelmora();

// An attribute descriptor kept at load time, or null when the lookup found
// none; the state adapters name attributes in errors with them.
[[gnu::visibility("hidden")]] Kiv::KivAttr const* keptAttr(Kiv::KivType const* type,
                                                           char const* name) noexcept;

// The kept descriptor of the line of `Table` (a type's table of lines,
// Kiv/TableLine.h) whose id is `id`, or null for an id no line has: an id
// between two lines reads nothing.
template <class Table, class TypeFn>
Kiv::KivAttr const* keptAttrOf(TypeFn type, Kiv::AttributeId id) noexcept {
  using Shape = Kiv::TableShape<Table>;
  // Looked up once: the descriptor is asked for only then.
  static auto const attrs = [type] {
    std::array<Kiv::KivAttr const*, Shape::kLast - Shape::kFirst + 1> a{};
    Table::forEach([&](auto line) {
      a[decltype(line)::id - Shape::kFirst] = keptAttr(type(), decltype(line)::kName.data());
    });
    return a;
  }();
  return id >= Shape::kFirst && id <= Shape::kLast ? attrs[id - Shape::kFirst] : nullptr;
}

namespace detail {

// The accessor every descriptor shares: a second look after the
// registration (which makes every descriptor through these very accessors)
// keeps a descriptor from being made twice.
template <class Descriptor, bool kEntity> Descriptor* fwkTypeOf(Descriptor*& slot) {
  if (slot) return slot;
  kivInitPelmora();
  if (slot) return slot;
  auto* d = new Descriptor; // its creation reference is never given back
  slot = d;
  d->referencesLeak();
  if constexpr (kEntity) d->base()->derivedTypeQEnq(Kiv::Ptr<Kiv::KivType>(d));
  return slot;
}

} // namespace detail
} // namespace Inventory
