// What an adapter level does with all of its table at once: each line
// through the field policy of its kind.
#pragma once

#include <Kiv/MemberStream.h>

#include <array>
#include <cstring>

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
                            [&](AttributeId& id, bool& done) {
                              bool whole = false;
                              Table::forEach([&](auto line) {
                                using L = decltype(line);
                                if (L::id != id) return;
                                if constexpr (kRunStart<L>)
                                  if (e && runOut<L>(a, *fo, *e, id, done, whole)) return;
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
  // A line a run writes (runOut): a scalar whose codec stores it whole, or
  // a text.
  template <class L>
  static constexpr bool kRuns = [] {
    if constexpr (L::kind == AttrKind::scalar)
      return NboAttrLog::StoringCodec<NboAttrLog::Codec<typename L::Type>>;
    else
      return L::kind == AttrKind::text;
  }();
  // A line a run may start at: one that runs, and the next line too.
  template <class L>
  static constexpr bool kRunStart = [] {
    bool next = false, after = false;
    Table::forEach([&](auto m) {
      using M = decltype(m);
      if (after) return;
      if constexpr (M::id > L::id) {
        next = kRuns<M>;
        after = true;
      }
    });
    return kRuns<L> && next;
  }();
  static constexpr std::size_t kTexts = [] {
    std::size_t n = 0;
    Table::forEach([&](auto l) { n += decltype(l)::kind == AttrKind::text ? 1 : 0; });
    return n;
  }();

  // A fresh level's values as one run: from line L on, each dirty line
  // that runs, in table order, its record stored right after the last one
  // (kivRunOut), as its step would have sent it while the pass writes at
  // once. The run stays within kivRunRoom(), so the pass would have gone on
  // after each record; a text goes in it only whole in one piece. A text
  // read that does not fit ends the run and goes as its step sends it,
  // from the value read: each value is read once, when it is written.
  // False, having done nothing, where the steps go one by one; else `id`
  // is the last attribute handled, and `done` and `whole` are its step's.
  template <class L, class A, class FO, class E>
  static bool runOut(A& a, FO& fo, E const& e, AttributeId& id, bool& done, bool& whole) {
    if (!fo.isDirty(L::id) || fo.valueIter() || !a.kivPassWritesNow()) return false;
    U32 const room = a.kivRunRoom();
    if (!room) return false;
    NboAttrLog::Out const& out = *a.nboAttrLogOut();
    constexpr U32 kRecord = Connection::Out::kLengthSize + NboAttrLog::Out::kRecordSize;
    std::array<String8, kTexts> texts;
    std::size_t held = 0;
    String8 late; // a text read that goes by itself after the run
    AttributeId lateId = 0, lastId = 0;
    U32 bytes = 0;
    bool open = true;
    Table::forEach([&](auto line) {
      using M = decltype(line);
      if constexpr (M::id >= L::id) {
        if (!open) return;
        if constexpr (!kRuns<M>) {
          open = false;
        } else {
          if (!fo.isDirty(M::id)) {
            open = false;
          } else if constexpr (M::kind == AttrKind::text) {
            String8 text = M::get(e);
            U32 const size = static_cast<U32>(text.size());
            U32 const count = out.pieceCount(text.begin(), kRecord - 1);
            if (count == size &&
                bytes + kRecord + Connection::Out::kPieceHeaderSize + size <= room) {
              bytes += kRecord + Connection::Out::kPieceHeaderSize + size;
              texts[held++] = std::move(text);
              lastId = M::id;
            } else {
              late = std::move(text);
              lateId = M::id;
              open = false;
            }
          } else {
            constexpr U32 size = kRecord + NboAttrLog::Codec<typename M::Type>::kValueSize;
            if (bytes + size <= room) {
              bytes += size;
              lastId = M::id;
            } else {
              open = false;
            }
          }
        }
      }
    });
    if (!lastId && !lateId) return false;
    if (lastId) runWrite<L>(a, fo, e, lastId, bytes, texts);
    if (lateId) {
      done = textOut(a, fo, lateId, late);
      id = lateId;
      whole = true;
      return true;
    }
    id = lastId;
    whole = false;
    Table::forEach([&](auto line) {
      if (decltype(line)::id == lastId) whole = decltype(line)::kind == AttrKind::text;
    });
    return true;
  }
  // The run's lines L to `lastId`, `bytes` of records in all: in one step,
  // or, where the output does not take them in one piece, each as its step
  // sends it.
  template <class L, class A, class FO, class E>
  static void runWrite(A& a, FO& fo, E const& e, AttributeId lastId, U32 bytes,
                       std::array<String8, kTexts> const& texts) {
    EntityId const entity = a.entityId();
    auto const each = [&](auto&& f) {
      std::size_t t = 0;
      Table::forEach([&](auto line) {
        using M = decltype(line);
        if constexpr (M::id >= L::id && kRuns<M>)
          if (M::id <= lastId) {
            if constexpr (M::kind == AttrKind::text)
              f(line, &texts[t++]);
            else
              f(line, nullptr);
          }
      });
    };
    bool const inOne = a.kivRunOut(bytes, [&](U8* at) {
      each([&](auto line, String8 const* text) {
        using M = decltype(line);
        if constexpr (M::kind == AttrKind::text) {
          U32 const n = static_cast<U32>(text->size());
          at = NboAttrLog::Out::recordStore(
              at, entity, M::id, 0, Connection::Out::kPieceHeaderSize + n, [&](U8* v) {
                Connection::Out::pieceHeaderStore(v, text->begin(), n);
                if (n) std::memcpy(v + Connection::Out::kPieceHeaderSize, text->begin().ptr(), n);
              });
        } else {
          using Codec = NboAttrLog::Codec<typename M::Type>;
          at = NboAttrLog::Out::recordStore(at, entity, M::id, Codec::kFixedSize, Codec::kValueSize,
                                            [&](U8* v) { Codec::store(v, M::get(e)); });
        }
      });
    });
    if (inOne) {
      // Sent: the marks go only once every record is in the output.
      each([&](auto line, String8 const*) { fo.isDirtyIs(decltype(line)::id, false); });
      return fo.attrIdIs(lastId);
    }
    each([&](auto line, String8 const* text) {
      using M = decltype(line);
      if constexpr (M::kind == AttrKind::text) {
        textOut(a, fo, M::id, *text);
      } else {
        fo.attrIdIs(M::id);
        ScalarField<M>::passOut(a, fo, e);
      }
    });
  }
  // A text read for a run that goes as its step sends it: in pieces while
  // the output has room, its mark kept while a rest waits. True when whole.
  template <class A, class FO>
  static bool textOut(A& a, FO& fo, AttributeId id, String8 const& text) {
    fo.attrIdIs(id);
    bool const done = nothingLeft(a.kivTextPassOut(id, text));
    fo.isDirtyIs(id, !done);
    return done;
  }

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
