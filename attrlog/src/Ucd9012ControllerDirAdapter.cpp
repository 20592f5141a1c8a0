/*
 * Streams a directory's three member collections over an attribute log, in both directions. Going
 * out, a change notification or a flow-out pass ends in kivMemberWrite, which gives kivMemberOut
 * the means to write a member, mark its name dirty or bind its adapter. Coming in, kivDeserialize
 * unwraps a container if there is one and kivMemberIn deletes or creates the member. Both
 * directions share applying_, through which kivMemberWrite recognises a change that an incoming
 * record has just caused. The code per collection is expanded from the .def, and the templates
 * reach the collection through Members<Kind>.
 */
#include "Registration.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/KivAttr.h>

namespace Inventory {

using Kiv::AttributeId;
using Dir = Ucd9012ControllerDir;
using Adapter = Dir::StreamLevel;
using Base = Kiv::Entity::KivNboAttrLogSa;

namespace {

// Bounds of the id range that the flow-out pass walks. kivDeserialize also builds its list of
// nested ids from them, as kFirst, kFirst + 1 and kLast, so renumbering the collections affects
// that list too.
constexpr AttributeId kFirst = Dir::powerControllerId;
constexpr AttributeId kLast = Dir::psocPowerControllerId;

// What differs between the three collections, by the kind of their members.
template <class Kind> struct Members;
// clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  template <> struct Members<Kind> {                                                               \
    static constexpr AttributeId kId = id;                                                         \
    static auto const& map(Dir const& d) noexcept { return d.coll##Map(); }                        \
    static auto iter(Dir& d) noexcept { return d.coll##Iter(); }                                   \
    static Kiv::Ptr<Kind> get(Dir& d, Kiv::Name const& n) { return d.coll(n); }                    \
    static Kiv::Ptr<Kind> is(Dir& d, Kiv::Name const& n, Hardware::SmbusDeviceId device) {         \
      return d.coll##Is(n, device).ptr();                                                          \
    }                                                                                              \
    static void del(Dir& d, Kiv::Name const& n) { d.coll##Del(n); }                                \
    static auto& dirty(Adapter::FlowOut& fo) noexcept { return fo.kivIs##Coll##Dirty(); }          \
    static void changed(Adapter& a, Kiv::Name const& n) { a.on##Coll(n); }                         \
  };
#include <Inventory/Ucd9012ControllerDir.def>
// clang-format on

} // namespace

Adapter::FlowOut::~FlowOut() = default;

// One name left in any of the three sets is enough to report pending work, even with no mark in
// the base. The sets are written out by hand here, so a collection added to the .def needs its own
// term as well.
bool Adapter::FlowOut::hasDirtyAttributes() const {
  return FlowOutMarks::hasDirtyAttributes() || !powerController_.empty() ||
         !ucd9032PowerController_.empty() || !psocPowerController_.empty();
}

// Drops the bookmark of a collection whose resync is abandoned. It acts on the attribute the
// flow-out currently stands at, and other ids keep their state.
void Adapter::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flowOut) {
  if (!flowOut) return;
  switch (flowOut->attrId()) {
    case Dir::powerControllerId:
    case Dir::ucd9032PowerControllerId:
    case Dir::psocPowerControllerId:
      if (flowOut->bookmark()) flowOut->bookmarkIs(nullptr);
      return;
    default:
      return;
  }
}

void Adapter::syncModeIs(SyncMode mode) {
  Kiv::Entity::KivNboAttrLogSa::syncModeIs(mode);
  kivSyncTransactions();
}

// The macro turns each line of the .def into one id of the braced list. The .def is included many
// times with different macro bodies and no #undef in between, so it must undefine
// PELMORA_DIR_MEMBERS itself.
void Adapter::kivSyncTransactions() {
  kivSyncTransactionsOf({
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) id,
#include <Inventory/Ucd9012ControllerDir.def>
  });
}

Kiv::KivAttr const* Adapter::kivAttrFor(AttributeId id) noexcept {
  return keptAttrOf<Dir::Attrs>(Dir::_fwkType(), id);
}

// ---- outgoing: each collection's operations, over the kind of its members

// clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  void Adapter::on##Coll(Kiv::Name n) {                                                            \
    if (Kiv::Ptr<Dir> const d = notifier()) kivHandle##Coll##SerializeSing(n, d->coll(n));         \
  }                                                                                                \
  void Adapter::kivHandle##Coll##SerializeSing(Kiv::Name n, Kiv::Ptr<Kind> const& member) {        \
    kivMemberWrite(n, member, false);                                                              \
  }                                                                                                \
  bool Adapter::kivHandle##Coll##SerializeColl() { return kivMemberDump<Kind>(); }                 \
  Kiv::Ptr<Kind::KivNboAttrLogSa> Adapter::coll##NboAttrLogAdapterIs(                              \
      Kiv_BitSet bits, Kiv::Ptr<Kind> const& member, Kiv::U32 n,                                   \
      Kiv::Ptr<Kiv::NboAttrLog::Out> const&, Kiv::PtrInterface* parent) {                          \
    return kivMemberChildIs(bits, member, n, parent, false);                                       \
  }                                                                                                \
  Kiv::Ptr<Kind::KivNboAttrLogSa> Adapter::coll##NboAttrLogAdapterDel(                             \
      Kiv::Ptr<Kind> const& member) {                                                              \
    return kivMemberAdapterDel(member, nboAttrLogOut());                                           \
  }                                                                                                \
  Kiv::Ptr<Kind::KivNboAttrLogSa> Adapter::coll##NboAttrLogAdapter(Kiv::Ptr<Kind const> const&) {  \
    return nullptr;                                                                                \
  }                                                                                                \
  Kiv::Ptr<Kind::KivNboAttrLogSa const> Adapter::coll##NboAttrLogAdapter(                          \
      Kiv::Ptr<Kind const> const& member) const {                                                  \
    return const_cast<Adapter*>(this)->coll##NboAttrLogAdapter(member);                            \
  }
#include <Inventory/Ucd9012ControllerDir.def>
// clang-format on

template <class Kind>
void Adapter::kivMemberWrite(Kiv::Name const& name, Kiv::Ptr<Kind> const& member, bool inDump) {
  using M = Members<Kind>;
  // Adds the name to its collection's dirty set or takes it out again. With no flow-out there is
  // no set to keep it in, and the call does nothing.
  auto const mark = [this, &name](bool dirty) {
    Kiv::Ptr<FlowOut> const fo = flowOut();
    if (!fo) return;
    if (dirty)
      M::dirty(*fo).is(name, true);
    else
      M::dirty(*fo).del(name);
  };
  // A null member is passed as false, which is how a name without a member is told from a live
  // one. The next flag is true while a peer's record for this same name is being applied. The
  // callbacks that follow write the bare name, make the member's adapter, or bind it to that
  // record.
  kivMemberOut(
      M::kId, bool(member), applying_.is(M::kId, name), kivAttrFor(M::kId), mark,
      [&](Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) { out << name.string(); },
      [&] {
        return Kiv::Ptr<Kiv::StreamAdapter>(
            kivMemberChildIs(kivChildBits(), member, 1, kivMsgChannelEntry(), inDump));
      },
      [&] {
        // kivMemberIn tests this flag once its create call has returned. Cleared here, it tells
        // that code the binding is done; left set, the same record would be bound a second time.
        applying_.active = false; // one binding per record
        Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> const child =
            member->kivNboAttrLogSaIs(kivChildBits(), 1, nboAttrLogOut(), kivMsgChannelEntry());
        // idAt is the input position that kivMemberIn saved for the peer's entity id, so the new
        // adapter is tied to the id in the record being applied.
        kivChildBind(*child, applying_.idAt);
      });
}

// Makes the member's adapter through kivChildIs and supplies the body of its record. A dump passes
// its inDump flag as always, while a single change and the directory's public entry points pass
// false.
template <class Kind>
Kiv::Ptr<typename Kind::KivNboAttrLogSa>
Adapter::kivMemberChildIs(Kiv_BitSet bits, Kiv::Ptr<Kind> const& member, Kiv::U32 n,
                          Kiv::PtrInterface* parent, bool always) {
  return kivChildIs<typename Kind::KivNboAttrLogSa>(
      Members<Kind>::kId, member, bits, n, parent, always,
      [&](Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::Entity::KivNboAttrLogSa& child) {
        // The order is the record's layout and has to match kivMemberIn, which reads a string, one
        // byte of device id and then the entity id.
        out << member->name().string() << member->deviceId() << child.entityId();
      });
}

template <class Kind> bool Adapter::kivMemberDump() {
  using M = Members<Kind>;
  Kiv::Ptr<Dir> const d = notifier();
  // True means done to handleAttrFlowOut, so a missing directory does not hold up the pass. The
  // second test catches a flow-out that exists but is not of this adapter's own type, which has no
  // dirty sets for the members.
  if (!d || (Kiv::StreamAdapter::flowOut() && !flowOut())) return true;
  // The walk hands over members in one callback and bare names in the other. A bare name goes
  // through the collection's on-handler, which looks the member up afresh and so writes the state
  // of that moment.
  return kivDumpOut(
      M::kId, kivAttrFor(M::kId),
      Kiv::NboAttrLog::collectionDump(
          M::map(*d), flowOut().ptr(), M::kId, [](FlowOut & fo) -> auto& { return M::dirty(fo); },
          [&](Kind const& member) {
            // The map's member; the walk only reads it.
            kivMemberWrite(member.name(), Kiv::Ptr<Kind>(const_cast<Kind*>(&member)), true);
          },
          [&](Kiv::Name const& name) { M::changed(*this, name); }));
}

template <class Kind>
Kiv::Ptr<typename Kind::KivNboAttrLogSa>
Adapter::kivMemberAdapterDel(Kiv::Ptr<Kind> const& member,
                             Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  // Without a member or a log there is no adapter to look for, and the caller gets null.
  if (!member || !out) return nullptr;
  auto const child =
      Kiv::dynamicPtrCast<typename Kind::KivNboAttrLogSa>(member->kivNboAttrLogSa(out));
  // Remounting to a null log detaches the member's adapter, and the member itself stays in the
  // directory. An adapter of another kind fails the cast above and is left alone. The detached
  // adapter is returned to the caller.
  if (child) child->doRemountSelf(nullptr);
  return child;
}

// ---- the flow-out pass

void Adapter::kivInstantiateSerialize() {
  // The base goes first, so what it writes for the directory precedes the members.
  Base::kivInstantiateSerialize();
  // Each collection goes whole, as in a pass: its dump closes the
  // transaction it opens, and each member's adapter then streams it.
  Kiv::Ptr<FlowOut> const fo = flowOut();
  // The anchor lives to the end of the function and so spans the dumps of all the collections.
  // Before each dump the flow-out's attribute id is moved to that collection, as the dump works on
  // the flow-out's current state.
  HandlingScheduledFlowOutAnchor const anchor(this, fo.ptr());
  // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  if (fo) fo->attrIdIs(id);                                                                        \
  kivHandle##Coll##SerializeColl();
#include <Inventory/Ucd9012ControllerDir.def>
  // clang-format on
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  Kiv::Ptr<FlowOut> const fo = flowOut();
  return kivFlowOutPass(
      fo.ptr(), from, kFirst, kLast, [&](AttributeId f) { return Base::handleAttrFlowOut(f); },
      [&](AttributeId id, bool& done) {
        // Two answers leave this step: the return value says whether the id is one of the
        // collections, and done carries the dump's own result. An id outside the .def returns
        // false and leaves done untouched.
        switch (id) {
      // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) case id: done = kivHandle##Coll##SerializeColl(); return true;
#include <Inventory/Ucd9012ControllerDir.def>
          // clang-format on
          default:
            return false;
        }
      });
}

void Adapter::doNotification(AttributeId id, void* key) {
  // The key must point to a Kiv::Name, since the cast below cannot check it. An id and its
  // negative lead to the same handler, which looks the name up in the directory and so finds out
  // for itself whether the member still exists.
  if (!key) return;
  switch (id) {
    // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  case id: case -id: return on##Coll(*static_cast<Kiv::Name const*>(key));
#include <Inventory/Ucd9012ControllerDir.def>
    // clang-format on
    default:
      return;
  }
}

// ---- incoming

void Adapter::kivDeserialize(AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                             IncomingRecord const& record) {
  Kiv::Ptr<Dir> const d = notifier();
  if (!d) return Base::kivDeserialize(id, opts, n, record);
  // The box starts with the record's own id, so a record that is not a container passes through
  // the switch below unchanged and with a null container.
  Container box{id, 0, 0};
  Container const* container = nullptr;
  if (id == kContainerAttrId || id == -kContainerAttrId) {
    box = kivContainerIn(record, id, n, {kFirst, kFirst + 1, kLast});
    // An unchanged id means no member collection was found inside, and the base gets the record
    // under its outer id.
    if (box.id == id) return Base::kivDeserialize(id, opts, n, record);
    container = &box;
  }
  AttributeId const nested = box.id;
  switch (nested) {
    // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  case id: case -id: return kivMemberIn<Kind>(nested, record, *d, container);
#include <Inventory/Ucd9012ControllerDir.def>
    // clang-format on
    default:
      return Base::kivDeserialize(id, opts, n, record);
  }
}

template <class Kind>
void Adapter::kivMemberIn(AttributeId id, IncomingRecord const& record, Dir& d,
                          Container const* container) {
  using M = Members<Kind>;
  Kiv::NboAttrLog::In& in = *record.input();
  Kiv::Name const name(in.nextString());
  // A negative id is a removal and carries just the name, so nothing more is read. When the record
  // is not to be applied, the name's local state is sent out instead of being changed.
  if (id < 0) return record.applying() ? M::del(d, name) : M::changed(*this, name);
  Hardware::SmbusDeviceId const device(in.nextU8());
  if (container && container->entityIdAt) {
    // start is what remained when the container's content began, so the difference is what has
    // been read since. With start 40, 28 bytes remaining and entityIdAt 16, 12 bytes are consumed
    // and 4 are skipped. This steps over fields between the device id and the entity id; an
    // entityIdAt of 0 skips nothing.
    Kiv::U32 const consumed = container->start - in.remaining();
    if (consumed < container->entityIdAt) in.skip(container->entityIdAt - consumed);
  }
  if (!record.applying()) return M::changed(*this, name);
  // The member's entity id is left for the member's own notification to read.
  Kiv::U32 const idAt = in.position();
  Kiv::EntityId const peer = in.nextEntityId();
  // This has to come before the member is created: if the member held under this name is removed
  // as stale, the create call below makes a fresh one for the peer's id.
  kivStaleMemberDel(
      peer, [&] { return M::get(d, name); }, [&] { M::del(d, name); });
  // Held to the end of the function, so that a notification raised by the create call finds this
  // name and position in applying_ and can bind the adapter at once.
  auto const applying = applying_.during(M::kId, name, idAt);
  Kiv::Ptr<Kind> member;
  try {
    // The expectation ends with the try block, before the handler runs. A name clash in the second
    // create call is therefore not expected and leaves the function as an exception.
    Kiv::Expect const expect(Kiv::ExceptionIds::nameInUse);
    member = M::is(d, name, device);
  } catch (Kiv::NameInUseException const&) {
    // The name with another device id: the member goes and is made anew,
    // applied both times, so the copy sees one removal and one creation.
    kivApplied([&] { M::del(d, name); });
    // The first attempt or the removal may have cleared the flag. Raised again, it lets the second
    // creation bind its adapter, or leaves that to the code below.
    applying_.active = true;
    member = M::is(d, name, device);
  }
  // A member that was there already is not notified: it is bound here.
  if (applying_.active) {
    applying_.active = false;
    Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> const child =
        member->kivNboAttrLogSaIs(kivChildBits(), 1, nboAttrLogOut(), kivMsgChannelEntry());
    kivChildBind(*child, idAt);
  }
  // The peer has just named this member, so an earlier mark for deletion no longer holds.
  member->kivMarkedForDeletionIs(false);
  kivMsgChannelModeIs(1);
}

void Adapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, Kiv::U32 n) {
  // Keeps this adapter alive until the function returns, even if removing members drops the other
  // references to it.
  Kiv::Ptr<Kiv::StreamAdapter> const self(this);
  kivTransactionFlowIn(id, type);
  switch (id) {
    // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) case id: kivMembersTransaction<Kind>(type); break;
#include <Inventory/Ucd9012ControllerDir.def>
    // clang-format on
    default:
      break;
  }
  // The base is told of every transaction, collections included, and after the members have been
  // dealt with.
  Base::handleAttrTransaction(id, type, n);
}

template <class Kind> void Adapter::kivMembersTransaction(AttrTransactionType type) {
  using M = Members<Kind>;
  using Child = typename Kind::KivNboAttrLogSa;
  Kiv::Ptr<Dir> const d = notifier();
  if (!d) return;
  Kiv::Ptr<Kiv::NboAttrLog::Out> const out = nboAttrLogOut();
  auto const child = [&](Kind const& m) {
    return Kiv::dynamicPtrCast<Child>(const_cast<Kind&>(m).kivNboAttrLogSa(out));
  };
  // A mark and sweep over the collection, with the transaction type deciding the step. Say A and B
  // have adapters on this log and C has none: the first callback flags A and B, and the second
  // reports C as stale too, though it was never flagged. The third deletes by name.
  kivMemberTransaction(
      M::map(*d), type,
      [&](Kind const& m) {
        if (auto const a = child(m)) a->kivFlagIs(kStale, true);
      },
      [&](Kind const& m) {
        auto const a = child(m);
        return !a || a->kivFlag(kStale);
      },
      [&](Kiv::Name const& name) { M::del(*d, name); });
}

// ---- remounting

void Adapter::doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  // The members' adapters are found on the log this adapter leaves.
  Kiv::Ptr<Kiv::NboAttrLog::Out> const old = nboAttrLogOut();
  // The old log had to be read before this call, which moves the adapter to the new one.
  Base::doRemountSelf(out);
  Kiv::Ptr<Dir> const d = notifier();
  // Remounting onto the same log leaves the members' adapters in place. Otherwise each member's
  // adapter on the old log is detached; those on other logs are not touched.
  if (!d || !old || old == out) return;
    // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  for (auto it = Members<Kind>::iter(*d); it; it.advance())                                        \
    kivMemberAdapterDel(it.member(), old);
#include <Inventory/Ucd9012ControllerDir.def>
  // clang-format on
}

// Finds the collection by attribute name, then the adapter that streams the child's parent
// directory on this log, and has that adapter make the child's. The child's bits are those set in
// both the notification mask and the directory adapter's flags, with 0x400 taken out. Once the
// name matches, the call ends here, even for an unsuitable child.
void Dir::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                                Kiv::Ptr<Kiv::PtrInterface> const& child,
                                Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  if (attr && attr->name() == Kiv::Name(#coll)) {                                                  \
    auto* const m = dynamic_cast<Kind*>(child.ptr());                                              \
    auto* const d = m ? dynamic_cast<Dir*>(m->parent()) : nullptr;                                 \
    auto const sa = d ? Kiv::dynamicPtrCast<Adapter>(d->kivNboAttrLogSa(out)) : nullptr;           \
    if (!sa) return; /* not a member of a directory streamed there */                              \
    Kiv::StreamAdapter::Kiv_BitSet const bits = Kiv::StreamAdapter::notificationBitMask() &        \
        ~Kiv::StreamAdapter::Kiv_BitSet{0x400} & sa->flags();                                      \
    sa->coll##NboAttrLogAdapterIs(bits, m, 1, sa->nboAttrLogOut(), sa->kivMsgChannelEntry());     \
    return;                                                                                        \
  }
#include <Inventory/Ucd9012ControllerDir.def>
  // clang-format on
  kivAccessCountInc();
  // Reached with a null attribute or with a name that is none of the collections.
  base()->childAttrLogIs(attr, child, out);
}

// ---- the directory's hooks: its own observer list

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
Dir::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  // The cast lets both overloads share one search; the result is const again for the caller.
  return const_cast<Dir*>(this)->kivNboAttrLogSa(out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
Dir::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  // The search covers the directory's own list of observers, so an adapter registered elsewhere is
  // not found.
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
Dir::kivNboAttrLogSaForMsgChannel(Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) const {
  return kivNboAttrLogSaForMsgChannelIn(notifiees_, sa);
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
Dir::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                       Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) {
  return kivNboAttrLogSaIsFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
