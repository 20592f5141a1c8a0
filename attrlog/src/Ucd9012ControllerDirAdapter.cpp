#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>

namespace Inventory {

using Dir = Ucd9012ControllerDir;
using Adapter = Dir::KivNboAttrLogSa;

// The adapter hears the directory only through its observer.
Adapter::KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<Dir> const& entity, Kiv::U32 n,
                         Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent)
    : Kiv::Entity::KivNboAttrLogSa(bits, n, out, parent) {
  observer_ = KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(entity, this);
  if (kivFlag(kWeakReference)) isWeakReferenceIs(true);
  isRegisteredNotifieeIs(false);
  KivNboAttrLogSa::notifierIs(entity);
  kivSyncTransactions();
}

Adapter::~KivNboAttrLogSa() { Kiv::kivNboAttrLogSaObserverDel(observer_); }

Adapter::FlowOut::~FlowOut() = default;

bool Adapter::FlowOut::hasDirtyAttributes() const {
  return KivFlowOutMarks::hasDirtyAttributes() || !powerController_.empty() ||
         !ucd9032PowerController_.empty() || !psocPowerController_.empty();
}

Kiv::Ptr<Dir> Adapter::notifier() const noexcept { return kivNotifierAs<Dir>(); }

Kiv::Ptr<Adapter::FlowOut> Adapter::flowOut() const noexcept { return kivFlowOutAs<FlowOut>(); }

void Adapter::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  Kiv::Entity::KivNboAttrLogSa::hasNotificationActiveIs(active);
  if (observer_) observer_->hasNotificationActiveIs(active);
}

void Adapter::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) {
  if (observer_) observer_->notifierIs(entity);
  Kiv::Entity::KivNboAttrLogSa::notifierIs(entity);
  isRegisteredNotifieeIs(false);
}

void Adapter::kivDoZombieReactors(bool zombie) { kivZombieIs(observer_.ptr(), zombie); }

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> Adapter::flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                      Kiv::ConnectDesc const& connection, bool b,
                                                      Kiv::AttributeId startAttributeId) {
  return kivFlowOutNew<FlowOut>(out, connection, b, startAttributeId);
}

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

void Adapter::kivSyncTransactions() {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> const d = streamDemuxer();
  if (!d || d->state() >= Kiv::NboAttrLog::Demuxer::stateSynced || !kivFlag(kApplying)) return;
  AttrTransactionType const type =
      syncMode() == syncModeResync ? transactionOpen : transactionClose;
  for (Kiv::AttributeId id :
       {Dir::powerControllerId, Dir::ucd9032PowerControllerId, Dir::psocPowerControllerId})
    handleAttrTransaction(id, type, 0);
}

Kiv::Ptr<Ucd9012Controller::KivNboAttrLogSa>
Adapter::powerControllerNboAttrLogAdapter(Kiv::Ptr<Ucd9012Controller const> const&) {
  return nullptr;
}
Kiv::Ptr<Ucd9012Controller::KivNboAttrLogSa const>
Adapter::powerControllerNboAttrLogAdapter(Kiv::Ptr<Ucd9012Controller const> const& member) const {
  return const_cast<Adapter*>(this)->powerControllerNboAttrLogAdapter(member);
}
Kiv::Ptr<Ucd9032Controller::KivNboAttrLogSa>
Adapter::ucd9032PowerControllerNboAttrLogAdapter(Kiv::Ptr<Ucd9032Controller const> const&) {
  return nullptr;
}
Kiv::Ptr<Ucd9032Controller::KivNboAttrLogSa const> Adapter::ucd9032PowerControllerNboAttrLogAdapter(
    Kiv::Ptr<Ucd9032Controller const> const& member) const {
  return const_cast<Adapter*>(this)->ucd9032PowerControllerNboAttrLogAdapter(member);
}
Kiv::Ptr<PsocPowerController::KivNboAttrLogSa>
Adapter::psocPowerControllerNboAttrLogAdapter(Kiv::Ptr<PsocPowerController const> const&) {
  return nullptr;
}
Kiv::Ptr<PsocPowerController::KivNboAttrLogSa const> Adapter::psocPowerControllerNboAttrLogAdapter(
    Kiv::Ptr<PsocPowerController const> const& member) const {
  return const_cast<Adapter*>(this)->psocPowerControllerNboAttrLogAdapter(member);
}

// The members' records are written by their writers; until then a change
// of a collection sends nothing.
void Adapter::onPowerController(Kiv::Name) {}
void Adapter::onUcd9032PowerController(Kiv::Name) {}
void Adapter::onPsocPowerController(Kiv::Name) {}

Kiv::Ptr<Adapter::KivNboAttrLogSaAdapter_>
Adapter::KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(Kiv::Ptr<Dir> const& entity,
                                                            Dir::KivNboAttrLogSa* adapter) {
  auto o = Kiv::make<KivNboAttrLogSaAdapter_>(entity, adapter);
  o->hasNotificationActiveIs(true);
  return o;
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
