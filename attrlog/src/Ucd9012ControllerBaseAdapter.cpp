#include <Inventory/Ucd9012ControllerBaseKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>

namespace Inventory {

using Adapter = Ucd9012ControllerBase::KivNboAttrLogSa;
using Base = PowerController::KivNboAttrLogSa;

// Of the adapter's observers only its own stays registered: a change
// reaches the adapter once.
Adapter::KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<Ucd9012ControllerBase> const& entity, Kiv::U32 n,
                         Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent)
    : Base(bits, entity, n, out, parent) {
  observer_ = KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(entity, this);
  if (kivFlag(kWeakReference)) isWeakReferenceIs(true);
  Base::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
  isRegisteredNotifieeIs(false);
  KivNboAttrLogSa::notifierIs(entity);
  kivSyncTransactions();
}

Adapter::~KivNboAttrLogSa() { Kiv::kivNboAttrLogSaObserverDel(observer_); }

Adapter::FlowOut::~FlowOut() = default;

bool Adapter::FlowOut::hasDirtyAttributes() const {
  return KivFlowOutMarks::hasDirtyAttributes() || !rail_.empty() || !externalVoltageRail_.empty() ||
         !cause_.empty() || !psocCause_.empty() || !pageFaultCause_.empty();
}

Kiv::Ptr<Ucd9012ControllerBase> Adapter::notifier() const noexcept {
  return kivNotifierAs<Ucd9012ControllerBase>();
}

Kiv::Ptr<Adapter::FlowOut> Adapter::flowOut() const noexcept { return kivFlowOutAs<FlowOut>(); }

void Adapter::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  Base::hasNotificationActiveIs(active);
  if (observer_) observer_->hasNotificationActiveIs(active);
}

void Adapter::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) {
  // The levels below follow, so every observer names the same entity.
  Base::notifierIs(entity);
  Base::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
  if (observer_) observer_->notifierIs(entity);
  isRegisteredNotifieeIs(false);
}

void Adapter::kivDoZombieReactors(bool zombie) { kivZombieIs(observer_.ptr(), zombie); }

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> Adapter::flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                      Kiv::ConnectDesc const& connection, bool b,
                                                      Kiv::AttributeId startAttributeId) {
  return kivFlowOutNew<FlowOut>(out, connection, b, startAttributeId);
}

void Adapter::syncModeIs(SyncMode mode) {
  Base::syncModeIs(mode);
  kivSyncTransactions();
}

void Adapter::kivSyncTransactions() {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> const d = streamDemuxer();
  if (!d || d->state() >= Kiv::NboAttrLog::Demuxer::stateSynced || !kivFlag(kApplying)) return;
  AttrTransactionType const type =
      syncMode() == syncModeResync ? transactionOpen : transactionClose;
  for (Kiv::AttributeId id :
       {Ucd9012ControllerBase::railId, Ucd9012ControllerBase::externalVoltageRailId,
        Ucd9012ControllerBase::causeId, Ucd9012ControllerBase::psocCauseId,
        Ucd9012ControllerBase::pageFaultCauseId})
    handleAttrTransaction(id, type, 0);
}

// The records of the own attributes are written by their writers; until
// then a change of one sends nothing.
void Adapter::onHasWatchdog() {}
void Adapter::onIsMainController() {}
void Adapter::onRail(Kiv::U8) {}
void Adapter::onExternalVoltageRail(Kiv::U32) {}
void Adapter::onLocation() {}
void Adapter::onKernelPanicEeprom() {}
void Adapter::onKernelPanicEepromWriteProtect() {}
void Adapter::onReloadCauseSortKey() {}
void Adapter::onCause(Kiv::U32) {}
void Adapter::onPsocCause(Kiv::U32) {}
void Adapter::onPageFaultCause(Kiv::U32) {}
void Adapter::onShutdownEnabled() {}
void Adapter::onPollingEnabled() {}
void Adapter::onInMainPowerDomain() {}

Kiv::Ptr<Adapter::KivNboAttrLogSaAdapter_>
Adapter::KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(
    Kiv::Ptr<Ucd9012ControllerBase> const& entity,
    Ucd9012ControllerBase::KivNboAttrLogSa* adapter) {
  auto o = Kiv::make<KivNboAttrLogSaAdapter_>(entity, adapter);
  o->hasNotificationActiveIs(true);
  return o;
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
Ucd9012ControllerBase::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                         Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                         Kiv::PtrInterface* parent) {
  return kivNboAttrLogSaIsFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
