#include <Inventory/Ucd9012ControllerBase.h>
#include <Kiv/Text.h>

namespace Inventory {

// The rails go first, each with its own removal and notification; the
// fields then go in reverse order of the attribute table.
Ucd9012ControllerBase::~Ucd9012ControllerBase() { railDelAll(); }

// clang-format off
void Ucd9012ControllerBase::hasWatchdogIs(bool v) { kivSet(hasWatchdog_, v, hasWatchdogId, &NotifieeConst::onHasWatchdog); }
void Ucd9012ControllerBase::isMainControllerIs(bool v) { kivSet(isMainController_, v, isMainControllerId, &NotifieeConst::onIsMainController); }
void Ucd9012ControllerBase::locationIs(Kiv::String8 v) { kivSet(location_, v, locationId, &NotifieeConst::onLocation); }
void Ucd9012ControllerBase::kernelPanicEepromIs(Kiv::Ptr<I2cDevice> const& v) { kivSet(kernelPanicEeprom_, v, kernelPanicEepromId, &NotifieeConst::onKernelPanicEeprom); }
void Ucd9012ControllerBase::kernelPanicEepromWriteProtectIs(Kiv::Ptr<Gpo> const& v) { kivSet(kernelPanicEepromWriteProtect_, v, kernelPanicEepromWriteProtectId, &NotifieeConst::onKernelPanicEepromWriteProtect); }
void Ucd9012ControllerBase::reloadCauseSortKeyIs(Kiv::U32 v) { kivSet(reloadCauseSortKey_, v, reloadCauseSortKeyId, &NotifieeConst::onReloadCauseSortKey); }
void Ucd9012ControllerBase::shutdownEnabledIs(bool v) { kivSet(shutdownEnabled_, v, shutdownEnabledId, &NotifieeConst::onShutdownEnabled); }
void Ucd9012ControllerBase::pollingEnabledIs(bool v) { kivSet(pollingEnabled_, v, pollingEnabledId, &NotifieeConst::onPollingEnabled); }
void Ucd9012ControllerBase::inMainPowerDomainIs(bool v) { kivSet(inMainPowerDomain_, v, inMainPowerDomainId, &NotifieeConst::onInMainPowerDomain); }
// clang-format on

Kiv::String8 Ucd9012ControllerBase::attributeString(Kiv::AttributeId id) const {
  switch (id) {
#define PELMORA_CONTROLLER_ATTR(Name, name, id)                                                    \
  case id:                                                                                         \
    return #name;
#include <Inventory/Ucd9012ControllerBase.def>
    default:
      return PowerController::attributeString(id);
  }
}

// The rail collection names its own operations and runs the shared member
// protocol, reaching notify and delete through the virtual operations.
namespace {
using Rails = KivMemberCollection<Ucd9012ControllerBase, Ucd9012ControllerBase::RailMap>;
} // namespace

Kiv::Ptr<VoltageRail> Ucd9012ControllerBase::rail(Kiv::U8 id) {
  return Rails::get(*this, rail_, id);
}
Kiv::ValidPtr<VoltageRail> Ucd9012ControllerBase::railIs(Kiv::U8 id) {
  return Rails::is(
      *this, rail_, id, [](VoltageRail&) {}, [&] { return newRail(id); },
      &Ucd9012ControllerBase::railNotify);
}
Kiv::Ptr<VoltageRail> Ucd9012ControllerBase::newRail(Kiv::U8 id) {
  // A rail is named by its id in decimal. Every rail of an id shares one
  // text: a controller's rails would otherwise make one allocation each.
  static Kiv::Name const* const names = [] {
    auto* n = new Kiv::Name[256]; // kept for the process
    for (unsigned i = 0; i < 256; ++i)
      n[i] = Kiv::Name(Kiv::valueToStrep(Kiv::U64{i}));
    return n;
  }();
  return Rails::add(*this, rail_, railId, Kiv::make<VoltageRail>(names[id], id));
}
Kiv::Ptr<VoltageRail> Ucd9012ControllerBase::railDel(Kiv::U8 id) {
  return Rails::del(*this, rail_, id, &Ucd9012ControllerBase::railNotify);
}
Kiv::Ptr<VoltageRail> Ucd9012ControllerBase::railDel(RailMap::Iterator& it) {
  return Rails::del(*this, rail_, it, &Ucd9012ControllerBase::railNotify);
}
void Ucd9012ControllerBase::railDelAll() {
  Rails::delAll(*this, rail_, &Ucd9012ControllerBase::railDel);
}
void Ucd9012ControllerBase::railNotify(Kiv::U8 id) {
  using RailHandler = void (NotifieeConst::*)(Kiv::U8);
  kivNotify(railId, RailHandler(&NotifieeConst::onRail), id);
}

// The value collections: each names its own operations and runs the shared
// protocol, reaching notify and delete through the virtual operations.
namespace {
using KeyedHandler = void (Ucd9012ControllerBase::NotifieeConst::*)(Kiv::U32);
using ExternalVoltageRails =
    KivValueCollection<Ucd9012ControllerBase, Ucd9012ControllerBase::KivExternalVoltageRail>;
using Causes = KivValueCollection<Ucd9012ControllerBase, Ucd9012ControllerBase::KivCause>;
using PsocCauses = KivValueCollection<Ucd9012ControllerBase, Ucd9012ControllerBase::KivPsocCause>;
using PageFaultCauses =
    KivValueCollection<Ucd9012ControllerBase, Ucd9012ControllerBase::KivPageFaultCause>;
} // namespace

ExternalVoltageRail Ucd9012ControllerBase::externalVoltageRail(Kiv::U32 key) const {
  return ExternalVoltageRails::get(*this, externalVoltageRail_, key);
}
void Ucd9012ControllerBase::externalVoltageRailIs(Kiv::U32 key, ExternalVoltageRail v) {
  ExternalVoltageRails::set(*this, externalVoltageRail_, key, v,
                            &Ucd9012ControllerBase::newExternalVoltageRail,
                            &Ucd9012ControllerBase::externalVoltageRailNotify);
}
Kiv::Ptr<Ucd9012ControllerBase::KivExternalVoltageRail>
Ucd9012ControllerBase::newExternalVoltageRail(Kiv::U32 key, ExternalVoltageRail v) {
  return ExternalVoltageRails::create(externalVoltageRail_, key, v);
}
ExternalVoltageRail Ucd9012ControllerBase::externalVoltageRailDel(Kiv::U32 key) {
  return ExternalVoltageRails::del(*this, externalVoltageRail_, key,
                                   &Ucd9012ControllerBase::externalVoltageRailNotify);
}
ExternalVoltageRail
Ucd9012ControllerBase::externalVoltageRailDel(ExternalVoltageRailMap::Iterator& it) {
  return ExternalVoltageRails::del(*this, externalVoltageRail_, it,
                                   &Ucd9012ControllerBase::externalVoltageRailNotify);
}
void Ucd9012ControllerBase::externalVoltageRailDelAll() {
  ExternalVoltageRails::delAll(*this, externalVoltageRail_,
                               &Ucd9012ControllerBase::externalVoltageRailDel);
}
void Ucd9012ControllerBase::externalVoltageRailNotify(Kiv::U32 key) {
  kivNotify(externalVoltageRailId, KeyedHandler(&NotifieeConst::onExternalVoltageRail), key);
}

Cause Ucd9012ControllerBase::cause(Kiv::U32 key) const { return Causes::get(*this, cause_, key); }
void Ucd9012ControllerBase::causeIs(Kiv::U32 key, Cause const& v) {
  Causes::set(*this, cause_, key, v, &Ucd9012ControllerBase::newCause,
              &Ucd9012ControllerBase::causeNotify);
}
Kiv::Ptr<Ucd9012ControllerBase::KivCause> Ucd9012ControllerBase::newCause(Kiv::U32 key,
                                                                          Cause const& v) {
  return Causes::create(cause_, key, v);
}
Cause Ucd9012ControllerBase::causeDel(Kiv::U32 key) {
  return Causes::del(*this, cause_, key, &Ucd9012ControllerBase::causeNotify);
}
Cause Ucd9012ControllerBase::causeDel(CauseMap::Iterator& it) {
  return Causes::del(*this, cause_, it, &Ucd9012ControllerBase::causeNotify);
}
void Ucd9012ControllerBase::causeDelAll() {
  Causes::delAll(*this, cause_, &Ucd9012ControllerBase::causeDel);
}
void Ucd9012ControllerBase::causeNotify(Kiv::U32 key) {
  kivNotify(causeId, KeyedHandler(&NotifieeConst::onCause), key);
}

PsocCause Ucd9012ControllerBase::psocCause(Kiv::U32 key) const {
  return PsocCauses::get(*this, psocCause_, key);
}
void Ucd9012ControllerBase::psocCauseIs(Kiv::U32 key, PsocCause const& v) {
  PsocCauses::set(*this, psocCause_, key, v, &Ucd9012ControllerBase::newPsocCause,
                  &Ucd9012ControllerBase::psocCauseNotify);
}
Kiv::Ptr<Ucd9012ControllerBase::KivPsocCause>
Ucd9012ControllerBase::newPsocCause(Kiv::U32 key, PsocCause const& v) {
  return PsocCauses::create(psocCause_, key, v);
}
PsocCause Ucd9012ControllerBase::psocCauseDel(Kiv::U32 key) {
  return PsocCauses::del(*this, psocCause_, key, &Ucd9012ControllerBase::psocCauseNotify);
}
PsocCause Ucd9012ControllerBase::psocCauseDel(PsocCauseMap::Iterator& it) {
  return PsocCauses::del(*this, psocCause_, it, &Ucd9012ControllerBase::psocCauseNotify);
}
void Ucd9012ControllerBase::psocCauseDelAll() {
  PsocCauses::delAll(*this, psocCause_, &Ucd9012ControllerBase::psocCauseDel);
}
void Ucd9012ControllerBase::psocCauseNotify(Kiv::U32 key) {
  kivNotify(psocCauseId, KeyedHandler(&NotifieeConst::onPsocCause), key);
}

PageFaultCause Ucd9012ControllerBase::pageFaultCause(Kiv::U32 key) const {
  return PageFaultCauses::get(*this, pageFaultCause_, key);
}
void Ucd9012ControllerBase::pageFaultCauseIs(Kiv::U32 key, PageFaultCause const& v) {
  PageFaultCauses::set(*this, pageFaultCause_, key, v, &Ucd9012ControllerBase::newPageFaultCause,
                       &Ucd9012ControllerBase::pageFaultCauseNotify);
}
Kiv::Ptr<Ucd9012ControllerBase::KivPageFaultCause>
Ucd9012ControllerBase::newPageFaultCause(Kiv::U32 key, PageFaultCause const& v) {
  return PageFaultCauses::create(pageFaultCause_, key, v);
}
PageFaultCause Ucd9012ControllerBase::pageFaultCauseDel(Kiv::U32 key) {
  return PageFaultCauses::del(*this, pageFaultCause_, key,
                              &Ucd9012ControllerBase::pageFaultCauseNotify);
}
PageFaultCause Ucd9012ControllerBase::pageFaultCauseDel(PageFaultCauseMap::Iterator& it) {
  return PageFaultCauses::del(*this, pageFaultCause_, it,
                              &Ucd9012ControllerBase::pageFaultCauseNotify);
}
void Ucd9012ControllerBase::pageFaultCauseDelAll() {
  PageFaultCauses::delAll(*this, pageFaultCause_, &Ucd9012ControllerBase::pageFaultCauseDel);
}
void Ucd9012ControllerBase::pageFaultCauseNotify(Kiv::U32 key) {
  kivNotify(pageFaultCauseId, KeyedHandler(&NotifieeConst::onPageFaultCause), key);
}

} // namespace Inventory
