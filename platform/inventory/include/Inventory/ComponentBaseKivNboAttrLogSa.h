// The state adapter of a component: its texts, requirement and unit number.
#pragma once

#include <Inventory/ComponentBase.h>
#include <Kiv/StateAdapterFrame.h>
#include <Kiv/TableFields.h>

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

#define PELMORA_LEVEL_TABLE <Inventory/ComponentBase.def>
#include <Inventory/StreamLevelDeclarations.inc>

private:
  friend class StateAdapterLevel;
  template <class Table> friend struct Kiv::TableFields;
  // The records this level decodes, and its decoder: true when it took the
  // record (StateAdapterLevel::decodeRecord).
  static constexpr bool kivDecodes(Kiv::AttributeId id) noexcept {
    return Kiv::TableFields<ComponentBase::Attrs>::has(id);
  }
  bool decodeOwn(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                 IncomingRecord const& record);
  // The descriptor of attribute `id`, naming it in read-only errors.
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
};

namespace detail {
using ComponentBaseShape = Kiv::TableShape<ComponentBase::Attrs>;
static_assert(ComponentBaseShape::kFirst == ComponentBase::descriptionId &&
                  ComponentBaseShape::kDirty == 0x7ff,
              "the dirty bits as the attribute table lays them out");
} // namespace detail

// What a component's adapter still has to send: a dirty bit per attribute,
// 0x1 `description` to 0x400 `uNum`.
class ComponentBase::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Kiv::NboAttrLog::FlowOut,
                                           detail::ComponentBaseShape::kFirst,
                                           detail::ComponentBaseShape::kDirty> {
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
