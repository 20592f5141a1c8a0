#include <Inventory/Smbus/Device.h>

namespace Inventory::Smbus {

Device::~Device() = default;

// clang-format off
void Device::upstreamBusIs(Kiv::Ptr<Bus> const& v) { storeAndNotify(upstreamBus_, v, upstreamBusId, &NotifieeConst::onUpstreamBus); }
void Device::addrSizeIs(Hardware::SmbusAddrSize v) { storeAndNotify(addrSize_, v, addrSizeId, &NotifieeConst::onAddrSize); }
void Device::writeNoStopReadCurrentIs(bool v) { storeAndNotify(writeNoStopReadCurrent_, v, writeNoStopReadCurrentId, &NotifieeConst::onWriteNoStopReadCurrent); }
void Device::writeDelayIs(Hardware::SmbusDelay v) { storeAndNotify(writeDelay_, v, writeDelayId, &NotifieeConst::onWriteDelay); }
void Device::readDelayIs(Hardware::SmbusDelay v) { storeAndNotify(readDelay_, v, readDelayId, &NotifieeConst::onReadDelay); }
void Device::bug30005ExtraDelaysIs(bool v) { storeAndNotify(bug30005ExtraDelays_, v, bug30005ExtraDelaysId, &NotifieeConst::onBug30005ExtraDelays); }
void Device::busTimeoutIs(Hardware::SmbusTimeout v) { storeAndNotify(busTimeout_, v, busTimeoutId, &NotifieeConst::onBusTimeout); }
// clang-format on

Kiv::String8 Device::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case deviceIdId:
      return "deviceId";
    case upstreamBusId:
      return "upstreamBus";
    case addrSizeId:
      return "addrSize";
    case writeNoStopReadCurrentId:
      return "writeNoStopReadCurrent";
    case writeDelayId:
      return "writeDelay";
    case readDelayId:
      return "readDelay";
    case bug30005ExtraDelaysId:
      return "bug30005ExtraDelays";
    case busTimeoutId:
      return "busTimeout";
    default:
      return ComponentBase::attributeString(id);
  }
}

} // namespace Inventory::Smbus
