// The state adapter of a component: its texts, requirement and unit number.
#pragma once

#include <Inventory/ComponentBase.h>
#include <Kiv/ReactorAdapter.h>
#include <Kiv/StreamAdapter.h>

namespace Inventory {

// Streams a component's attributes (258-268) on one attribute-log output
// and applies incoming records of them through the component's setters.
// Every adapter of an entity derived from ComponentBase stands on it.
class ComponentBase::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
public:
  class FlowOut;
  class KivNboAttrLogSaAdapter_;
  // Forwards a component's changes to the adapter; the observers of the

  KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<ComponentBase> const& entity, Kiv::U32 n,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  ~KivNboAttrLogSa() override;

  // The component, or null.
  Kiv::Ptr<ComponentBase> notifier() const noexcept;
  // The flow-out state when it is this class's (or a derived one's).
  Kiv::Ptr<FlowOut> flowOut() const noexcept;
  KivNboAttrLogSaAdapter_* kivNboAttrLogSaAdapter() const noexcept { return observer_.ptr(); }

  void hasNotificationActiveIs(bool active) override;
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) override;
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                               Kiv::ConnectDesc const& connection, bool b,
                                               Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;
  void kivDoZombieReactors(bool zombie) override;

  // The change handlers: each sends the attribute's current value, or
  // leaves it dirty for the flow-out pass.
  virtual void onDescription();
  virtual void onModelName();
  virtual void onVendorType();
  virtual void onHardwareRev();
  virtual void onFirmwareRev();
  virtual void onSerialNum();
  virtual void onMfgName();
  virtual void onMfgDate();
  virtual void onApi();
  virtual void onRequirement();
  virtual void onUNum();
  // Sends text attribute `id` (258-266) as far as it can; true when
  // nothing of it is left to send.
  bool kivHandleTextSerialize(Kiv::AttributeId id);

protected:
  void kivDeserialize(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                      IncomingRecord const& record) override;

private:
  // The descriptor of attribute `id`, naming it in read-only errors.
  static Kiv::KivAttr const* kivAttrFor(Kiv::AttributeId id) noexcept;

  Kiv::Ptr<KivNboAttrLogSaAdapter_> observer_;
};

// What a component's adapter still has to send: a dirty bit per attribute,
// 0x1 `description` to 0x400 `uNum`.
class ComponentBase::KivNboAttrLogSa::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Kiv::NboAttrLog::FlowOut, ComponentBase::descriptionId,
                                           0x7ff> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;
};

// The component adapter's observer.
class ComponentBase::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public ComponentBase::KivForwarding<
          Kiv::ReactorAdapter<ComponentBase::Notifiee, KivNboAttrLogSa>> {
public:
  using KivForwarding::KivForwarding;
  static Kiv::Ptr<KivNboAttrLogSaAdapter_>
  KivNboAttrLogSaAdapter_Is(Kiv::Ptr<ComponentBase> const& entity, KivNboAttrLogSa* adapter);
};

} // namespace Inventory
