// The field policies: what the attribute log and the generic interface do
// with one attribute of each kind a table line declares (Kiv/TableLine.h).
// An adapter class's change handler, decoder case and flow-out step of an
// attribute, and an interface's operation on it, each call the policy of
// the attribute's kind with the line's struct; the member collections have
// theirs in Kiv/MemberStream.h.
#pragma once

#include <Kiv/Codec.h>
#include <Kiv/DirtyKeys.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/TableLine.h>
#include <Kiv/internal/RecordProtocol.h>

namespace Kiv {

using IncomingRecord = Entity::KivNboAttrLogSa::IncomingRecord;

// The adapters below are those of the line's entity type or of a class
// derived from it: `notifier()` gives the entity, `flowOut()` the
// adapter's own flow-out state, `doNotification(id, key)` runs the change
// handler of `id`.

namespace detail {
// True while `a`'s own change of the scalar or text `id` waits in its
// flow-out state: marked, or the rest of a text still to go.
template <class A> bool changeWaits(A const& a, AttributeId id) {
  auto const fo = a.flowOut();
  if (!fo) return false;
  auto const* rest = fo->valueIter();
  return fo->isDirty(id) || (rest && rest->attributeId == id);
}

// What the scalars, references and texts share: a value read and set whole,
// its step of the flow-out pass (a text has its own) and its generic
// operation.
template <class L> struct ValueField {
  // The flow-out pass's step of a value sent in one record: a dirty
  // value's handler runs.
  template <class A, class FO> static bool step(A& a, FO& fo) {
    if (fo.isDirty(L::id))
      a.kivFlowOutDirtyRun(DirtyMark<A>{&a, L::id}, [&] { a.doNotification(L::id, nullptr); });
    return false;
  }
  // A generic client's operation on it.
  template <class GI>
  static Ptr<GenericIf> serve(GI& gi, GenericIf::AttributeOp const& op,
                              Ptr<GenericIf const> const& index, Ptr<GenericIf> const& value) {
    using T = typename L::Type;
    return gi.template valueOp<T>(
        op, L::kName.data(), index, value, [&] { return L::get(gi.validObj()); },
        [&](T const& v) { L::set(gi.validObj(), v); });
  }
};
} // namespace detail

// A scalar of any width a codec exists for.
template <class L> struct ScalarField : detail::ValueField<L> {
  using E = typename L::Entity;
  using T = typename L::Type;
  using Codec = NboAttrLog::Codec<T>;
  static_assert(ScalarTableLine<L>);
  static_assert(NboAttrLog::Streamable<T>, "a scalar streams through the codec of its type");

  // The change handler: the current value as one record of the codec's
  // size, at once or from the pass. The hot path of a change: its record's
  // writing is kept inside it. `attrOf(id)` gives the attribute's
  // descriptor, looked up only for a copy that may refuse the change.
  template <class A>
  [[gnu::flatten]] static void write(A& a, KivAttr const* (*attrOf)(AttributeId)) {
    // The peer's own change, which a copy hears as it applies it, sends
    // nothing: it is taken before the entity is looked at as its type.
    if (!a.PtrInterface::NotifieeConst::notifier()) return;
    DirtyMark<A> mark{&a, L::id};
    if (a.kivScalarHeld(L::id, mark)) return;
    auto const e = a.notifier();
    if (!e) return;
    KivAttr const* const attr = a.kivFlag(StreamAdapter::kReadOnlyOut) ? attrOf(L::id) : nullptr;
    auto const get = [&] { return L::get(*e); };
    if constexpr (NboAttrLog::StoringCodec<Codec>)
      a.kivScalarOut(L::id, Codec::kFixedSize, attr, mark,
                     NboAttrLog::StoredValue<Codec, decltype(get)>{get});
    else
      a.kivScalarOut(L::id, Codec::kFixedSize, attr, mark,
                     [&](Ptr<NboAttrLog::Out> const& out) { Codec::write(out, get()); });
  }
  // The flow-out pass's step, of entity `e`. While the pass writes at once
  // (kivPassWritesNow) a dirty value goes straight from the entity, as its
  // handler would send it; else the handler runs.
  template <class A, class FO>
  static bool step(A& a, FO& fo, bool&, KivAttr const* (*)(AttributeId), E const* e) {
    if constexpr (NboAttrLog::StoringCodec<Codec>) {
      if (e && fo.isDirty(L::id) && a.kivPassWritesNow()) {
        passOut(a, fo, *e);
        return false;
      }
    }
    return detail::ValueField<L>::step(a, fo);
  }
  // A dirty value's record, straight from the entity `e` while the pass
  // writes at once.
  template <class A, class FO> static void passOut(A& a, FO& fo, E const& e) {
    fo.isDirtyIs(L::id, false);
    auto const get = [&e] { return L::get(e); };
    a.kivRecordOut(L::id, Codec::kFixedSize, NboAttrLog::StoredValue<Codec, decltype(get)>{get});
  }
  // One record of the attribute, read as the codec writes it: applied, or
  // answered with the current value.
  // An enumeration's number without an enumerator is counted, and kept.
  template <class A> static void read(A& a, E& e, IncomingRecord const& record) {
    T v;
    if constexpr (requires { Codec::instance(U32{}); })
      v = a.kivEnumIn(record, &Codec::instance);
    else
      v = Codec::read(*record.input());
    if (!record.applying()) return a.doNotification(L::id, nullptr);
    if (!a.kivKeepsOwnChange([&] { return detail::changeWaits(a, L::id); })) L::set(e, v);
  }
};

// A reference to another entity, carried as that entity's id on the output.
template <class L> struct ReferenceField : detail::ValueField<L> {
  using E = typename L::Entity;
  using T = typename L::Target;
  static_assert(ReferenceTableLine<L>);

  template <class A> static void write(A& a, KivAttr const* attr) {
    auto const e = a.notifier();
    if (!e) return;
    a.kivReferenceOut(L::id, attr, DirtyMark<A>{&a, L::id}, [&] { return L::get(*e); });
  }
  template <class A, class FO>
  static bool step(A& a, FO& fo, bool&, KivAttr const* (*)(AttributeId), E const*) {
    return detail::ValueField<L>::step(a, fo);
  }
  // The reference is resolved in either mode: a wrong one is an error.
  template <class A> static void read(A& a, E& e, IncomingRecord const& record) {
    Ptr<T> const v = record.input()->template nextEntity<T>();
    a.kivMsgChannelModeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeRecordArrived);
    if (!record.applying()) return a.doNotification(L::id, nullptr);
    if (!a.kivKeepsOwnChange([&] { return detail::changeWaits(a, L::id); })) L::set(e, v);
  }
};

// A text, sent in pieces.
template <class L> struct TextField : detail::ValueField<L> {
  using E = typename L::Entity;
  static_assert(TextTableLine<L>);

  // Sends the text as far as it can; true when nothing of it is left.
  template <class A> static bool write(A& a, KivAttr const* attr) {
    auto const e = a.notifier();
    if (!e) return true;
    return nothingLeft(
        a.kivTextOut(L::id, attr, DirtyMark<A>{&a, L::id}, [&] { return L::get(*e); }));
  }
  // A piece of the text: applied once the text is whole. Answering with the
  // current value reads nothing of the record's.
  template <class A> static void read(A& a, E& e, IncomingRecord const& record, U32 n) {
    a.kivMsgChannelModeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeRecordArrived);
    if (!record.applying()) return a.doNotification(L::id, nullptr);
    String8 text;
    if (!a.kivTextIn(record, L::id, n, text)) return;
    if (!a.kivKeepsOwnChange([&] { return detail::changeWaits(a, L::id); })) L::set(e, text);
  }
  // A dirty text, or the rest of one, goes as far as the output takes it.
  // While the pass writes at once (kivPassWritesNow) and no rest is held, a
  // dirty one goes straight from the entity `e`, as its handler would send it.
  template <class A, class FO>
  static bool step(A& a, FO& fo, bool& done, KivAttr const* (*attrOf)(AttributeId), E const* e) {
    auto const* rest = fo.valueIter();
    if (!rest && e && fo.isDirty(L::id) && a.kivPassWritesNow())
      done = nothingLeft(a.kivTextPassOut(L::id, L::get(*e)));
    else if (fo.isDirty(L::id) || (rest && rest->attributeId == L::id))
      done = write(a, attrOf(L::id));
    fo.isDirtyIs(L::id, !done);
    return true;
  }
  // An abort or close drops the half-received text, and only it: a later
  // piece must not continue a text its sender gave up.
  static void transaction(NboAttrLog::FlowIn* flowIn, StreamAdapter::AttrTransactionType type) {
    if (flowIn && type != StreamAdapter::transactionOpen) flowIn->kivFlowInIteratorDel(L::id);
  }
};

// One key of a collection's dirty key set in adapter `a`'s own flow-out
// state: added while its record waits, removed once it went.
template <class A, class L> struct KeyMark {
  A* a;
  typename L::KeyType key;
  // True while the key's record waits.
  bool operator()() const {
    auto const fo = a->flowOut();
    return fo && fo->template dirtyKeys<L::id>().find(key);
  }
  void operator()(bool dirty) const {
    auto const fo = a->flowOut();
    if (!fo) return;
    auto& keys = fo->template dirtyKeys<L::id>();
    if (dirty)
      keys.is(key, true);
    else
      keys.del(key);
  }
};

// Copies of values by key: each key's record carries the key and the
// value, a removal the key under the negated id; the collection goes whole
// between transaction markers first.
template <class L> struct ValueCollectionField {
  using E = typename L::Entity;
  using Key = typename L::KeyType;
  using V = typename L::Value;
  static_assert(ValueCollectionTableLine<L>);

  // The change handler of `key`: its entry's record, or its removal. An
  // entry set on a copy since its owner's resync began stays past the
  // resync's sweep: the owner gets it, and decides.
  template <class A> static void changed(A& a, Key key, KivAttr const* attr) {
    auto const e = a.notifier();
    if (!e) return;
    if (auto const* entry = L::map(*e).find(key)) {
      entry->kivMarkedForDeletionIs(false);
      writeOne(a, key, entry->value(), false, attr);
    } else {
      writeOne(a, key, V(), true, attr);
    }
  }
  // Writes (or defers) the record of `key`: its value, or its removal.
  template <class A>
  static void writeOne(A& a, Key key, V const& value, bool isRemoval, KivAttr const* attr) {
    KeyMark<A, L> mark{&a, key};
    if (a.kivFlag(StreamAdapter::kSilenced) || a.kivPeersChange(L::id, mark)) return;
    if (!a.kivSendNow(L::id, attr, mark, true)) return;
    using KC = NboAttrLog::Codec<Key>;
    using VC = NboAttrLog::Codec<V>;
    // A value whose codec stores it goes with its key in one step.
    if constexpr (NboAttrLog::StoringCodec<KC> && NboAttrLog::StoringCodec<VC>)
      a.kivRecordOut(isRemoval ? -L::id : L::id, 0,
                     NboAttrLog::EntryValue<KC, VC, Key, V>{key, isRemoval ? nullptr : &value});
    else
      a.kivRecordOut(isRemoval ? -L::id : L::id, 0, [&](Ptr<NboAttrLog::Out> const& out) {
        KC::write(out, key);
        if (!isRemoval) out << value;
      });
  }
  // The collection's dump; true when nothing of it is left.
  template <class A> static bool dump(A& a, KivAttr const* attr) {
    auto const e = a.notifier();
    if (!e || (a.StreamAdapter::flowOut() && !a.flowOut())) return true;
    return nothingLeft(a.kivDumpOut(
        L::id, attr,
        NboAttrLog::collectionDump(
            L::map(*e), a.flowOut().ptr(), L::id,
            [](auto& fo) -> auto& { return fo.template dirtyKeys<L::id>(); },
            [&](auto const& entry) { writeOne(a, entry.key(), entry.value(), false, attr); },
            [&](Key key) { a.doNotification(L::id, &key); })));
  }
  // A record of `id` (the collection's, or its negation for a removal).
  // Applied on a copy, it leaves alone a change of the copy's own to the
  // key that still waits to go: the two crossed.
  template <class A> static void read(A& a, E& e, IncomingRecord const& record, AttributeId id) {
    NboAttrLog::In& in = *record.input();
    Key key = NboAttrLog::Codec<Key>::read(in);
    auto const keep = [&] { return a.kivKeepsOwnChange(KeyMark<A, L>{&a, key}); };
    if (id < 0) {
      if (!record.applying()) return a.doNotification(L::id, &key);
      if (!keep()) L::del(e, key);
      return;
    }
    V const v(&in, StreamBogon{});
    if (!record.applying()) return a.doNotification(L::id, &key);
    if (!keep()) L::set(e, key, v);
    // Confirmed: a resynchronisation's sweep keeps it.
    if (auto const* entry = L::map(e).find(key)) entry->kivMarkedForDeletionIs(false);
  }
  // An opening marker marks every entry; a closing one removes, applied,
  // those no record confirmed since, but for one whose change on this copy
  // still waits to go.
  template <class A> static void transaction(A& a, E& e, StreamAdapter::AttrTransactionType type) {
    a.kivMemberTransaction(
        L::map(e), type, [](auto const& entry) { entry.kivMarkedForDeletionIs(true); },
        [&](auto const& entry) {
          return entry.kivMarkedForDeletion() &&
                 !a.kivKeepsOwnChange(KeyMark<A, L>{&a, entry.key()});
        },
        [&](Key key) { L::del(e, key); });
  }
  template <class A, class FO>
  static bool step(A& a, FO&, bool& done, KivAttr const* (*attrOf)(AttributeId), E const*) {
    done = dump(a, attrOf(L::id));
    return true;
  }
};

} // namespace Kiv
