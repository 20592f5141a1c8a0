#include <Inventory/Sensor/VoltageSensorKivNboAttrLogSa.h>
#include <Kiv/KivAttr.h>

namespace Inventory::Sensor {

using Kiv::AttributeId;
using Adapter = VoltageSensor::StreamLevel;

namespace {

constexpr AttributeId kFirst = VoltageSensor::descriptionId;
constexpr AttributeId kLast = VoltageSensor::sensorIdId;

using Mark = Kiv::DirtyMark<Adapter>;

} // namespace

Adapter::FlowOut::~FlowOut() = default;

Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  static Kiv::KivAttr const* const attrs[] = {
      kivAttrOf(VoltageSensor::_fwkType(), "description"),
      kivAttrOf(VoltageSensor::_fwkType(), "expectedVoltage"),
      nullptr,
      nullptr,
      kivAttrOf(VoltageSensor::_fwkType(), "maxMarginHighPercent"),
      kivAttrOf(VoltageSensor::_fwkType(), "maxMarginLowPercent"),
      kivAttrOf(VoltageSensor::_fwkType(), "defaultMarginPercent"),
      kivAttrOf(VoltageSensor::_fwkType(), "sensorId"),
  };
  return id >= kFirst && id <= kLast ? attrs[id - kFirst] : nullptr;
}

// ---- outgoing

bool Adapter::kivHandleDescriptionSerialize() {
  Kiv::Ptr<VoltageSensor> const s = notifier();
  if (!s) return true;
  AttributeId const id = VoltageSensor::descriptionId;
  return Kiv::nothingLeft(
      kivTextOut(id, attrFor(id), Mark{this, id}, [&] { return s->description(); }));
}

void Adapter::onDescription() { kivHandleDescriptionSerialize(); }

void Adapter::onExpectedVoltage() {
  AttributeId const id = VoltageSensor::expectedVoltageId;
  // A voltage goes as a record of variable size, read back as one double.
  kivScalarOutOf(this, id, 0, attrFor(id), [](auto const& s) { return s.expectedVoltage(); });
}

void Adapter::onMaxMarginHighPercent() {
  AttributeId const id = VoltageSensor::maxMarginHighPercentId;
  kivScalarOutOf(this, id, 1, attrFor(id), [](auto const& s) { return s.maxMarginHighPercent(); });
}

void Adapter::onMaxMarginLowPercent() {
  AttributeId const id = VoltageSensor::maxMarginLowPercentId;
  kivScalarOutOf(this, id, 1, attrFor(id), [](auto const& s) { return s.maxMarginLowPercent(); });
}

void Adapter::onDefaultMarginPercent() {
  AttributeId const id = VoltageSensor::defaultMarginPercentId;
  kivScalarOutOf(this, id, 1, attrFor(id), [](auto const& s) { return s.defaultMarginPercent(); });
}

void Adapter::onSensorId() {
  AttributeId const id = VoltageSensor::sensorIdId;
  kivScalarOutOf(this, id, 1, attrFor(id), [](auto const& s) { return s.sensorId(); });
}

void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    case VoltageSensor::descriptionId:
      return onDescription();
    case VoltageSensor::expectedVoltageId:
      return onExpectedVoltage();
    case VoltageSensor::maxMarginHighPercentId:
      return onMaxMarginHighPercent();
    case VoltageSensor::maxMarginLowPercentId:
      return onMaxMarginLowPercent();
    case VoltageSensor::defaultMarginPercentId:
      return onDefaultMarginPercent();
    case VoltageSensor::sensorIdId:
      return onSensorId();
    default:
      return Kiv::Entity::KivNboAttrLogSa::doNotification(id, key);
  }
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  Kiv::Ptr<FlowOut> const fo = flowOut();
  return kivFlowOutPass(
      fo.ptr(), from, kFirst, kLast,
      [&](AttributeId f) { return Kiv::Entity::KivNboAttrLogSa::handleAttrFlowOut(f); },
      [&](AttributeId id, bool& done) {
        if (id == VoltageSensor::descriptionId) {
          auto const* rest = fo->valueIter();
          if (fo->isDirty(id) || (rest && rest->attributeId == id))
            done = kivHandleDescriptionSerialize();
          fo->isDirtyIs(id, !done);
          return true;
        }
        if (fo->isDirty(id))
          kivFlowOutDirtyRun(Mark{this, id}, [&] { doNotification(id, nullptr); });
        return false;
      });
}

// ---- incoming

void Adapter::decodeRecord(AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                           IncomingRecord const& record) {
  Kiv::Ptr<VoltageSensor> const s = notifier();
  if (!s || !FlowOut::kivStreams(id))
    return Kiv::Entity::KivNboAttrLogSa::decodeRecord(id, opts, n, record);
  bool const apply = record.applying();
  if (id == VoltageSensor::descriptionId) {
    kivMsgChannelModeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeRecordArrived);
    if (!apply) return onDescription();
    Kiv::String8 text;
    if (kivTextIn(record, id, n, text)) s->descriptionIs(text);
    return;
  }
  Kiv::NboAttrLog::In& in = *record.input();
  if (id == VoltageSensor::expectedVoltageId) {
    Units::Volts const v(in.nextdouble());
    return apply ? s->expectedVoltageIs(v) : onExpectedVoltage();
  }
  Kiv::U8 const v = in.nextU8();
  switch (id) {
    case VoltageSensor::maxMarginHighPercentId:
      return apply ? s->maxMarginHighPercentIs(v) : onMaxMarginHighPercent();
    case VoltageSensor::maxMarginLowPercentId:
      return apply ? s->maxMarginLowPercentIs(v) : onMaxMarginLowPercent();
    case VoltageSensor::defaultMarginPercentId:
      return apply ? s->defaultMarginPercentIs(v) : onDefaultMarginPercent();
    default:
      return apply ? s->sensorIdIs(v) : onSensorId();
  }
}

// ---- the sensor's hooks

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
VoltageSensor::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
VoltageSensor::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> VoltageSensor::kivNboAttrLogSaForMsgChannel(
    Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) const {
  return kivNboAttrLogSaForMsgChannelIn(notifiees_, sa);
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
VoltageSensor::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                 Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                 Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory::Sensor
