#include "Registration.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/KivAttr.h>
#include <Kiv/TableFields.h>

namespace Inventory {

using Kiv::AttributeId;
using Dir = Ucd9012ControllerDir;
using Adapter = Dir::StreamLevel;
using Base = Kiv::Entity::KivNboAttrLogSa;
using Attrs = Dir::Attrs;

Adapter::FlowOut::~FlowOut() = default;

// Each line of the .def adds one "or not empty" term, so a new collection is counted without a
// change here. The lone semicolon ends the expression after the last term.
bool Adapter::FlowOut::hasDirtyAttributes() const {
  return FlowOutMarks::hasDirtyAttributes()
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) || !coll##_.empty()
#include <Inventory/Ucd9012ControllerDir.def>
      ;
}

void Adapter::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flowOut) {
  if (flowOut) Kiv::TableFields<Attrs>::freeResyncState(*flowOut, flowOut->attrId());
}

// The base takes the mode before the collections' transactions are brought into line with it.
void Adapter::syncModeIs(SyncMode mode) {
  Base::syncModeIs(mode);
  syncTransactions();
}

void Adapter::syncTransactions() {
  // The ids are worked out at compile time and kept in static storage, so the list outlives the
  // call it is passed to.
  static constexpr auto ids = Kiv::TableFields<Attrs>::collectionIds();
  syncTransactionsOf(ids);
}

Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  return keptAttrOf<Attrs>(&Dir::_fwkType, id);
}

// ---- each collection's operations, through the member stream of its line

// clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  PELMORA_MEMBER_STREAM_DEFINITIONS(Adapter, Attrs::coll, Coll, coll, Kiv::Name, Kind)
#include <Inventory/Ucd9012ControllerDir.def>
// clang-format on

// ---- the flow-out pass

void Adapter::kivInstantiateSerialize() {
  Base::kivInstantiateSerialize();
  // Members follow the base's own output for the directory.
  Kiv::TableFields<Attrs>::dumpMembers(*this);
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  // The table decides which ids are its own, and the lambda is its way back to the base for the
  // others.
  return Kiv::TableFields<Attrs>::pass(*this, from,
                                       [&](AttributeId f) { return Base::handleAttrFlowOut(f); });
}

void Adapter::doNotification(AttributeId id, void* key) {
  // A null key names no member. Otherwise it must point to a Kiv::Name, as the cast below is
  // unchecked.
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

bool Adapter::decodeOwn(AttributeId id, DeserializationOptions, Kiv::U32 n,
                        IncomingRecord const& record) {
  Kiv::Ptr<Dir> const d = notifier();
  if (!d) return false;
  Container box{id, 0, 0};
  Container const* container = nullptr;
  if (id == kContainerAttrId || id == -kContainerAttrId) {
    static constexpr auto members = Kiv::TableFields<Attrs>::memberCollectionIds();
    box = containerIn(record, id, n, members);
    if (box.id == id) return false;
    container = &box;
  }
  AttributeId const nested = box.id;
  switch (nested) {
    // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  case id: case -id: Kiv::MemberStream<Attrs::coll>::read(*this, *d, record, nested, container); return true;
#include <Inventory/Ucd9012ControllerDir.def>
    // clang-format on
    default:
      return false;
  }
}

void Adapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, Kiv::U32 n) {
  Kiv::Ptr<Kiv::StreamAdapter> const self(this);
  // Held in a local because the table receives a bare pointer, which must stay valid during the
  // member sweep. It is taken before the sweep, and the base hears of the transaction last,
  // directory or not.
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> const flowIn = transactionFlowIn(id, type);
  if (Kiv::Ptr<Dir> const d = notifier())
    Kiv::TableFields<Attrs>::transaction(*this, *d, id, type, flowIn.ptr());
  Base::handleAttrTransaction(id, type, n);
}

// ---- remounting

void Adapter::doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  // The members' adapters are found on the log this adapter leaves.
  Kiv::Ptr<Kiv::NboAttrLog::Out> const old = nboAttrLogOut();
  Base::doRemountSelf(out);
  Kiv::Ptr<Dir> const d = notifier();
  // Nothing moves if the log is unchanged or there was none before. The old log is the key by
  // which the members' adapters are found.
  if (!d || !old || old == out) return;
  Kiv::TableFields<Attrs>::remount(*d, old);
}

void Dir::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                                Kiv::Ptr<Kiv::PtrInterface> const& child,
                                Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  // True means the attribute was one of the table's collections and has been dealt with; the base
  // type is asked otherwise.
  if (Kiv::TableFields<Attrs>::childAttrLogIs<Adapter>(attr, child, out)) return;
  accessCountInc();
  base()->childAttrLogIs(attr, child, out);
}

// ---- the directory's hooks: its own observer list

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
Dir::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  return const_cast<Dir*>(this)->kivNboAttrLogSa(out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
Dir::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  // Searches this directory's own observers, for the const overload as well.
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
Dir::kivNboAttrLogSaForMsgChannel(Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) const {
  return kivNboAttrLogSaForMsgChannelIn(notifiees_, sa);
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
Dir::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                       Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
