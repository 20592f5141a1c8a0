#include <Inventory/Smbus/DeviceKivNboAttrLogSa.h>
#include <Kiv/KivAttr.h>

namespace Inventory::Smbus {

using Kiv::AttributeId;
using Adapter = Device::StreamLevel;

namespace {

constexpr AttributeId kFirst = Device::upstreamBusId;
constexpr AttributeId kLast = Device::busTimeoutId;

using Mark = Kiv::DirtyMark<Adapter>;

} // namespace

Adapter::FlowOut::~FlowOut() = default;

Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  static Kiv::KivAttr const* const attrs[] = {
      kivAttrOf(Device::_fwkType(), "upstreamBus"),
      kivAttrOf(Device::_fwkType(), "addrSize"),
      kivAttrOf(Device::_fwkType(), "writeNoStopReadCurrent"),
      kivAttrOf(Device::_fwkType(), "writeDelay"),
      kivAttrOf(Device::_fwkType(), "readDelay"),
      kivAttrOf(Device::_fwkType(), "bug30005ExtraDelays"),
      kivAttrOf(Device::_fwkType(), "busTimeout"),
  };
  return id >= kFirst && id <= kLast ? attrs[id - kFirst] : nullptr;
}

void Adapter::rootArgsOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  if (auto const d = notifier()) out << d->deviceId();
}

// ---- outgoing

void Adapter::onUpstreamBus() {
  Kiv::Ptr<Device> const d = notifier();
  if (!d) return;
  AttributeId const id = Device::upstreamBusId;
  kivReferenceOut(id, attrFor(id), Mark{this, id}, [&] { return d->upstreamBus(); });
}

void Adapter::onAddrSize() {
  AttributeId const id = Device::addrSizeId;
  kivScalarOutOf(this, id, 4, attrFor(id),
                 [](auto const& d) { return static_cast<Kiv::U32>(d.addrSize()); });
}

void Adapter::onWriteNoStopReadCurrent() {
  AttributeId const id = Device::writeNoStopReadCurrentId;
  kivScalarOutOf(this, id, 1, attrFor(id),
                 [](auto const& d) { return d.writeNoStopReadCurrent(); });
}

void Adapter::onWriteDelay() {
  AttributeId const id = Device::writeDelayId;
  kivScalarOutOf(this, id, 4, attrFor(id),
                 [](auto const& d) { return static_cast<Kiv::U32>(d.writeDelay()); });
}

void Adapter::onReadDelay() {
  AttributeId const id = Device::readDelayId;
  kivScalarOutOf(this, id, 4, attrFor(id),
                 [](auto const& d) { return static_cast<Kiv::U32>(d.readDelay()); });
}

void Adapter::onBug30005ExtraDelays() {
  AttributeId const id = Device::bug30005ExtraDelaysId;
  kivScalarOutOf(this, id, 1, attrFor(id), [](auto const& d) { return d.bug30005ExtraDelays(); });
}

void Adapter::onBusTimeout() {
  AttributeId const id = Device::busTimeoutId;
  kivScalarOutOf(this, id, 4, attrFor(id),
                 [](auto const& d) { return static_cast<Kiv::U32>(d.busTimeout()); });
}

void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    case Device::upstreamBusId:
      return onUpstreamBus();
    case Device::addrSizeId:
      return onAddrSize();
    case Device::writeNoStopReadCurrentId:
      return onWriteNoStopReadCurrent();
    case Device::writeDelayId:
      return onWriteDelay();
    case Device::readDelayId:
      return onReadDelay();
    case Device::bug30005ExtraDelaysId:
      return onBug30005ExtraDelays();
    case Device::busTimeoutId:
      return onBusTimeout();
    default:
      return ComponentBase::KivNboAttrLogSa::doNotification(id, key);
  }
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  Kiv::Ptr<FlowOut> const fo = flowOut();
  return kivFlowOutPass(
      fo.ptr(), from, kFirst, kLast,
      [&](AttributeId f) { return ComponentBase::KivNboAttrLogSa::handleAttrFlowOut(f); },
      kivDirtyScalarStep(this, fo.ptr()));
}

// ---- incoming

void Adapter::decodeRecord(AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                           IncomingRecord const& record) {
  Kiv::Ptr<Device> const d = notifier();
  if (id < kFirst || id > kLast || !d)
    return ComponentBase::KivNboAttrLogSa::decodeRecord(id, opts, n, record);
  Kiv::NboAttrLog::In& in = *record.input();
  bool const apply = record.applying();
  switch (id) {
    case Device::upstreamBusId: {
      // The reference is resolved in either mode: a wrong one is an error.
      Kiv::Ptr<Bus> const v = in.nextEntity<Bus>();
      kivMsgChannelModeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeRecordArrived);
      return apply ? d->upstreamBusIs(v) : onUpstreamBus();
    }
    case Device::addrSizeId: {
      auto const v = kivEnumIn(record, &Hardware::SmbusAddrSizeInstance);
      return apply ? d->addrSizeIs(v) : onAddrSize();
    }
    case Device::writeNoStopReadCurrentId: {
      bool const v = in.nextbool();
      return apply ? d->writeNoStopReadCurrentIs(v) : onWriteNoStopReadCurrent();
    }
    case Device::writeDelayId: {
      auto const v = kivEnumIn(record, &Hardware::SmbusDelayInstance);
      return apply ? d->writeDelayIs(v) : onWriteDelay();
    }
    case Device::readDelayId: {
      auto const v = kivEnumIn(record, &Hardware::SmbusDelayInstance);
      return apply ? d->readDelayIs(v) : onReadDelay();
    }
    case Device::bug30005ExtraDelaysId: {
      bool const v = in.nextbool();
      return apply ? d->bug30005ExtraDelaysIs(v) : onBug30005ExtraDelays();
    }
    default: {
      auto const v = kivEnumIn(record, &Hardware::SmbusTimeoutInstance);
      return apply ? d->busTimeoutIs(v) : onBusTimeout();
    }
  }
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
Device::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                          Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory::Smbus
