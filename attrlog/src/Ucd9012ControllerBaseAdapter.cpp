/*
 * Carries a controller's own attributes and its rails between the entity and an attribute log, in
 * both directions. Going out, doNotification routes a single change to the handler of its
 * attribute, while handleAttrFlowOut walks the attributes in a pass that starts from a given id.
 * Coming in, kivDeserialize splits the records between the base class, the rail path and the plain
 * fields. The cases for the plain fields are generated from the .def list; the rails are handled
 * by kivRailOut and kivRailIn, which share applyingRail_ to tell a local change from one that is
 * just being received.
 */
#include "Registration.h"

#include <Inventory/CauseLog.h>
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerBaseKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/Fields.h>

namespace Inventory {

using Kiv::AttributeId;
using Adapter = Ucd9012ControllerBase::StreamLevel;
using Base = PowerController::KivNboAttrLogSa;
using Controller = Ucd9012ControllerBase;
using RailAdapter = VoltageRail::KivNboAttrLogSa;

namespace {

using Shape = Kiv::TableShape<Controller::Attrs>;
using Attrs = Controller::Attrs;
// The ids of this level, both ends included, as the attribute table gives them. Incoming records
// outside this range go to the base class.
constexpr AttributeId kFirst = Shape::kFirst;
constexpr AttributeId kLast = Shape::kLast;

} // namespace

Adapter::FlowOut::~FlowOut() = default;

// Each collection in the .def list adds one term, so a single key waiting in one of the keyed sets
// makes the state dirty even when FlowOutMarks has no mark.
bool Adapter::FlowOut::hasDirtyAttributes() const {
  return FlowOutMarks::hasDirtyAttributes()
#define PELMORA_CONTROLLER_RAILS(Name, name, id) || !name##_.empty()
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) || !name##_.empty()
#include <Inventory/Ucd9012ControllerBase.def>
      ;
}

// The base takes the mode first, so the transactions are brought in line with the new mode and not
// with the old one.
void Adapter::syncModeIs(SyncMode mode) {
  Base::syncModeIs(mode);
  kivSyncTransactions();
}

// Just the rails and the value collections put an id in this list; the other attribute kinds add
// nothing to it.
void Adapter::kivSyncTransactions() {
  kivSyncTransactionsOf({
#define PELMORA_CONTROLLER_RAILS(N, n, id) id,
#define PELMORA_CONTROLLER_VALUES(N, n, id, V) id,
#include <Inventory/Ucd9012ControllerBase.def>
  });
}

Kiv::KivAttr const* Adapter::kivAttrFor(AttributeId id) noexcept {
  return keptAttrOf<Attrs>(Controller::_fwkType(), id);
}

// ---- outgoing: each attribute through the field policy of its kind

// clang-format off
#define PELMORA_CONTROLLER_SCALAR(Name, name, id, T)                                               \
  void Adapter::on##Name() { Kiv::ScalarField<Attrs::name>::write(*this, kivAttrFor(id)); }
#define PELMORA_CONTROLLER_REFERENCE(Name, name, id, T)                                            \
  void Adapter::on##Name() { Kiv::ReferenceField<Attrs::name>::write(*this, kivAttrFor(id)); }
// The change handler drops the bool of the serialize method; it matters only to a caller that
// needs to know how the write went.
#define PELMORA_CONTROLLER_TEXT(Name, name, id)                                                    \
  void Adapter::on##Name() { kivHandle##Name##Serialize(); }                                       \
  bool Adapter::kivHandle##Name##Serialize() {                                                     \
    return Kiv::TextField<Attrs::name>::write(*this, kivAttrFor(id));                              \
  }
// A value collection has three ways out: changed for a notified key, writeOne for one key with its
// value or removal, and dump for the whole collection.
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V)                                               \
  void Adapter::on##Name(Kiv::U32 key) {                                                           \
    Kiv::ValueCollectionField<Attrs::name>::changed(*this, key, kivAttrFor(id));                   \
  }                                                                                                \
  void Adapter::kivHandle##Name##SerializeSing(Kiv::U32 key, V const& value, bool isRemoval) {     \
    Kiv::ValueCollectionField<Attrs::name>::writeOne(*this, key, value, isRemoval, kivAttrFor(id)); \
  }                                                                                                \
  bool Adapter::kivHandle##Name##SerializeColl() {                                                 \
    return Kiv::ValueCollectionField<Attrs::name>::dump(*this, kivAttrFor(id));                    \
  }
#include <Inventory/Ucd9012ControllerBase.def>
// clang-format on

// ---- outgoing: the rails

namespace {
// The auto& return type matters: with plain auto the dump would get a copy of the set of dirty
// rails, and its changes would not reach the flow-out state.
auto const railDirty = [](Adapter::FlowOut & fo) -> auto& { return fo.kivIsRailDirty(); };
} // namespace

// The rail is looked up at this moment, not carried by the notification. One that has been deleted
// arrives in kivRailOut as null, and bool(rail) there says that the key has no member. Without a
// controller nothing is written.
void Adapter::onRail(Kiv::U8 id) {
  if (Kiv::Ptr<Controller> const c = notifier()) kivHandleRailSerializeSing(id, c->rail(id));
}

void Adapter::kivHandleRailSerializeSing(Kiv::U8 id, Kiv::Ptr<VoltageRail> const& rail) {
  kivRailOut(id, rail, false);
}

// Single changes and dumps both end here. The applyingRail_ test separates a rail that changed
// locally from the one an incoming record is creating: while a record for rail 3 is applied, the
// notification for key 3 gives true and the last callback can bind the rail to the peer's entity
// id, whereas one for key 4 gives false.
void Adapter::kivRailOut(Kiv::U8 key, Kiv::Ptr<VoltageRail> const& rail, bool inDump) {
  AttributeId const id = Controller::railId;
  Kiv::KeyMark<Adapter, Attrs::rail> mark{this, key};
  kivMemberOut(
      id, bool(rail), applyingRail_.is(id, key), kivAttrFor(id), mark,
      [&](Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) { out << key; },
      [&] {
        // inDump becomes the always argument of kivRailChildIs; requests through
        // railNboAttrLogAdapterIs pass false there.
        return Kiv::Ptr<Kiv::StreamAdapter>(
            kivRailChildIs(kivChildBits(), rail, 1, kivMsgChannelEntry(), inDump));
      },
      [&] { kivRailBind(rail); });
}

// Ties a local rail to the entity id that the peer sent for it. The id itself is not passed in:
// applyingRail_.idAt is its position in the input, noted by kivRailIn. With no rail or no log the
// method returns before it clears the active mark, since nothing has been bound.
void Adapter::kivRailBind(Kiv::Ptr<VoltageRail> const& rail) {
  Kiv::Ptr<Kiv::NboAttrLog::Out> const out = nboAttrLogOut();
  if (!rail || !out) return;
  applyingRail_.active = false; // one binding per record
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> const child =
      rail->kivNboAttrLogSaIs(kivChildBits(), 1, out, kivMsgChannelEntry());
  kivChildBind(*child, applyingRail_.idAt);
}

Kiv::Ptr<VoltageRail::KivNboAttrLogSa>
Adapter::railNboAttrLogAdapterIs(Kiv_BitSet bits, Kiv::Ptr<VoltageRail> const& rail, Kiv::U32 n,
                                 Kiv::Ptr<Kiv::NboAttrLog::Out> const&, Kiv::PtrInterface* parent) {
  return kivRailChildIs(bits, rail, n, parent, false);
}

Kiv::Ptr<VoltageRail::KivNboAttrLogSa>
Adapter::kivRailChildIs(Kiv_BitSet bits, Kiv::Ptr<VoltageRail> const& rail, Kiv::U32 n,
                        Kiv::PtrInterface* parent, bool always) {
  return kivChildIs<RailAdapter>(
      Controller::railId, rail, bits, n, parent, always,
      [&](Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, RailAdapter& child) {
        // The key goes first and the entity id second, the order in which kivRailIn takes them.
        out << rail->id() << child.entityId();
      });
}

Kiv::Ptr<VoltageRail::KivNboAttrLogSa>
Adapter::railNboAttrLogAdapter(Kiv::Ptr<VoltageRail const> const&) {
  return nullptr;
}

Kiv::Ptr<VoltageRail::KivNboAttrLogSa const>
Adapter::railNboAttrLogAdapter(Kiv::Ptr<VoltageRail const> const& rail) const {
  return const_cast<Adapter*>(this)->railNboAttrLogAdapter(rail);
}

bool Adapter::kivHandleRailSerializeColl() {
  Kiv::Ptr<Controller> const c = notifier();
  // The result true counts as done in handleAttrFlowOut, so a pass does not wait on a controller
  // that is gone or on a flow-out state that is not of this level's type. With no flow-out state
  // at all the dump still runs, with a null state.
  if (!c || (Kiv::StreamAdapter::flowOut() && !flowOut())) return true;
  AttributeId const id = Controller::railId;
  // The dump works with two callbacks. The first gets a rail that is in the map and writes it as
  // part of the dump; the second has only a key and goes through onRail, which looks the rail up
  // again and can therefore report one that no longer exists.
  return kivDumpOut(id, kivAttrFor(id),
                    Kiv::NboAttrLog::collectionDump(
                        c->railMap(), flowOut().ptr(), id, railDirty,
                        [&](VoltageRail const& rail) {
                          // The map's member; the walk only reads it.
                          kivRailOut(rail.fwkKey(), const_cast<VoltageRail*>(&rail), true);
                        },
                        [&](Kiv::U8 key) { onRail(key); }));
}

// ---- the flow-out pass

void Adapter::kivInstantiateSerialize() {
  Base::kivInstantiateSerialize();
  // The rails go whole, as in a pass: the dump closes the transaction it
  // opens, and each rail's adapter then streams the rail's own state.
  Kiv::Ptr<FlowOut> const fo = flowOut();
  // The anchor acts through its lifetime, so it must stay in scope until the dump below has
  // returned.
  HandlingScheduledFlowOutAnchor const anchor(this, fo.ptr());
  // The state has to name the attribute being dumped: freeResyncState later reads this id to
  // decide which leftover position to clear.
  if (fo) fo->attrIdIs(Controller::railId);
  kivHandleRailSerializeColl();
}

// Collections answer to both id and -id. The sign is not passed on, because the handlers work from
// the key: onRail, for one, finds out by its own lookup whether the rail is still there.
void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    // clang-format off
#define PELMORA_CONTROLLER_SCALAR(Name, n, id, T) case id: return on##Name();
#define PELMORA_CONTROLLER_TEXT(Name, n, id) case id: return on##Name();
#define PELMORA_CONTROLLER_REFERENCE(Name, n, id, T) case id: return on##Name();
// The key is read as one byte here and as 32 bits for the value collections, so the notifying side
// must pass a pointer to exactly that type. A null key names no element and is ignored.
#define PELMORA_CONTROLLER_RAILS(Name, n, id)                                                      \
  case id: case -id:                                                                               \
    if (key) on##Name(*static_cast<Kiv::U8 const*>(key));                                          \
    return;
#define PELMORA_CONTROLLER_VALUES(Name, n, id, V)                                                  \
  case id: case -id:                                                                               \
    if (key) on##Name(*static_cast<Kiv::U32 const*>(key));                                         \
    return;
#include <Inventory/Ucd9012ControllerBase.def>
    // clang-format on
    default:
      return Base::doNotification(id, key);
  }
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  // This reference keeps the flow-out state alive for the whole pass, in which the field steps use
  // it directly.
  Kiv::Ptr<FlowOut> const fo = flowOut();
  return kivFlowOutPass(
      fo.ptr(), from, kFirst, kLast, [&](AttributeId f) { return Base::handleAttrFlowOut(f); },
      [&](AttributeId id, bool& done) {
        switch (id) {
      // clang-format off
#define PELMORA_CONTROLLER_SCALAR(Name, name, id, T) case id: return Kiv::ScalarField<Attrs::name>::step(*this, *fo, done, kivAttrFor(id));
#define PELMORA_CONTROLLER_REFERENCE(Name, name, id, T) case id: return Kiv::ReferenceField<Attrs::name>::step(*this, *fo, done, kivAttrFor(id));
#define PELMORA_CONTROLLER_TEXT(Name, name, id) case id: return Kiv::TextField<Attrs::name>::step(*this, *fo, done, kivAttrFor(id));
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) case id: return Kiv::ValueCollectionField<Attrs::name>::step(*this, *fo, done, kivAttrFor(id));
// The step has two results. Returning true says that the id belongs to this level, while done
// takes the outcome of the dump; a dump that returns false thus leaves the rails handled but not
// finished.
#define PELMORA_CONTROLLER_RAILS(Name, n, id) case id: done = kivHandle##Name##SerializeColl(); return true;
#include <Inventory/Ucd9012ControllerBase.def>
          // clang-format on
          default:
            return false;
        }
      });
}

// ---- incoming

void Adapter::kivDeserialize(AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                             IncomingRecord const& record) {
  // The order of the tests matters: container records first, then rails, then the other ids of
  // this level, and whatever is left goes to the base class. Without a controller there is nothing
  // to apply a record to here, so the base gets it at once.
  Kiv::Ptr<Controller> const c = notifier();
  if (!c) return Base::kivDeserialize(id, opts, n, record);
  if (id == kContainerAttrId || id == -kContainerAttrId) {
    Container const box = kivContainerIn(record, id, n, {Controller::railId});
    // An unchanged id means that the container is not one for the rails. Otherwise box.id is the
    // id of the rail record inside it.
    if (box.id == id) return Base::kivDeserialize(id, opts, n, record);
    return kivRailIn(box.id, record, *c, &box);
  }
  // Rail records must be caught before kivOwnIn, whose switch has no case for them and would drop
  // them.
  if (id == Controller::railId || id == -Controller::railId)
    return kivRailIn(id, record, *c, nullptr);
  // The range test ignores the sign. If the range were 100 to 120, a record with id -105 would
  // give own 105 and stay here, yet kivOwnIn still receives -105.
  AttributeId const own = id < 0 ? -id : id;
  if (own < kFirst || own > kLast) return Base::kivDeserialize(id, opts, n, record);
  kivOwnIn(id, n, record, *c);
}

void Adapter::kivOwnIn(AttributeId recordId, Kiv::U32 n, IncomingRecord const& record,
                       Controller& c) {
  // The switch uses the signed id. Scalars, references and texts have only the positive case, so a
  // negative id for them is ignored; value collections take both signs and pass the id on to their
  // reader.
  switch (recordId) {
    // clang-format off
#define PELMORA_CONTROLLER_SCALAR(Name, name, id, T) case id: return Kiv::ScalarField<Attrs::name>::read(*this, c, record);
#define PELMORA_CONTROLLER_REFERENCE(Name, name, id, T) case id: return Kiv::ReferenceField<Attrs::name>::read(*this, c, record);
#define PELMORA_CONTROLLER_TEXT(Name, name, id) case id: return Kiv::TextField<Attrs::name>::read(*this, c, record, n);
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) case id: case -id: return Kiv::ValueCollectionField<Attrs::name>::read(*this, c, record, recordId);
#include <Inventory/Ucd9012ControllerBase.def>
    // clang-format on
    default:
      return;
  }
}

// Applies one rail record: the key, followed by the peer's entity id unless the rail is being
// removed. A record that is not to be applied changes nothing in the controller; onRail then
// writes out what the controller has for that key.
void Adapter::kivRailIn(AttributeId id, IncomingRecord const& record, Controller& c,
                        Container const* container) {
  Kiv::NboAttrLog::In& in = *record.input();
  Kiv::U8 const key = in.nextU8();
  // A negative id is a removal. It ends after the key, so no entity id may be read for it.
  if (id < 0) return record.applying() ? (void)c.railDel(key) : onRail(key);
  if (container && container->entityIdAt) {
    // start is the count of bytes that remained when the container began, so the difference is
    // what has been read since. With start 20, 17 remaining and entityIdAt 5, 3 bytes are consumed
    // and 2 are skipped. The comparison keeps the unsigned subtraction from wrapping when the
    // reader is already past that point.
    Kiv::U32 const consumed = container->start - in.remaining();
    if (consumed < container->entityIdAt) in.skip(container->entityIdAt - consumed);
  }
  if (!record.applying()) return onRail(key);
  // The member's entity id is left for the rail's own notification to read.
  Kiv::U32 const idAt = in.position();
  // This read moves the input on, which is why the position was saved first.
  Kiv::EntityId const peer = in.nextEntityId();
  // This has to come before railIs: if the rail now under the key is deleted, railIs makes a fresh
  // one. In the other order the rail just bound could be the one deleted.
  kivStaleMemberDel(
      peer, [&] { return c.rail(key); }, [&] { c.railDel(key); });
  // The guard must live until the rail is bound. While it does, a notification for this key raised
  // inside railIs is recognised as coming from the record.
  auto const applying = applyingRail_.during(Controller::railId, key, idAt);
  // A newly made rail is notified inside this call, and the path through onRail and kivRailOut to
  // kivRailBind clears the active mark, so the test below does not bind it a second time.
  Kiv::Ptr<VoltageRail> const rail = c.railIs(key);
  // A rail that was there already is not notified: it is bound here.
  if (applyingRail_.active) kivRailBind(rail);
  kivMsgChannelModeIs(1);
}

// ---- transactions, resynchronisation and remounting

void Adapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, Kiv::U32 n) {
  // Keeps this adapter alive up to the base call at the end, even if deleting rails releases the
  // last other reference to it.
  Kiv::Ptr<Kiv::StreamAdapter> const self(this);
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> const flowIn = kivTransactionFlowIn(id, type);
  Kiv::Ptr<Controller> const c = notifier();
  // Without a controller the switch runs on 0 and falls to the default, so the base call below
  // still takes place.
  switch (c ? id : 0) {
    case Controller::railId: {
      Kiv::Ptr<Kiv::NboAttrLog::Out> const out = nboAttrLogOut();
      // Finds the adapter that a rail already has on this log and makes none; the result is null
      // if there is none or if it is of another class.
      auto const child = [&](VoltageRail const& r) {
        return Kiv::dynamicPtrCast<RailAdapter>(const_cast<VoltageRail&>(r).kivNboAttrLogSa(out));
      };
      // Works as mark and sweep over the rails, with type choosing the step: the first callback
      // marks, the second tests and the third deletes by key. If, of rails 1, 2 and 3, only rail 2
      // still carries the mark at the sweep, only rail 2 is deleted.
      kivMemberTransaction(
          c->railMap(), type,
          [&](VoltageRail const& r) {
            if (auto const a = child(r)) a->kivFlagIs(kStale, true);
          },
          [&](VoltageRail const& r) {
            auto const a = child(r);
            // A rail without an adapter on this log counts as stale too, since it has nothing that
            // could show it was streamed here.
            return !a || a->kivFlag(kStale);
          },
          [&](Kiv::U8 key) { c->railDel(key); });
      break;
    }
    // clang-format off
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) case id: Kiv::ValueCollectionField<Attrs::name>::transaction(*this, *c, type); break;
#define PELMORA_CONTROLLER_TEXT(Name, name, id) case id: Kiv::TextField<Attrs::name>::transaction(flowIn.ptr(), type); break;
#include <Inventory/Ucd9012ControllerBase.def>
      // clang-format on
    default:
      break;
  }
  Base::handleAttrTransaction(id, type, n);
}

void Adapter::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) {
  if (!fo) return;
  // What a half-finished dump leaves behind depends on the attribute kind: a bookmark for
  // collections, a value iterator for texts. Id 0 means that no attribute is in progress.
  switch (AttributeId const id = fo->attrId()) {
    case 0:
      return;
      // clang-format off
#define PELMORA_CONTROLLER_RAILS(N, n, id) case id:
#define PELMORA_CONTROLLER_VALUES(N, n, id, V) case id:
#include <Inventory/Ucd9012ControllerBase.def>
      // clang-format on
      return fo->bookmarkIs(nullptr);
      // clang-format off
#define PELMORA_CONTROLLER_TEXT(N, n, id) case id:
#include <Inventory/Ucd9012ControllerBase.def>
      // clang-format on
      return fo->valueIterIs(nullptr);
    default:
      // Scalars and references also arrive here but lie inside this level's range, so the
      // comparison sends on only ids below it.
      if (id < kFirst) Base::freeResyncState(fo);
      return;
  }
}

// Takes the rail's adapter off the given log by remounting it on a null one. The log is a
// parameter because doRemountSelf needs the old log at a time when nboAttrLogOut() may already
// name the new one.
Kiv::Ptr<VoltageRail::KivNboAttrLogSa>
Adapter::kivRailAdapterDel(Kiv::Ptr<VoltageRail> const& rail,
                           Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  if (!rail || !out) return nullptr;
  auto const child = Kiv::dynamicPtrCast<RailAdapter>(rail->kivNboAttrLogSa(out));
  if (child) child->doRemountSelf(nullptr);
  return child;
}

Kiv::Ptr<VoltageRail::KivNboAttrLogSa>
Adapter::railNboAttrLogAdapterDel(Kiv::Ptr<VoltageRail> const& rail) {
  return kivRailAdapterDel(rail, nboAttrLogOut());
}

void Adapter::doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  // The rails' adapters are found on the log this adapter leaves.
  Kiv::Ptr<Kiv::NboAttrLog::Out> const old = nboAttrLogOut();
  // The old log must be read before this call, which moves the adapter to the new one.
  Base::doRemountSelf(out);
  Kiv::Ptr<Controller> const c = notifier();
  // A first mount has no old log, and a remount on the same log leaves the rails where they are.
  if (!c || !old || old == out) return;
  for (auto it = c->railIter(); it; it.advance())
    kivRailAdapterDel(it.member(), old);
}

void Ucd9012ControllerBase::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                                                  Kiv::Ptr<Kiv::PtrInterface> const& child,
                                                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  // A missing attribute, or one with another name, is left to the base type.
  if (!attr || attr->name() != Kiv::Name("rail")) {
    kivAccessCountInc();
    return base()->childAttrLogIs(attr, child, out);
  }
  // Each lookup depends on the one before it: the child must be a rail, its parent a controller of
  // this class, and that controller must have this adapter class on the log. Any miss ends in a
  // null sa.
  auto* const rail = dynamic_cast<VoltageRail*>(child.ptr());
  auto* const c = rail ? dynamic_cast<Controller*>(rail->parent()) : nullptr;
  auto const sa = c ? Kiv::dynamicPtrCast<Adapter>(c->kivNboAttrLogSa(out)) : nullptr;
  if (!sa) return; // not a rail of a controller streamed there: nothing to announce
  // The child gets just the notification bits that this adapter has too, without 0x400. With flags
  // of 0x405 and a mask of 0x407, the result is 0x005.
  Kiv::StreamAdapter::Kiv_BitSet const bits = Kiv::StreamAdapter::notificationBitMask() &
                                              ~Kiv::StreamAdapter::Kiv_BitSet{0x400} & sa->flags();
  sa->railNboAttrLogAdapterIs(bits, rail, 1, sa->nboAttrLogOut(), sa->kivMsgChannelEntry());
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
Ucd9012ControllerBase::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                         Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                         Kiv::PtrInterface* parent) {
  return kivNboAttrLogSaIsFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
