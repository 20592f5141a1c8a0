#include <Inventory/PowerControllerKivNboAttrLogSa.h>
#include <Kiv/KivAttr.h>

namespace Inventory {

using Kiv::AttributeId;
using Adapter = PowerController::StreamLevel;

namespace {

constexpr AttributeId kFirst = PowerController::autoStartPowerProgramId;
constexpr AttributeId kLast = PowerController::resetGpioPinId;

using Mark = Kiv::DirtyMark<Adapter>;

} // namespace

Adapter::FlowOut::~FlowOut() = default;

Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  static Kiv::KivAttr const* const attrs[] = {
      kivAttrOf(PowerController::_fwkType(), "autoStartPowerProgram"),
      kivAttrOf(PowerController::_fwkType(), "resetGpioPin"),
  };
  return id >= kFirst && id <= kLast ? attrs[id - kFirst] : nullptr;
}

// ---- outgoing

void Adapter::onAutoStartPowerProgram() {
  AttributeId const id = PowerController::autoStartPowerProgramId;
  kivScalarOutOf(this, id, 1, attrFor(id), [](auto const& p) { return p.autoStartPowerProgram(); });
}

void Adapter::onResetGpioPin() {
  Kiv::Ptr<PowerController> const p = notifier();
  if (!p) return;
  AttributeId const id = PowerController::resetGpioPinId;
  kivReferenceOut(id, attrFor(id), Mark{this, id}, [&] { return p->resetGpioPin(); });
}

void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    case PowerController::autoStartPowerProgramId:
      return onAutoStartPowerProgram();
    case PowerController::resetGpioPinId:
      return onResetGpioPin();
    default:
      return Smbus::Device::KivNboAttrLogSa::doNotification(id, key);
  }
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  Kiv::Ptr<FlowOut> const fo = flowOut();
  return kivFlowOutPass(
      fo.ptr(), from, kFirst, kLast,
      [&](AttributeId f) { return Smbus::Device::KivNboAttrLogSa::handleAttrFlowOut(f); },
      kivDirtyScalarStep(this, fo.ptr()));
}

// ---- incoming

void Adapter::decodeRecord(AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                           IncomingRecord const& record) {
  Kiv::Ptr<PowerController> const p = notifier();
  if (id < kFirst || id > kLast || !p)
    return Smbus::Device::KivNboAttrLogSa::decodeRecord(id, opts, n, record);
  Kiv::NboAttrLog::In& in = *record.input();
  if (id == PowerController::autoStartPowerProgramId) {
    bool const v = in.nextbool();
    return record.applying() ? p->autoStartPowerProgramIs(v) : onAutoStartPowerProgram();
  }
  Kiv::Ptr<GpioPin> const v = in.nextEntity<GpioPin>();
  kivMsgChannelModeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeRecordArrived);
  record.applying() ? p->resetGpioPinIs(v) : onResetGpioPin();
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
PowerController::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                   Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
