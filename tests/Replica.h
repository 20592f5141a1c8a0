// A controller streamed to a copy through a link in memory, with some state
// in every attribute and collection: the fixture of the replication tests.
#pragma once

#include "LogLink.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012Controller.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>

#include <string>

namespace logtest {

using namespace Inventory;

// An owner of kind K on side a with a copy built on side b from its root
// record, as are the EEPROM and write protect it refers to.
template <class K = Ucd9032Controller> struct Replica {
  explicit Replica(Kiv::U32 capacity = Kiv::Connection::Out::kDefaultCapacity,
                   Kiv::U32 maxMessage = Kiv::Connection::Out::kDefaultMaxMessageSize)
      : link(capacity, maxMessage) {
    dev->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr)->doSerializeOrphan();
    gpo->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr)->doSerializeOrphan();
    for (Kiv::U8 id : {1, 2, 3}) {
      auto r = owner->railIs(id);
      r->overrideVoutUvLimitIs(Units::Volts(id + 0.25));
      r->expectedVoltageIs(Units::Volts(id));
    }
    owner->causeIs(4, Cause(watchdog, gpio, 7));
    owner->causeIs(9, Cause(systemWatchdog, mon, 8));
    owner->psocCauseIs(1, PsocCause(fansMissing, 65535, true));
    owner->pageFaultCauseIs(2, PageFaultCause(cpu, 5, 0xff00));
    owner->externalVoltageRailIs(7, ExternalVoltageRail(3, 9));
    owner->locationIs(Kiv::String8(std::string(700, 'L')));
    owner->kernelPanicEepromIs(dev);
    owner->kernelPanicEepromWriteProtectIs(gpo);
    owner->descriptionIs("the owner");
    sa = owner->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    link.settle();
  }
  Kiv::Ptr<Kiv::StreamAdapter> copySa() const { return link.demuxB()->reactor(sa->entityId()); }
  K* copy() const {
    auto const a = copySa();
    return a ? dynamic_cast<K*>(a->kivNotifierEntity()) : nullptr;
  }
  Ucd9012ControllerBase::KivNboAttrLogSa& adapter() const {
    return dynamic_cast<Ucd9012ControllerBase::KivNboAttrLogSa&>(*sa);
  }

  Link link;
  Kiv::Ptr<I2cDevice> dev = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  Kiv::Ptr<Gpo> gpo = Kiv::make<Gpo>(Kiv::Name("wp"));
  Kiv::Ptr<K> owner = Kiv::make<K>(Kiv::Name("ctl"), Hardware::SmbusDeviceId(0x34));
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
};

} // namespace logtest
