/*
 * Sets the attributes of an SMBus device and names them by id. Each setter passes its field,
 * value, id and notifiee callback to storeAndNotify, so changes to the bus, the address size, the
 * delays and the timeout all take the same path. The device id has a name here but no setter,
 * since the type's descriptor lists it as a constructor argument.
 */
#include <Inventory/Smbus/Device.h>

namespace Inventory::Smbus {

Device::~Device() = default;

// clang-format off
void Device::upstreamBusIs(Kiv::Ptr<Bus> const& v) { storeAndNotify<&NotifieeConst::onUpstreamBus>(upstreamBus_, v, upstreamBusId); }
void Device::addrSizeIs(Hardware::SmbusAddrSize v) { storeAndNotify<&NotifieeConst::onAddrSize>(addrSize_, v, addrSizeId); }
void Device::writeNoStopReadCurrentIs(bool v) { storeAndNotify<&NotifieeConst::onWriteNoStopReadCurrent>(writeNoStopReadCurrent_, v, writeNoStopReadCurrentId); }
void Device::writeDelayIs(Hardware::SmbusDelay v) { storeAndNotify<&NotifieeConst::onWriteDelay>(writeDelay_, v, writeDelayId); }
void Device::readDelayIs(Hardware::SmbusDelay v) { storeAndNotify<&NotifieeConst::onReadDelay>(readDelay_, v, readDelayId); }
void Device::bug30005ExtraDelaysIs(bool v) { storeAndNotify<&NotifieeConst::onBug30005ExtraDelays>(bug30005ExtraDelays_, v, bug30005ExtraDelaysId); }
void Device::busTimeoutIs(Hardware::SmbusTimeout v) { storeAndNotify<&NotifieeConst::onBusTimeout>(busTimeout_, v, busTimeoutId); }
// clang-format on

Kiv::String8 Device::attributeString(Kiv::AttributeId id) const {
  // The strings repeat those given to attr in Device::_fwkType and must be changed together with
  // them. An id that is not listed goes to ComponentBase.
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
