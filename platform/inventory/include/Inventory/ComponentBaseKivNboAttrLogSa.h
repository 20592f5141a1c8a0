// The state adapter of a component: its texts, requirement and unit number.
#pragma once

#include <Inventory/ComponentBase.h>
#include <Kiv/StateAdapterFrame.h>

namespace Inventory {

// What a component's adapter streams: its attributes (258-268), on one
// attribute-log output, applying incoming records of them through the
// component's setters. Every adapter of an entity derived from
// ComponentBase stands on it.
class ComponentBase::StreamLevel
    : public Kiv::StateAdapterLevel<ComponentBase::StreamLevel, Kiv::Entity::KivNboAttrLogSa,
                                    ComponentBase> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;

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
  void decodeRecord(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                    IncomingRecord const& record) override;

private:
  // The descriptor of attribute `id`, naming it in read-only errors.
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
};

// What a component's adapter still has to send: a dirty bit per attribute,
// 0x1 `description` to 0x400 `uNum`.
class ComponentBase::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Kiv::NboAttrLog::FlowOut, ComponentBase::descriptionId,
                                           0x7ff> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;
};

// The component's state adapter: its level in the frame.
class ComponentBase::KivNboAttrLogSa
    : public Kiv::StateAdapterFrame<ComponentBase::StreamLevel, ComponentBase,
                                    ComponentBase::ChangeForwarding, ComponentBase::Notifiee> {
public:
  using StateAdapterFrame::StateAdapterFrame;
};

} // namespace Inventory
