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
using Attrs = Dir::Attrs;

namespace {
constexpr AttributeId kFirst = detail::DirShape::kFirst;
constexpr AttributeId kLast = detail::DirShape::kLast;
} // namespace

Adapter::FlowOut::~FlowOut() = default;

bool Adapter::FlowOut::hasDirtyAttributes() const {
  return FlowOutMarks::hasDirtyAttributes()
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) || !coll##_.empty()
#include <Inventory/Ucd9012ControllerDir.def>
      ;
}

void Adapter::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flowOut) {
  if (!flowOut) return;
  if (detail::DirShape::has(flowOut->attrId()) && flowOut->bookmark()) flowOut->bookmarkIs(nullptr);
}

void Adapter::syncModeIs(SyncMode mode) {
  Base::syncModeIs(mode);
  syncTransactions();
}

void Adapter::syncTransactions() {
  syncTransactionsOf({
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) id,
#include <Inventory/Ucd9012ControllerDir.def>
  });
}

Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  return keptAttrOf<Attrs>(&Dir::_fwkType, id);
}

// ---- each collection's operations, through the member stream of its line

// clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  void Adapter::on##Coll(Kiv::Name n) { Kiv::MemberStream<Attrs::coll>::changed(*this, n); }      \
  void Adapter::kivHandle##Coll##SerializeSing(Kiv::Name n, Kiv::Ptr<Kind> const& member) {        \
    Kiv::MemberStream<Attrs::coll>::writeOne(*this, n, member, false);                             \
  }                                                                                                \
  bool Adapter::kivHandle##Coll##SerializeColl() {                                                 \
    return Kiv::MemberStream<Attrs::coll>::dump(*this);                                            \
  }                                                                                                \
  Kiv::Ptr<Kind::KivNboAttrLogSa> Adapter::coll##NboAttrLogAdapterIs(                              \
      Kiv_BitSet bits, Kiv::Ptr<Kind> const& member, Kiv::U32 n,                                   \
      Kiv::Ptr<Kiv::NboAttrLog::Out> const&, Kiv::PtrInterface* parent) {                          \
    return Kiv::MemberStream<Attrs::coll>::childIs(*this, bits, member, n, parent, false);        \
  }                                                                                                \
  Kiv::Ptr<Kind::KivNboAttrLogSa> Adapter::coll##NboAttrLogAdapterDel(                             \
      Kiv::Ptr<Kind> const& member) {                                                              \
    return Kiv::MemberStream<Attrs::coll>::adapterDel(member, nboAttrLogOut());                    \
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

// ---- the flow-out pass

void Adapter::kivInstantiateSerialize() {
  Base::kivInstantiateSerialize();
  // Each collection goes whole, as in a pass: its dump closes the
  // transaction it opens, and each member's adapter then streams it.
  Kiv::Ptr<FlowOut> const fo = flowOut();
  HandlingScheduledFlowOutAnchor const anchor(this, fo.ptr());
  Attrs::forEach([&](auto line) {
    using L = decltype(line);
    if (fo) fo->attrIdIs(L::id);
    Kiv::MemberStream<L>::dump(*this);
  });
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  Kiv::Ptr<FlowOut> const fo = flowOut();
  return kivFlowOutPass(
      fo.ptr(), from, kFirst, kLast, [&](AttributeId f) { return Base::handleAttrFlowOut(f); },
      [&](AttributeId id, bool& done) {
        switch (id) {
      // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) case id: return Kiv::MemberStream<Attrs::coll>::step(*this, *fo, done, attrFor(id));
#include <Inventory/Ucd9012ControllerDir.def>
          // clang-format on
          default:
            return false;
        }
      });
}

void Adapter::doNotification(AttributeId id, void* key) {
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
  Container box{id, 0, 0};
  Container const* container = nullptr;
  if (id == kContainerAttrId || id == -kContainerAttrId) {
    box = kivContainerIn(record, id, n,
                         {
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) id,
#include <Inventory/Ucd9012ControllerDir.def>
                         });
    if (box.id == id) return Base::kivDeserialize(id, opts, n, record);
    container = &box;
  }
  AttributeId const nested = box.id;
  switch (nested) {
    // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  case id: case -id: return Kiv::MemberStream<Attrs::coll>::read(*this, *d, record, nested, container);
#include <Inventory/Ucd9012ControllerDir.def>
    // clang-format on
    default:
      return Base::kivDeserialize(id, opts, n, record);
  }
}

void Adapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, Kiv::U32 n) {
  Kiv::Ptr<Kiv::StreamAdapter> const self(this);
  kivTransactionFlowIn(id, type);
  if (Kiv::Ptr<Dir> const d = notifier()) {
    switch (id) {
      // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) case id: Kiv::MemberStream<Attrs::coll>::transaction(*this, *d, type); break;
#include <Inventory/Ucd9012ControllerDir.def>
      // clang-format on
      default:
        break;
    }
  }
  Base::handleAttrTransaction(id, type, n);
}

// ---- remounting

void Adapter::doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  // The members' adapters are found on the log this adapter leaves.
  Kiv::Ptr<Kiv::NboAttrLog::Out> const old = nboAttrLogOut();
  Base::doRemountSelf(out);
  Kiv::Ptr<Dir> const d = notifier();
  if (!d || !old || old == out) return;
  Attrs::forEach([&](auto line) { Kiv::MemberStream<decltype(line)>::remount(*d, old); });
}

void Dir::_Type::childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                                Kiv::Ptr<Kiv::PtrInterface> const& child,
                                Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  bool handled = false;
  Attrs::forEach([&](auto line) {
    handled = handled ||
              Kiv::MemberStream<decltype(line)>::template childAttrLogIs<Adapter>(attr, child, out);
  });
  if (handled) return;
  kivAccessCountInc();
  base()->childAttrLogIs(attr, child, out);
}

// ---- the directory's hooks: its own observer list

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
Dir::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  return const_cast<Dir*>(this)->kivNboAttrLogSa(out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
Dir::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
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
