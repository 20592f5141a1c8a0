// What an adapter level does with all of its table at once: each line
// through the field policy of its kind.
#pragma once

#include <Kiv/MemberStream.h>

#include <array>

namespace Kiv {

// The field policy of line L, by its kind.
template <class L> struct FieldOfKind;
template <class L>
requires(L::kind == AttrKind::scalar) struct FieldOfKind<L> {
  using type = ScalarField<L>;
};
template <class L>
requires(L::kind == AttrKind::text) struct FieldOfKind<L> {
  using type = TextField<L>;
};
template <class L>
requires(L::kind == AttrKind::reference) struct FieldOfKind<L> {
  using type = ReferenceField<L>;
};
template <class L>
requires(L::kind == AttrKind::valueCollection) struct FieldOfKind<L> {
  using type = ValueCollectionField<L>;
};
template <class L>
requires(L::kind == AttrKind::memberCollection) struct FieldOfKind<L> {
  using type = MemberStream<L>;
};
template <class L> using FieldOf = typename FieldOfKind<L>::type;

template <class L>
inline constexpr bool kIsCollection =
    L::kind == AttrKind::valueCollection || L::kind == AttrKind::memberCollection;

// The table `Table` of an adapter level `A` (a StateAdapterLevel whose
// `attrFor(id)` gives the kept descriptor of its attribute `id`).
template <class Table> struct TableFields {
  using Shape = TableShape<Table>;

  // The level's flow-out pass: the level below's (`basePass(from)`) while
  // `from` is below the table's first id (`first`, which may lie before
  // it), then each attribute's step in id order.
  template <class A, class BasePass>
  static AttributeId pass(A& a, AttributeId from, AttributeId first, BasePass&& basePass) {
    auto const fo = a.flowOut();
    // The entity, looked up once for the steps that write straight from it.
    auto const e = fo ? a.notifier() : nullptr;
    return a.kivFlowOutPass(fo.ptr(), from, first, Shape::kLast, basePass,
                            [&](AttributeId id, bool& done) {
                              bool whole = false;
                              Table::forEach([&](auto line) {
                                using L = decltype(line);
                                if (L::id == id)
                                  whole = FieldOf<L>::step(a, *fo, done, &A::attrFor, e.ptr());
                              });
                              return whole;
                            });
  }
  template <class A, class BasePass>
  static AttributeId pass(A& a, AttributeId from, BasePass&& basePass) {
    return pass(a, from, Shape::kFirst, basePass);
  }

  // Every member collection whole, as in a pass: each dump closes the
  // transaction it opens, and each member's adapter then streams it.
  template <class A> static void dumpMembers(A& a) {
    auto const fo = a.flowOut();
    typename A::HandlingScheduledFlowOutAnchor const anchor(&a, fo.ptr());
    Table::forEach([&](auto line) {
      using L = decltype(line);
      if constexpr (L::kind == AttrKind::memberCollection) {
        if (fo) fo->attrIdIs(L::id);
        MemberStream<L>::dump(a);
      }
    });
  }

  // An incoming transaction marker of the table's attribute `id`: a
  // collection's marks or sweep, a text's half-received rest dropped.
  template <class A, class Owner>
  static void transaction(A& a, Owner& o, AttributeId id, StreamAdapter::AttrTransactionType type,
                          NboAttrLog::FlowIn* flowIn) {
    Table::forEach([&](auto line) {
      using L = decltype(line);
      if (L::id != id) return;
      if constexpr (L::kind == AttrKind::text)
        TextField<L>::transaction(flowIn, type);
      else if constexpr (kIsCollection<L>)
        FieldOf<L>::transaction(a, o, type);
    });
  }

  // What a paused pass kept of the table's attribute `id`: a collection's
  // bookmark, a text's rest. False for an id no line has.
  static bool freeResyncState(NboAttrLog::FlowOut& fo, AttributeId id) {
    bool found = false;
    Table::forEach([&](auto line) {
      using L = decltype(line);
      if (L::id != id) return;
      found = true;
      if constexpr (kIsCollection<L>)
        fo.bookmarkIs(nullptr);
      else if constexpr (L::kind == AttrKind::text)
        fo.valueIterIs(nullptr);
    });
    return found;
  }

  // The owner's adapter left output `old`: its members' adapters there go.
  template <class Owner> static void remount(Owner& o, Ptr<NboAttrLog::Out> const& old) {
    Table::forEach([&](auto line) {
      using L = decltype(line);
      if constexpr (L::kind == AttrKind::memberCollection) MemberStream<L>::remount(o, old);
    });
  }

  // The owner type's childAttrLogIs hook for the table's member
  // collections; false for any other attribute.
  template <class A>
  static bool childAttrLogIs(Ptr<KivAttr const> const& attr, Ptr<PtrInterface> const& child,
                             Ptr<NboAttrLog::Out> const& out) {
    bool handled = false;
    Table::forEach([&](auto line) {
      using L = decltype(line);
      if constexpr (L::kind == AttrKind::memberCollection)
        handled = handled || MemberStream<L>::template childAttrLogIs<A>(attr, child, out);
    });
    return handled;
  }

  // The descriptor of the table's attribute `id`, found by name in the
  // scope of `type()` once; null for an id no line has.
  template <class TypeFn> static KivAttr const* attrOf(TypeFn type, AttributeId id) noexcept {
    static auto const attrs = [type] {
      std::array<KivAttr const*, Shape::kLast - Shape::kFirst + 1> a{};
      Table::forEach([&](auto line) {
        using L = decltype(line);
        a[L::id - Shape::kFirst] = Entity::KivNboAttrLogSa::kivAttrOf(type(), L::kName.data());
      });
      return a;
    }();
    return id >= Shape::kFirst && id <= Shape::kLast ? attrs[id - Shape::kFirst] : nullptr;
  }

  // True when `id` is one of the table's attributes, or a collection's
  // negated id: a decoder looks at its entity only for those.
  static constexpr bool has(AttributeId id) noexcept {
    bool found = false;
    Table::forEach([&](auto line) {
      using L = decltype(line);
      found = found || id == L::id || (kIsCollection<L> && id == -L::id);
    });
    return found;
  }

  // The ids of the table's collections (of its member collections), in
  // table order.
  static constexpr auto collectionIds() {
    return idsWhere([](auto l) { return kIsCollection<decltype(l)>; });
  }
  static constexpr auto memberCollectionIds() {
    return idsWhere([](auto l) { return decltype(l)::kind == AttrKind::memberCollection; });
  }

private:
  template <class Pred> static constexpr auto idsWhere(Pred pred) {
    constexpr std::size_t n = [] {
      std::size_t k = 0;
      Table::forEach([&](auto l) { k += Pred{}(l) ? 1 : 0; });
      return k;
    }();
    std::array<AttributeId, n> ids{};
    std::size_t i = 0;
    Table::forEach([&](auto l) {
      if (pred(l)) ids[i++] = decltype(l)::id;
    });
    return ids;
  }
};

} // namespace Kiv
