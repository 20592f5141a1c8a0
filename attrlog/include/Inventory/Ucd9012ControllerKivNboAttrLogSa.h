// The state adapters of the four controller kinds.
#pragma once

#include <Inventory/Ucd9012Controller.h>
#include <Inventory/Ucd9012ControllerBaseKivNboAttrLogSa.h>

namespace Inventory {

// Streams a controller of one kind exactly as the controller base's adapter
// does, through an observer of the kind's own: of the adapter's observers
// only that one is registered. The directory's adapter makes these for its
// members; a `PsocPmbusController` gets one only from its own hook.
template <class Kind, bool kInDirectory>
class ControllerKind<Kind, kInDirectory>::KivNboAttrLogSa
    : public Ucd9012ControllerBase::KivNboAttrLogSa {
public:
  class KivNboAttrLogSaAdapter_;

  KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<Kind> const& entity, Kiv::U32 n,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  ~KivNboAttrLogSa() override;

  // The controller, or null.
  Kiv::Ptr<Kind> notifier() const noexcept;
  KivNboAttrLogSaAdapter_* kivNboAttrLogSaAdapter() const noexcept { return observer_.ptr(); }
  Ucd9012ControllerBase::NotifieeConst* kivObserver() const noexcept override;

  void hasNotificationActiveIs(bool active) override;
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) override;
  void kivDoZombieReactors(bool zombie) override;

  // Each passes the change on to the controller base adapter's handler.
  void onHasWatchdog() override;
  void onIsMainController() override;
  void onRail(Kiv::U8 id) override;
  void onExternalVoltageRail(Kiv::U32 key) override;
  void onLocation() override;
  void onKernelPanicEeprom() override;
  void onKernelPanicEepromWriteProtect() override;
  void onReloadCauseSortKey() override;
  void onCause(Kiv::U32 key) override;
  void onPsocCause(Kiv::U32 key) override;
  void onPageFaultCause(Kiv::U32 key) override;
  void onShutdownEnabled() override;
  void onPollingEnabled() override;
  void onInMainPowerDomain() override;

private:
  // What the kind's observer stands on: every streamed attribute forwarded.
  using KivObserverBase = Ucd9012ControllerBase::KivForwarding<
      Kiv::ReactorAdapter<typename ControllerKind::Notifiee, KivNboAttrLogSa>>;

  Kiv::Ptr<KivNboAttrLogSaAdapter_> observer_;
};

// The kind adapter's observer.
template <class Kind, bool kInDirectory>
class ControllerKind<Kind, kInDirectory>::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public KivObserverBase {
public:
  using KivObserverBase::KivObserverBase;
  static Kiv::Ptr<KivNboAttrLogSaAdapter_> KivNboAttrLogSaAdapter_Is(Kiv::Ptr<Kind> const& entity,
                                                                     KivNboAttrLogSa* adapter);
};

// The four kinds are instantiated in Ucd9012ControllerAdapter.cpp. No
// `extern template` for them here: Clang emits no vtable for a member class
// of a template whose explicit instantiation follows such a declaration in
// the same file.

} // namespace Inventory
