// The kinds of attribute a line of an entity type's table declares.
#pragma once

#include <Kiv/Types.h>

#include <concepts>
#include <string_view>

namespace Kiv {

class String8;
template <class T> class Ptr;

enum class AttrKind { scalar, text, reference, valueCollection, memberCollection };

// What every line says: the entity type, the attribute's id and name, and
// its kind. A type's table turns each of its lines into a struct that
// derives from the line of its kind below and adds the accessors the line
// names; the field policies of the attribute log (Kiv/Fields.h,
// Kiv/MemberStream.h) and the generic interface work from that struct.
template <class E, AttributeId kId, AttrKind kKind> struct TableLine {
  using Entity = E;
  static constexpr AttributeId id = kId;
  static constexpr AttrKind kind = kKind;
};

// A scalar of type T, of any width a codec exists for (Kiv/Codec.h):
// `T get(E const&)`, `void set(E&, T)`.
template <class E, AttributeId kId, class T>
struct ScalarLine : TableLine<E, kId, AttrKind::scalar> {
  using Type = T;
};

// A text, sent in pieces: `String8 get(E const&)`, `void set(E&, String8)`.
template <class E, AttributeId kId> struct TextLine : TableLine<E, kId, AttrKind::text> {
  using Type = String8;
};

// A reference to an entity of type T: `Ptr<T> get(E const&)`,
// `void set(E&, Ptr<T> const&)`.
template <class E, AttributeId kId, class T>
struct ReferenceLine : TableLine<E, kId, AttrKind::reference> {
  using Target = T;
  using Type = Ptr<T>;
};

// Copies of values of type V by key: `map(e)` (a framework map of entries
// with `key()` and `value()`), `get(e, key)`, `set(e, key, value)`,
// `del(e, key)`.
template <class E, AttributeId kId, class Key, class V>
struct ValueCollectionLine : TableLine<E, kId, AttrKind::valueCollection> {
  using KeyType = Key;
  using Value = V;
};

// Member entities of type M that the owner creates, by key: `map(e)`,
// `get(e, key)`, `del(e, key)`, and the owner's find-or-create.
template <class E, AttributeId kId, class Key, class M>
struct MemberCollectionLine : TableLine<E, kId, AttrKind::memberCollection> {
  using KeyType = Key;
  using Member = M;
};

// The struct of a scalar, text or reference line `name` (id `id`) of
// entity type E, whose accessor is `name()` and setter `nameIs(v)`: what a
// type's table makes of such a line.
#define PELMORA_SCALAR_LINE(E, name, id, T)                                                        \
  struct name : Kiv::ScalarLine<E, id, T> {                                                        \
    static constexpr std::string_view kName = #name;                                               \
    static T get(E const& e) { return e.name(); }                                                  \
    static void set(E& e, T const& v) { e.name##Is(v); }                                           \
  };
#define PELMORA_TEXT_LINE(E, name, id)                                                             \
  struct name : Kiv::TextLine<E, id> {                                                             \
    static constexpr std::string_view kName = #name;                                               \
    static Kiv::String8 get(E const& e) { return e.name(); }                                       \
    static void set(E& e, Kiv::String8 const& v) { e.name##Is(v); }                                \
  };
#define PELMORA_REFERENCE_LINE(E, name, id, T)                                                     \
  struct name : Kiv::ReferenceLine<E, id, T> {                                                     \
    static constexpr std::string_view kName = #name;                                               \
    static Kiv::Ptr<T> get(E const& e) { return e.name(); }                                        \
    static void set(E& e, Kiv::Ptr<T> const& v) { e.name##Is(v); }                                 \
  };

// What the field policies require of a line's struct, by kind.
template <class L>
concept TableLineOf = requires {
  typename L::Entity;
  { L::id } -> std::convertible_to<AttributeId>;
  { L::kName } -> std::convertible_to<std::string_view>;
};
template <class L>
concept ScalarTableLine = TableLineOf<L> &&
    requires(typename L::Entity& e, typename L::Type const& v) {
  { L::get(e) } -> std::convertible_to<typename L::Type>;
  L::set(e, v);
};
template <class L>
concept TextTableLine = ScalarTableLine<L> && L::kind == AttrKind::text;
template <class L>
concept ReferenceTableLine = ScalarTableLine<L> && L::kind == AttrKind::reference;
template <class L>
concept ValueCollectionTableLine = TableLineOf<L> &&
    requires(typename L::Entity& e, typename L::KeyType k, typename L::Value const& v) {
  L::map(e).find(k);
  L::set(e, k, v);
  L::del(e, k);
};
template <class L>
concept MemberCollectionTableLine = TableLineOf<L> &&
    requires(typename L::Entity& e, typename L::KeyType k) {
  L::map(e).find(k);
  L::get(e, k);
  L::del(e, k);
  L::iter(e);
};

// The shape of a table: a struct whose `forEach(f)` calls `f` with each of
// its lines in table order. Its ids must rise strictly and fit one mark
// word; each line's bit is (id - kFirst), in kDirty for the scalars, texts
// and references and in kSynced for the collections.
template <class Table> struct TableShape {
  static constexpr AttributeId kFirst = [] {
    AttributeId first = 0;
    bool seen = false;
    Table::forEach([&](auto line) {
      if (!seen) first = decltype(line)::id;
      seen = true;
    });
    return first;
  }();
  static constexpr AttributeId kLast = [] {
    AttributeId last = 0;
    Table::forEach([&](auto line) { last = decltype(line)::id; });
    return last;
  }();
  static constexpr bool kOrdered = [] {
    bool ordered = true, seen = false;
    AttributeId previous = 0;
    Table::forEach([&](auto line) {
      if (seen && decltype(line)::id <= previous) ordered = false;
      previous = decltype(line)::id;
      seen = true;
    });
    return ordered;
  }();
  static constexpr U32 bitOf(AttributeId id) noexcept { return U32{1} << (id - kFirst); }
  static constexpr U32 kDirty = [] {
    U32 bits = 0;
    Table::forEach([&](auto line) {
      using Line = decltype(line);
      if constexpr (Line::kind == AttrKind::scalar || Line::kind == AttrKind::text ||
                    Line::kind == AttrKind::reference)
        bits |= bitOf(Line::id);
    });
    return bits;
  }();
  static constexpr U32 kSynced = [] {
    U32 bits = 0;
    Table::forEach([&](auto line) {
      using Line = decltype(line);
      if constexpr (Line::kind == AttrKind::valueCollection ||
                    Line::kind == AttrKind::memberCollection)
        bits |= bitOf(Line::id);
    });
    return bits;
  }();
  // True for an id one of the table's lines has.
  static constexpr bool has(AttributeId id) noexcept {
    bool found = false;
    Table::forEach([&](auto line) { found = found || decltype(line)::id == id; });
    return found;
  }
  static_assert(kOrdered, "a table's ids rise strictly, in table order");
  static_assert(kLast - kFirst < 32, "a table's attributes fit one mark word");
};

} // namespace Kiv
