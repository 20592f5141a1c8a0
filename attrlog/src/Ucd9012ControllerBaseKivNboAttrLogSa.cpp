#include "Registration.h"

#include <Inventory/CauseLog.h>
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerBaseKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/TableFields.h>

namespace Inventory {

using Kiv::AttributeId;
using Adapter = Ucd9012ControllerBase::StreamLevel;
using Base = PowerController::KivNboAttrLogSa;
using Controller = Ucd9012ControllerBase;

namespace {

using Shape = Kiv::TableShape<Controller::Attrs>;
using Attrs = Controller::Attrs;
constexpr AttributeId kFirst = Shape::kFirst;

} // namespace

Adapter::FlowOut::~FlowOut() = default;

// A collection reports its waiting keys through its own set, so these sets have to be asked in
// addition to the marks.
bool Adapter::FlowOut::hasDirtyAttributes() const {
  return FlowOutMarks::hasDirtyAttributes()
#define PELMORA_CONTROLLER_RAILS(Name, name, id) || !name##_.empty()
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) || !name##_.empty()
#include <Inventory/Ucd9012ControllerBase.def>
      ;
}

void Adapter::syncModeIs(SyncMode mode) {
  Base::syncModeIs(mode);
  // Comes second so that it works under the mode just set.
  syncTransactions();
}

void Adapter::syncTransactions() {
  // The list is a compile-time constant with static storage, so it stays valid after this call
  // returns.
  static constexpr auto ids = Kiv::TableFields<Attrs>::collectionIds();
  syncTransactionsOf(ids);
}

// This must stay a static member: the scalar handlers pass its address as a plain function pointer
// and leave the lookup to the field policy, while the other kinds pass the attribute already
// looked up.
Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  return keptAttrOf<Attrs>(&Controller::_fwkType, id);
}

// ---- outgoing: each attribute through the field policy of its kind

// clang-format off
#define PELMORA_CONTROLLER_SCALAR(Name, name, id, T, D)                                               \
  void Adapter::on##Name() { Kiv::ScalarField<Attrs::name>::write(*this, &attrFor); }
#define PELMORA_CONTROLLER_REFERENCE(Name, name, id, T)                                            \
  void Adapter::on##Name() { Kiv::ReferenceField<Attrs::name>::write(*this, attrFor(id)); }
#define PELMORA_CONTROLLER_TEXT(Name, name, id)                                                    \
  void Adapter::on##Name() { kivHandle##Name##Serialize(); }                                       \
  bool Adapter::kivHandle##Name##Serialize() {                                                     \
    return Kiv::TextField<Attrs::name>::write(*this, attrFor(id));                              \
  }
// The change handler knows only the key. The single-element writer takes the value by reference,
// so its caller needs one to pass even when isRemoval is set.
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V)                                               \
  void Adapter::on##Name(Kiv::U32 key) {                                                           \
    Kiv::ValueCollectionField<Attrs::name>::changed(*this, key, attrFor(id));                   \
  }                                                                                                \
  void Adapter::kivHandle##Name##SerializeSing(Kiv::U32 key, V const& value, bool isRemoval) {     \
    Kiv::ValueCollectionField<Attrs::name>::writeOne(*this, key, value, isRemoval, attrFor(id)); \
  }                                                                                                \
  bool Adapter::kivHandle##Name##SerializeColl() {                                                 \
    return Kiv::ValueCollectionField<Attrs::name>::dump(*this, attrFor(id));                    \
  }
#include <Inventory/Ucd9012ControllerBase.def>
// clang-format on

// ---- outgoing: the member collections, through the member stream of their line

// clang-format off
#define PELMORA_CONTROLLER_RAILS(Name, name, id)                                                   \
  PELMORA_MEMBER_STREAM_DEFINITIONS(Adapter, Attrs::name, Name, name, Kiv::U8, VoltageRail)
#include <Inventory/Ucd9012ControllerBase.def>
// clang-format on

// ---- the flow-out pass

void Adapter::kivInstantiateSerialize() {
  // The base level's state goes out before the member collections of this level.
  Base::kivInstantiateSerialize();
  Kiv::TableFields<Attrs>::dumpMembers(*this);
}

// A collection change may come under id or -id and reaches the same handler either way; the
// handler gets only the key and not the sign. Ids without a case go to the base class.
void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    // clang-format off
#define PELMORA_CONTROLLER_SCALAR(Name, n, id, T, D) case id: return on##Name();
#define PELMORA_CONTROLLER_TEXT(Name, n, id) case id: return on##Name();
#define PELMORA_CONTROLLER_REFERENCE(Name, n, id, T) case id: return on##Name();
#define PELMORA_CONTROLLER_RAILS(Name, n, id)                                                      \
  case id: case -id:                                                                               \
    if (key) on##Name(*static_cast<Kiv::U8 const*>(key));                                          \
    return;
// The key must point to a U32 here and to a U8 for the rails, the types the handlers take. A null
// key is ignored.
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
  // The lambda is how the pass reaches the base level's attributes. The call in it is qualified
  // with Base, since a virtual call would come back to this method.
  return Kiv::TableFields<Attrs>::pass(*this, from,
                                       [&](AttributeId f) { return Base::handleAttrFlowOut(f); });
}

// ---- incoming

bool Adapter::decodeOwn(AttributeId id, DeserializationOptions, Kiv::U32 n,
                        IncomingRecord const& record) {
  Kiv::Ptr<Controller> const c = notifier();
  if (!c) return false;
  if (id == kContainerAttrId || id == -kContainerAttrId) {
    static constexpr auto members = Kiv::TableFields<Attrs>::memberCollectionIds();
    Container const box = containerIn(record, id, n, members);
    return box.id != id && ownIn(box.id, n, record, *c, &box);
  }
  return ownIn(id, n, record, *c, nullptr);
}

bool Adapter::ownIn(AttributeId recordId, Kiv::U32 n, IncomingRecord const& record, Controller& c,
                    Container const* container) {
  switch (recordId) {
    // clang-format off
#define PELMORA_CONTROLLER_SCALAR(Name, name, id, T, D) case id: Kiv::ScalarField<Attrs::name>::read(*this, c, record); return true;
#define PELMORA_CONTROLLER_REFERENCE(Name, name, id, T) case id: Kiv::ReferenceField<Attrs::name>::read(*this, c, record); return true;
#define PELMORA_CONTROLLER_TEXT(Name, name, id) case id: Kiv::TextField<Attrs::name>::read(*this, c, record, n); return true;
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) case id: case -id: Kiv::ValueCollectionField<Attrs::name>::read(*this, c, record, recordId); return true;
#define PELMORA_CONTROLLER_RAILS(Name, name, id) case id: case -id: Kiv::MemberStream<Attrs::name>::read(*this, c, record, recordId, container); return true;
#include <Inventory/Ucd9012ControllerBase.def>
    // clang-format on
    default:
      return false;
  }
}

// ---- transactions, resynchronisation and remounting

void Adapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, Kiv::U32 n) {
  // Holds a reference to this adapter so that it outlives the transaction step, which may delete
  // members, and is still there for the base call.
  Kiv::Ptr<Kiv::StreamAdapter> const self(this);
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> const flowIn = transactionFlowIn(id, type);
  // Only the table's part depends on the controller; the base class sees the transaction in either
  // case.
  if (Kiv::Ptr<Controller> const c = notifier())
    Kiv::TableFields<Attrs>::transaction(*this, *c, id, type, flowIn.ptr());
  Base::handleAttrTransaction(id, type, n);
}

void Adapter::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) {
  if (!fo) return;
  AttributeId const id = fo->attrId();
  // Id 0 means that nothing is in progress. It is tested first, because it would otherwise be
  // taken for an id below kFirst and sent to the base class.
  if (id == 0 || Kiv::TableFields<Attrs>::freeResyncState(*fo, id)) return;
  if (id < kFirst) Base::freeResyncState(fo);
}

void Adapter::doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  // The rails' adapters are found on the log this adapter leaves.
  Kiv::Ptr<Kiv::NboAttrLog::Out> const old = nboAttrLogOut();
  // After this call nboAttrLogOut() no longer names the log that the rails' adapters are on, hence
  // the copy taken above.
  Base::doRemountSelf(out);
  Kiv::Ptr<Controller> const c = notifier();
  // With no earlier log, or with the same one again, there are no adapters to move.
  if (!c || !old || old == out) return;
  Attrs::forEach([&](auto line) {
    using L = decltype(line);
    // The lambda is compiled once per table line, each with its own type. The compile-time test
    // keeps MemberStream from being instantiated for lines that are not member collections.
    if constexpr (L::kind == Kiv::AttrKind::memberCollection)
      Kiv::MemberStream<L>::remount(*c, old);
  });
}

void Ucd9012ControllerBase::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                                                  Kiv::Ptr<Kiv::PtrInterface> const& child,
                                                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  // A true result means that the table has dealt with the attribute. Only the rest is counted and
  // passed to the base type.
  if (Kiv::TableFields<Attrs>::childAttrLogIs<Adapter>(attr, child, out)) return;
  accessCountInc();
  base()->childAttrLogIs(attr, child, out);
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
Ucd9012ControllerBase::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                         Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                         Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
