// The field policy of a member collection: its members are entities that
// the owner creates and that stream themselves through child adapters.
#pragma once

#include <Kiv/Fields.h>
#include <Kiv/KivAttr.h>

#include <tuple>

namespace Kiv {

// A member collection line L (Kiv/TableLine.h) of the owner's adapter
// level `A` (one that holds `ApplyingInsert<Key> applyingInsert_` and
// `attrFor(id)`). Besides map, iter, get and del, the line gives the
// record's parts: `readKey(in)` and `writeKey(out, key)`, the insert's
// constructor arguments after the key (`writeInsert(out, member)`, which
// writes the key too, and `readArgs(in)`, a tuple; a line whose insert
// carries the key alone gives it as `insertKey(member)` too), the owner's
// find-or-create `is(owner, key, args...)`.
//
// A member goes as an insert record (insert mark, the constructor
// arguments, its child adapter's entity id), a removal as its key under the
// negated id; the collection goes whole between transaction markers first.
// The member's child adapter then streams the member.
template <class L> struct MemberStream {
  using Owner = typename L::Entity;
  using Key = typename L::KeyType;
  using Member = typename L::Member;
  using Child = typename Member::KivNboAttrLogSa;
  static_assert(MemberCollectionTableLine<L>);

  // The change handler of `key`: its member's insert, or its removal.
  template <class A> static void changed(A& a, Key const& key) {
    if (auto const o = a.notifier()) writeOne(a, key, L::get(*o, key), false);
  }
  // Announces `member` through its child adapter, or with a null member
  // sends the removal of `key`. While an incoming insert of `key` is
  // applied, binds the member's adapter to the peer's entity id instead.
  // Inside a whole dump the insert goes even when announced already, and
  // so it does `again` for a key that had to wait: an insert that crossed
  // one of the peer's records and is sent back.
  // A dump makes the child adapters it needs in `blocks`.
  template <class A>
  static void writeOne(A& a, Key const& key, Ptr<Member> const& member, bool inDump,
                       bool again = false, typename A::ChildBlocks* blocks = nullptr) {
    KeyMark<A, L> mark{&a, key};
    a.kivMemberOut(
        L::id, bool(member), a.applyingInsert_.is(L::id, key), A::attrFor(L::id), mark,
        [&](Ptr<NboAttrLog::Out> const& out) { L::writeKey(out, key); },
        [&] {
          return Ptr<StreamAdapter>(childIs(a, a.kivChildBits(), member, 1, a.kivMsgChannelEntry(),
                                            inDump || again, blocks));
        },
        [&] { bind(a, member); });
  }
  // The member's child adapter on `a`'s output, found or made, and its
  // insert record unless it was announced already and not `always`.
  template <class A>
  static Ptr<Child> childIs(A& a, StreamAdapter::Kiv_BitSet bits, Ptr<Member> const& member, U32 n,
                            PtrInterface* parent, bool always,
                            typename A::ChildBlocks* blocks = nullptr) {
    return a.template kivChildIs<Child>(
        L::id, member, bits, n, parent, always,
        [&](auto const& child) {
          EntityId const id = child.entityId();
          // An insert of the key alone has a known size: it goes in one step.
          if constexpr (requires { L::insertKey(*member); })
            return NboAttrLog::InsertValue<NboAttrLog::Codec<Key>, Key>{L::insertKey(*member), id};
          // So has one of a text and arguments of fixed sizes.
          else if constexpr (requires { L::insertText(*member), L::insertArgs(*member); })
            return textInsert(L::insertText(*member), L::insertArgs(*member), id);
          else
            return [&member, id](Ptr<NboAttrLog::Out> const& out) {
              L::writeInsert(out, *member);
              out << id;
            };
        },
        blocks);
  }
  // Binds the member's adapter to the entity id of the insert being applied.
  // A member without one on this output (one the insert made) gets its
  // child adapter as the owner's side makes it, bound at once: it is never
  // kept under an id of this side's first.
  template <class A> static void bind(A& a, Ptr<Member> const& member) {
    Ptr<NboAttrLog::Out> const& out = a.nboAttrLogOut();
    if (!member || !out) return;
    a.applyingInsert_.active = false; // one binding per record
    Ptr<Entity::KivNboAttrLogSa> child = member->kivNboAttrLogSa(out);
    if (!child) {
      child = a.template kivChildNew<Child>(member, a.kivChildBits(), 1, a.kivMsgChannelEntry());
      if (!out->reverseLog()) child->kivOnInit(); // nothing to bind it to
    } else
      child = member->kivNboAttrLogSaIs(a.kivChildBits(), 1, out, a.kivMsgChannelEntry());
    a.kivChildBind(*child, a.applyingInsert_.idAt);
  }
  // The collection's dump; true when nothing of it is left.
  template <class A> static bool dump(A& a) {
    auto const o = a.notifier();
    if (!o || (a.StreamAdapter::flowOut() && !a.flowOut())) return true;
    // The members' adapters made whole, in one block as far as they fit.
    typename A::ChildBlocks blocks(L::map(*o).size());
    return nothingLeft(a.kivDumpOut(
        L::id, A::attrFor(L::id),
        NboAttrLog::collectionDump(
            L::map(*o), a.flowOut().ptr(), L::id,
            [](auto& fo) -> auto& { return fo.template dirtyKeys<L::id>(); },
            // The map's member; the walk only reads it.
            [&](Member const& m) {
              writeOne(a, m.fwkKey(), Ptr<Member>(const_cast<Member*>(&m)), true, false, &blocks);
            },
            [&](Key key) { writeOne(a, key, L::get(*o, key), false, true); })));
  }
  template <class A, class FO>
  static bool step(A& a, FO&, bool& done, KivAttr const* (*)(AttributeId), Owner const*) {
    done = dump(a);
    return true;
  }
  // A record of `id` (the collection's, or its negation for a removal),
  // possibly inside a container record: an insert applied finds or makes
  // the member, a member bound to another of the peer's entities going
  // first, and binds its adapter to the peer's entity id.
  // Applied on a copy whose own insert or removal of the key still waits to
  // go, the two crossed: a removal leaves the copy's member, an insert makes
  // none where the copy removed it.
  template <class A>
  static void read(A& a, Owner& o, IncomingRecord const& record, AttributeId id,
                   Entity::KivNboAttrLogSa::Container const* container) {
    NboAttrLog::In& in = *record.input();
    Key key = L::readKey(in);
    auto const keep = [&] { return a.kivKeepsOwnChange(KeyMark<A, L>{&a, key}); };
    if (id < 0) {
      if (!record.applying()) return a.doNotification(L::id, &key);
      if (!keep()) L::del(o, key);
      return;
    }
    auto const args = L::readArgs(in);
    if (container && container->entityIdAt) {
      U32 const consumed = container->start - in.remaining();
      if (consumed < container->entityIdAt) in.skip(container->entityIdAt - consumed);
    }
    if (!record.applying()) return a.doNotification(L::id, &key);
    if (keep() && !L::get(o, key)) return;
    // The member's entity id is left for the member's own notification to read.
    U32 const idAt = in.position();
    EntityId const peer = in.nextEntityId();
    a.kivStaleMemberDel(
        peer, [&] { return L::get(o, key); }, [&] { L::del(o, key); });
    auto const applying = a.applyingInsert_.during(L::id, key, idAt);
    ValidPtr<Member> const member = create(a, o, key, args);
    // A member that was there already is not notified: it is bound here.
    if (a.applyingInsert_.active) bind(a, member);
    // An applied insert keeps the member, as a record keeps a value entry.
    member->kivMarkedForDeletionIs(false);
    a.kivMsgChannelModeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeRecordArrived);
  }
  // An opening marker marks each member's adapter stale, but for one this
  // copy made whose insert the owner had not read when it wrote the marker:
  // the owner sends it back, since the two crossed. A closing marker
  // removes, applied, the members whose adapters no insert confirmed since,
  // but for one whose insert from this copy still waits to go.
  template <class A>
  static void transaction(A& a, Owner& o, StreamAdapter::AttrTransactionType type) {
    // As the members' lookup takes it: no conversion per member.
    Ptr<NboAttrLog::Out const> const out = a.nboAttrLogOut();
    // The member's adapter there, held while its child class is looked at.
    auto const adapter = [&](Member const& m) {
      return const_cast<Member&>(m).kivNboAttrLogSa(out);
    };
    a.kivMemberTransaction(
        L::map(o), type,
        [&](Member const& m) {
          auto const held = adapter(m);
          if (auto* const c = kivDynamicCast<Child>(held.ptr()); c && !c->kivInsertUnread())
            c->kivFlagIs(StreamAdapter::kStale, true);
        },
        [&](Member const& m) {
          auto const held = adapter(m);
          auto const* const c = kivDynamicCast<Child>(held.ptr());
          return (!c || c->kivFlag(StreamAdapter::kStale)) &&
                 !a.kivKeepsOwnChange(KeyMark<A, L>{&a, m.fwkKey()});
        },
        [&](Key const& key) { L::del(o, key); });
  }
  // Takes the member's adapter on `out` off it and returns it.
  static Ptr<Child> adapterDel(Ptr<Member> const& member, Ptr<NboAttrLog::Out> const& out) {
    if (!member || !out) return nullptr;
    auto const child = dynamicPtrCast<Child>(member->kivNboAttrLogSa(out));
    if (child) child->doRemountSelf(nullptr);
    return child;
  }
  // The owner's adapter left output `old`: its members' adapters there go.
  static void remount(Owner& o, Ptr<NboAttrLog::Out> const& old) {
    for (auto it = L::iter(o); it; it.advance())
      adapterDel(it.member(), old);
  }
  // The owner type's hook when a member is put into a streamed owner: for
  // this collection's attribute, the member's child adapter on `out`,
  // announced, and true; false for any other attribute. `A` is the owner's
  // adapter level.
  template <class A>
  static bool childAttrLogIs(Ptr<KivAttr const> const& attr, Ptr<PtrInterface> const& child,
                             Ptr<NboAttrLog::Out> const& out) {
    if (!attr || attr->name() != Name(L::kName)) return false;
    auto* const m = kivDynamicCast<Member>(child.ptr());
    auto* const o = m ? kivDynamicCast<Owner>(m->parent()) : nullptr;
    auto const sa = o ? dynamicPtrCast<A>(o->kivNboAttrLogSa(out)) : nullptr;
    if (!sa) return true; // not a member of an owner streamed there: nothing to announce
    StreamAdapter::Kiv_BitSet const bits =
        StreamAdapter::notificationBitMask() & ~StreamAdapter::kHookNotInherited & sa->flags();
    childIs(*sa, bits, Ptr<Member>(m), 1, sa->kivMsgChannelEntry(), false);
    return true;
  }

private:
  // The insert of a text and fixed-size arguments as a payload in one step.
  template <class... Args>
  static auto textInsert(String8 const& text, std::tuple<Args...> const& args, EntityId id) {
    return NboAttrLog::TextInsertValue<NboAttrLog::Codec<Args>...>{text, args, id};
  }
  // Finds or makes the member. Under the key with other constructor
  // arguments (a name-in-use error) the member goes and is made anew,
  // applied both times, so the copy sees one removal and one creation.
  template <class A, class Args>
  static Ptr<Member> create(A& a, Owner& o, Key const& key, Args const& args) {
    auto const is = [&] {
      return std::apply([&](auto const&... v) { return Ptr<Member>(L::is(o, key, v...)); }, args);
    };
    if constexpr (std::tuple_size_v<Args> == 0) {
      return is();
    } else {
      try {
        Expect const expect(ExceptionIds::nameInUse);
        return is();
      } catch (NameInUseException const&) {
        a.kivApplied([&] { L::del(o, key); });
        a.applyingInsert_.active = true;
        return is();
      }
    }
  }
};

} // namespace Kiv
