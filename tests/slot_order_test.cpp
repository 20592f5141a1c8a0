// The virtual slot order of every class whose operations the model and its
// framework lay out in a fixed order: a subclass built elsewhere, or a
// caller compiled against another build, finds each operation where these
// tables say. A slot is read from a pointer to the member function: in the
// Itanium C++ ABI (GCC and Clang on x86, 32- and 64-bit) its first word is
// one plus the byte offset of the function's entry in the vtable, and the
// second the adjustment of `this`, 0 for the primary vtable. Destructors
// have no such pointer and are left out; an override takes its base's
// slot, so the framework bases pin what the classes only override.
#include <Inventory/CauseGenericIf.h>
#include <Inventory/Ucd9012ControllerBaseGenericIf.h>
#include <Inventory/Ucd9012ControllerBaseKivNboAttrLogSa.h>
#include <Inventory/Ucd9012ControllerDirGenericIf.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Inventory/Ucd9012ControllerGenericIf.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Inventory/VoltageRailGenericIf.h>
#include <Inventory/VoltageRailKivNboAttrLogSa.h>
#include <Kiv/KivType.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Inventory;
using Kiv::U32;
using Kiv::U8;

// One listed operation: its name and where a pointer to it points.
struct Op {
  // A view is enough here because the names are string literals, which live as long as the
  // program.
  std::string_view name;
  std::uintptr_t word;   // one plus the vtable offset, for a virtual one
  std::ptrdiff_t adjust; // 0 in the primary vtable
};

// The pointer's type is deduced, which works only if the name stands for a single function. An
// overloaded one has to go through pick() first, and giving a listed operation a second overload
// stops its line from compiling until pick() is added.
template <class F> Op op(std::string_view name, F f) {
  // Both memcpy calls below rely on this two-word layout, 16 bytes on a 64-bit build and 8 on a
  // 32-bit one. Any other size stops the build instead of yielding meaningless slots.
  static_assert(sizeof(F) == sizeof(std::uintptr_t) + sizeof(std::ptrdiff_t),
                "a pointer to member function of the Itanium C++ ABI");
  Op o{name, 0, 0};
  // C++ has no cast from a pointer to member function to an integer, so the words are taken out by
  // copying bytes.
  std::memcpy(&o.word, &f, sizeof o.word);
  std::memcpy(&o.adjust, reinterpret_cast<char const*>(&f) + sizeof o.word, sizeof o.adjust);
  return o;
}

// An overloaded operation, chosen by its signature: pick<void(U8)>(&C::onRail).
template <class Sig, class C> Sig C::*pick(Sig C::*f) { return f; }

// The left list is taken by value, extended and returned, so its operations stay in front of those
// on the right. The tables lean on this: the order in which lists are added is the order of slots
// that is expected.
std::vector<Op> operator+(std::vector<Op> a, std::vector<Op> const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each operation is virtual, in the primary vtable, and in a later slot
// than the one before it.
void expectSlotOrder(std::vector<Op> const& ops) {
  // Starting at -1 lets the first operation sit in slot 0. The type is signed for that reason.
  std::ptrdiff_t last = -1;
  std::string_view lastName = "(start)";
  for (Op const& o : ops) {
    // For a function that is not virtual the word holds its address, which is even, so the low bit
    // tells the two apart. The check is fatal because no slot can be worked out from an address.
    // It leaves only this function, and the calling test goes on with its next list.
    ASSERT_EQ(o.word & 1, 1u) << o.name << " is not virtual";
    ASSERT_EQ(o.adjust, 0) << o.name << " is not in the primary vtable";
    // On a 64-bit build a word of 17 means offset 16, and 16 / 8 gives slot 2. On a 32-bit build
    // slot 2 has the word 9, as 8 / 4 is 2 again.
    auto const slot = std::ptrdiff_t((o.word - 1) / sizeof(void*));
    // Slots must rise but need not be adjacent, which leaves room for destructors and for
    // operations a list does not name: 0, 3, 4 passes, while 4, 4 fails.
    EXPECT_GT(slot, last) << o.name << " (slot " << slot << ") does not follow " << lastName
                          << " (slot " << last << ")";
    // The next operation is measured against this one even after a failure, so one misplaced entry
    // does not spoil the rest. With slots 2, 9, 4, 5 only the third is reported, as 5 does follow
    // 4.
    last = slot;
    lastName = o.name;
  }
}

// ---- the framework

// What every counted object and every entity has, in that order.
template <class E> std::vector<Op> entityOps() {
  using Out = Kiv::Ptr<Kiv::NboAttrLog::Out const> const&;
  using Sa = Kiv::Entity::KivNboAttrLogSa;
  // The two forms of kivNboAttrLogSa differ in constness and in what they return, and another
  // operation stands between them, so each is picked by its full signature. The list is also used
  // for Kiv::KivType, which is itself an entity, so only what every entity has belongs here.
  return {
      op("zeroReferencesIs", &E::zeroReferencesIs),
      op("fwkType", &E::fwkType),
      op("attributeString", &E::attributeString),
      op("kivNboAttrLogSa const", pick<Kiv::Ptr<Sa const>(Out) const>(&E::kivNboAttrLogSa)),
      op("kivHasAttrLogInterface", &E::kivHasAttrLogInterface),
      op("kivNboAttrLogSa", pick<Kiv::Ptr<Sa>(Out)>(&E::kivNboAttrLogSa)),
      op("kivNboAttrLogSaForMsgChannel", &E::kivNboAttrLogSaForMsgChannel),
      op("kivNboAttrLogSaIs", &E::kivNboAttrLogSaIs),
      op("kivNboAttrLogSaDel", &E::kivNboAttrLogSaDel),
  };
}

// An observer's operations, before those of its entity level.
template <class N> std::vector<Op> observerOps() {
  // These are kept apart from onParent and onVersion so that the entity level can be appended as a
  // step of its own.
  return {
      op("hasNotificationActiveIs", &N::hasNotificationActiveIs),
      op("isRegisteredNotifieeIs", &N::isRegisteredNotifieeIs),
      op("notifierIs", &N::notifierIs),
      op("kivReactor", &N::kivReactor),
      op("kivRawReactor", &N::kivRawReactor),
      op("onNotificationException", &N::onNotificationException),
      op("onZeroReferences", &N::onZeroReferences),
  };
}
// This is the common head of every observer interface checked below. The handlers of a particular
// type are added behind it, so they must all lie in later slots than onVersion.
template <class N> std::vector<Op> entityObserverOps() {
  return observerOps<N>() + std::vector<Op>{
                                op("onParent", &N::onParent),
                                op("onVersion", &N::onVersion),
                            };
}

// What a state adapter refines, in its framework's order.
template <class A> std::vector<Op> streamAdapterOps() {
  // The same list is applied to the framework's adapter and to each concrete one. The first pins
  // the order itself, and the others show that the handlers a concrete adapter adds come after it.
  // The two kivNotifierEntity forms differ only in constness and so need pick().
  return {
      op("hasNotificationActiveIs", &A::hasNotificationActiveIs),
      op("notifierIs", &A::notifierIs),
      op("handleAttrFlowOut", &A::handleAttrFlowOut),
      op("freeResyncState", &A::freeResyncState),
      op("kivInstantiateSerialize", &A::kivInstantiateSerialize),
      op("kivNotifierEntity const", pick<Kiv::Entity const*() const>(&A::kivNotifierEntity)),
      op("kivNotifierEntity", pick<Kiv::Entity*()>(&A::kivNotifierEntity)),
      op("doSerializeOrphan", &A::doSerializeOrphan),
      op("handleAttrDeserialization", &A::handleAttrDeserialization),
      op("handleAttrTransaction", &A::handleAttrTransaction),
      op("flowOutIs", &A::flowOutIs),
      op("doNotification", &A::doNotification),
      op("syncModeIs", &A::syncModeIs),
      op("kivDoZombieReactors", &A::kivDoZombieReactors),
      op("doRemountSelf", &A::doRemountSelf),
  };
}

// What a generic interface refines, in its framework's order, up to its
// iterators; then the iterators and clone().
template <class G> std::vector<Op> genericIfOps() {
  // The list stops before the iterators because not every interface has them in its table:
  // controllers and the directory continue with genericIfIteratorOps(), while the rail and the
  // plain values go straight on to clone().
  return {
      op("hasNotificationActiveIs", &G::hasNotificationActiveIs),
      op("notifierIs", &G::notifierIs),
      op("handleNotification", &G::handleNotification),
      op("type", &G::type),
      op("voidPtrIs", &G::voidPtrIs),
      op("attributeId", &G::attributeId),
      op("attributeOp", &G::attributeOp),
      op("strRep", &G::strRep),
      op("kivDoZombieReactors", &G::kivDoZombieReactors),
  };
}
// An iterator is handed to each of these operations as an argument, and attributeIterator_iterObj
// exists in a plain and a const form, in that order. As clone() closes this list, an interface
// checked without iterators has to name clone() for itself.
template <class G> std::vector<Op> genericIfIteratorOps() {
  using It = Kiv::GenericIf::AttributeIteratorConst const&;
  using Gi = Kiv::Ptr<Kiv::GenericIf>;
  return {
      op("attributeIteratorConst", &G::attributeIteratorConst),
      op("attributeIteratorKeyConst", &G::attributeIteratorKeyConst),
      op("attributeIterator_iterObj", pick<Gi(It)>(&G::attributeIterator_iterObj)),
      op("attributeIterator_iterObj const", pick<Gi(It) const>(&G::attributeIterator_iterObj)),
      op("attributeIterator_iterInc", &G::attributeIterator_iterInc),
      op("attributeIterator_iterKey", &G::attributeIterator_iterKey),
      op("attributeIterator_iterClone", &G::attributeIterator_iterClone),
      op("attributeIterator_nonNull", &G::attributeIterator_nonNull),
      op("attributeIterator_iterDel", &G::attributeIterator_iterDel),
      op("clone", pick<Gi()>(&G::clone)),
  };
}

// The observer of an adapter or of a generic interface: the observer's
// operations, its interface's handlers (`handlers`), and last the one it
// adds itself.
template <class O> std::vector<Op> forwardingOps(std::vector<Op> const& handlers) {
  // Two of the observer's operations, isRegisteredNotifieeIs and notifierIs, are not named here,
  // and the gap they leave is allowed because slots only have to rise. The handlers come in as an
  // argument since they differ by type. The caller must build them for the same class O, or the
  // lists would describe two different tables.
  return std::vector<Op>{
             op("hasNotificationActiveIs", &O::hasNotificationActiveIs),
             op("kivReactor", &O::kivReactor),
             op("kivRawReactor", &O::kivRawReactor),
             op("onNotificationException", &O::onNotificationException),
             op("onZeroReferences", &O::onZeroReferences),
         } +
         handlers + std::vector<Op>{op("kivDoZombieReactors", &O::kivDoZombieReactors)};
}

// This pins the bases by themselves. When it fails together with the tests below, the cause is in
// the framework's order and not in the model's classes.
TEST(SlotOrder, Framework) {
  expectSlotOrder(entityOps<Kiv::Entity>());
  expectSlotOrder(entityObserverOps<Kiv::Entity::NotifieeConst>());
  expectSlotOrder(streamAdapterOps<Kiv::StreamAdapter>());
  // GenericIfEntity stands for the interfaces that have iterators, so the iterator list is checked
  // on it as well.
  expectSlotOrder(genericIfOps<Kiv::GenericIfEntity>() +
                  genericIfIteratorOps<Kiv::GenericIfEntity>());
  using Gi = Kiv::Ptr<Kiv::GenericIf>;
  using Kt = Kiv::KivType;
  // A type descriptor is an entity first, so its own operations follow the entity list. The
  // overloads of newEntity and genericIf each have a slot of their own, and swapping two of them
  // would send a caller to the wrong one without any compile error, which is why each is picked by
  // its parameters.
  expectSlotOrder(
      entityOps<Kt>() +
      std::vector<Op>{
          op("newEntity(Name, Dir*)",
             pick<Kiv::Ptr<Kiv::Entity>(Kiv::Name const&, Kiv::Dir*) const>(&Kt::newEntity)),
          op("newEntity(In, ...)",
             pick<Kiv::Ptr<Kiv::Entity>(Kiv::Ptr<Kiv::NboAttrLog::In> const&,
                                        Kiv::PtrInterface::NotifieeConst::Kiv_BitSet, U32,
                                        Kiv::PtrInterface*) const>(&Kt::newEntity)),
          op("childAttrLogIs", &Kt::childAttrLogIs),
          op("genericIf(value)", pick<Gi(void const*, bool) const>(&Kt::genericIf)),
          op("genericIf(list)", pick<Gi(Kiv::GenericIf const*, bool) const>(&Kt::genericIf)),
          op("genericIf(text)", pick<Gi(Kiv::String8 const&, bool) const>(&Kt::genericIf)),
          op("genericIf_", &Kt::genericIf_),
      });
}

// A flow-out state adds hasDirtyAttributes() after the counted object's
// operations.
TEST(SlotOrder, FlowOutStates) {
  // C++ lets a protected member's address be formed only within a derived class and through that
  // class's name, and this local struct provides both.
  struct Counted : Kiv::PtrInterface {
    // The member is inherited and not overridden, so the pointer still has the base's type and
    // gives the base's slot.
    static auto lastReleased() { return &Counted::kivLastReferenceReleased; }
  };
  // The parameter is generic because each state passes a pointer to a member of its own class. The
  // two operations in front come from the counted object and are the same for all of them.
  auto const flowOut = [&](auto dirty) {
    expectSlotOrder({op("fwkType", &Kiv::PtrInterface::fwkType),
                     op("kivLastReferenceReleased", Counted::lastReleased()),
                     op("hasDirtyAttributes", dirty)});
  };
  flowOut(&Kiv::NboAttrLog::FlowOut::hasDirtyAttributes);
  // The states of the rail, the controller base and the directory must keep hasDirtyAttributes()
  // behind the same two operations as the framework's own state.
  flowOut(&VoltageRail::KivNboAttrLogSa::FlowOut::hasDirtyAttributes);
  flowOut(&Ucd9012ControllerBase::KivNboAttrLogSa::FlowOut::hasDirtyAttributes);
  flowOut(&Ucd9012ControllerDir::KivNboAttrLogSa::FlowOut::hasDirtyAttributes);
}

// ---- the entities and their observers

// The setters of the controller's chain, the sibling levels' first.
template <class C> std::vector<Op> controllerSetters() {
  using RailIt = Ucd9012ControllerBase::RailMap::Iterator&;
  using Rail = Kiv::Ptr<VoltageRail>;
  // Each collection takes four slots in a row: delete by key, delete by iterator, notify and set.
  // Rails are keyed by U8 and the other collections by U32, and a delete returns what the
  // collection holds, so both the key and the result appear in the signature given to pick().
  return {
      op("descriptionIs", &C::descriptionIs),
      op("modelNameIs", &C::modelNameIs),
      op("vendorTypeIs", &C::vendorTypeIs),
      op("hardwareRevIs", &C::hardwareRevIs),
      op("firmwareRevIs", &C::firmwareRevIs),
      op("serialNumIs", &C::serialNumIs),
      op("mfgNameIs", &C::mfgNameIs),
      op("mfgDateIs", &C::mfgDateIs),
      op("apiIs", &C::apiIs),
      op("requirementIs", &C::requirementIs),
      op("uNumIs", &C::uNumIs),
      op("upstreamBusIs", &C::upstreamBusIs),
      op("addrSizeIs", &C::addrSizeIs),
      op("writeNoStopReadCurrentIs", &C::writeNoStopReadCurrentIs),
      op("writeDelayIs", &C::writeDelayIs),
      op("readDelayIs", &C::readDelayIs),
      op("bug30005ExtraDelaysIs", &C::bug30005ExtraDelaysIs),
      op("busTimeoutIs", &C::busTimeoutIs),
      op("controllerConfigIs", &C::controllerConfigIs),
      op("controllerStatusIs", &C::controllerStatusIs),
      op("autoStartPowerProgramIs", &C::autoStartPowerProgramIs),
      op("resetGpioPinIs", &C::resetGpioPinIs),
      // The controller base's own.
      op("hasWatchdogIs", &C::hasWatchdogIs),
      op("isMainControllerIs", &C::isMainControllerIs),
      op("railDel(U8)", pick<Rail(U8)>(&C::railDel)),
      op("railDel(iterator)", pick<Rail(RailIt)>(&C::railDel)),
      op("railNotify", &C::railNotify),
      op("railIs", &C::railIs),
      op("externalVoltageRailDel(U32)", pick<ExternalVoltageRail(U32)>(&C::externalVoltageRailDel)),
      op("externalVoltageRailDel(iterator)",
         pick<ExternalVoltageRail(Ucd9012ControllerBase::ExternalVoltageRailMap::Iterator&)>(
             &C::externalVoltageRailDel)),
      op("externalVoltageRailNotify", &C::externalVoltageRailNotify),
      op("externalVoltageRailIs", &C::externalVoltageRailIs),
      op("locationIs", &C::locationIs),
      op("kernelPanicEepromIs", &C::kernelPanicEepromIs),
      op("kernelPanicEepromWriteProtectIs", &C::kernelPanicEepromWriteProtectIs),
      op("reloadCauseSortKeyIs", &C::reloadCauseSortKeyIs),
      op("causeDel(U32)", pick<Cause(U32)>(&C::causeDel)),
      op("causeDel(iterator)",
         pick<Cause(Ucd9012ControllerBase::CauseMap::Iterator&)>(&C::causeDel)),
      op("causeNotify", &C::causeNotify),
      op("causeIs", &C::causeIs),
      op("psocCauseDel(U32)", pick<PsocCause(U32)>(&C::psocCauseDel)),
      op("psocCauseDel(iterator)",
         pick<PsocCause(Ucd9012ControllerBase::PsocCauseMap::Iterator&)>(&C::psocCauseDel)),
      op("psocCauseNotify", &C::psocCauseNotify),
      op("psocCauseIs", &C::psocCauseIs),
      op("pageFaultCauseDel(U32)", pick<PageFaultCause(U32)>(&C::pageFaultCauseDel)),
      op("pageFaultCauseDel(iterator)",
         pick<PageFaultCause(Ucd9012ControllerBase::PageFaultCauseMap::Iterator&)>(
             &C::pageFaultCauseDel)),
      op("pageFaultCauseNotify", &C::pageFaultCauseNotify),
      op("pageFaultCauseIs", &C::pageFaultCauseIs),
      op("shutdownEnabledIs", &C::shutdownEnabledIs),
      op("pollingEnabledIs", &C::pollingEnabledIs),
      op("inMainPowerDomainIs", &C::inMainPowerDomainIs),
  };
}

// The handlers of the controller's observer interface, the sibling levels'
// first; three per collection: keyed, immediate, keyless.
template <class N> std::vector<Op> controllerHandlers() {
  // The attributes come in the same order as in controllerSetters(), but a collection has three
  // handlers here against four operations there. The list serves the observer interface and also
  // the observers that adapters and generic interfaces use, so a handler added to the interface
  // needs a single new line here.
  return {
      op("onDescription", &N::onDescription),
      op("onModelName", &N::onModelName),
      op("onVendorType", &N::onVendorType),
      op("onHardwareRev", &N::onHardwareRev),
      op("onFirmwareRev", &N::onFirmwareRev),
      op("onSerialNum", &N::onSerialNum),
      op("onMfgName", &N::onMfgName),
      op("onMfgDate", &N::onMfgDate),
      op("onApi", &N::onApi),
      op("onRequirement", &N::onRequirement),
      op("onUNum", &N::onUNum),
      op("onUpstreamBus", &N::onUpstreamBus),
      op("onAddrSize", &N::onAddrSize),
      op("onWriteNoStopReadCurrent", &N::onWriteNoStopReadCurrent),
      op("onWriteDelay", &N::onWriteDelay),
      op("onReadDelay", &N::onReadDelay),
      op("onBug30005ExtraDelays", &N::onBug30005ExtraDelays),
      op("onBusTimeout", &N::onBusTimeout),
      op("onControllerConfig", &N::onControllerConfig),
      op("onControllerStatus", &N::onControllerStatus),
      op("onAutoStartPowerProgram", &N::onAutoStartPowerProgram),
      op("onResetGpioPin", &N::onResetGpioPin),
      // The controller base's own.
      op("onHasWatchdog", &N::onHasWatchdog),
      op("onIsMainController", &N::onIsMainController),
      op("onRail(U8)", pick<void(U8)>(&N::onRail)),
      op("onRailkivImmediate", &N::onRailkivImmediate),
      op("onRail()", pick<void()>(&N::onRail)),
      op("onExternalVoltageRail(U32)", pick<void(U32)>(&N::onExternalVoltageRail)),
      op("onExternalVoltageRailkivImmediate", &N::onExternalVoltageRailkivImmediate),
      op("onExternalVoltageRail()", pick<void()>(&N::onExternalVoltageRail)),
      op("onLocation", &N::onLocation),
      op("onKernelPanicEeprom", &N::onKernelPanicEeprom),
      op("onKernelPanicEepromWriteProtect", &N::onKernelPanicEepromWriteProtect),
      op("onReloadCauseSortKey", &N::onReloadCauseSortKey),
      op("onCause(U32)", pick<void(U32)>(&N::onCause)),
      op("onCausekivImmediate", &N::onCausekivImmediate),
      op("onCause()", pick<void()>(&N::onCause)),
      op("onPsocCause(U32)", pick<void(U32)>(&N::onPsocCause)),
      op("onPsocCausekivImmediate", &N::onPsocCausekivImmediate),
      op("onPsocCause()", pick<void()>(&N::onPsocCause)),
      op("onPageFaultCause(U32)", pick<void(U32)>(&N::onPageFaultCause)),
      op("onPageFaultCausekivImmediate", &N::onPageFaultCausekivImmediate),
      op("onPageFaultCause()", pick<void()>(&N::onPageFaultCause)),
      op("onShutdownEnabled", &N::onShutdownEnabled),
      op("onPollingEnabled", &N::onPollingEnabled),
      op("onInMainPowerDomain", &N::onInMainPowerDomain),
  };
}

template <class N> std::vector<Op> railHandlers() {
  // This does not match the rail's setters one to one: the three onOverride handlers at the end
  // have no counterpart in the setter list of the VoltageRail test.
  return {
      op("onDescription", &N::onDescription),
      op("onExpectedVoltage", &N::onExpectedVoltage),
      op("onEnvSensorStatus", &N::onEnvSensorStatus),
      op("onEnvSensorConfig", &N::onEnvSensorConfig),
      op("onMaxMarginHighPercent", &N::onMaxMarginHighPercent),
      op("onMaxMarginLowPercent", &N::onMaxMarginLowPercent),
      op("onDefaultMarginPercent", &N::onDefaultMarginPercent),
      op("onSensorId", &N::onSensorId),
      op("onOverrideVoutUvLimit", &N::onOverrideVoutUvLimit),
      op("onOverrideVoutOvLimit", &N::onOverrideVoutOvLimit),
      op("onOverridePowerGoodOff", &N::onOverridePowerGoodOff),
  };
}

template <class N> std::vector<Op> directoryHandlers() {
  using Name = Kiv::Name;
  // Each of the three collections is keyed by name and has a keyed, an immediate and a keyless
  // handler, nine slots in all. The key is taken by value, and the signature given to pick() has
  // to say so.
  return {
      op("onPowerController(Name)", pick<void(Name)>(&N::onPowerController)),
      op("onPowerControllerkivImmediate", &N::onPowerControllerkivImmediate),
      op("onPowerController()", pick<void()>(&N::onPowerController)),
      op("onUcd9032PowerController(Name)", pick<void(Name)>(&N::onUcd9032PowerController)),
      op("onUcd9032PowerControllerkivImmediate", &N::onUcd9032PowerControllerkivImmediate),
      op("onUcd9032PowerController()", pick<void()>(&N::onUcd9032PowerController)),
      op("onPsocPowerController(Name)", pick<void(Name)>(&N::onPsocPowerController)),
      op("onPsocPowerControllerkivImmediate", &N::onPsocPowerControllerkivImmediate),
      op("onPsocPowerController()", pick<void()>(&N::onPsocPowerController)),
  };
}

TEST(SlotOrder, Controllers) {
  // The setters are expected behind all of the entity's operations. An operation added to the
  // entity level moves every setter along, which this check alone would not notice, since it
  // compares order and not absolute slots.
  expectSlotOrder(entityOps<Ucd9012ControllerBase>() + controllerSetters<Ucd9012ControllerBase>());
  // The const observer is used for the base, while the kinds below are checked through their plain
  // Notifiee.
  expectSlotOrder(entityObserverOps<Ucd9012ControllerBase::NotifieeConst>() +
                  controllerHandlers<Ucd9012ControllerBase::NotifieeConst>());
  // Each kind has the controller base's table and observer interface.
  auto const kind = [](auto* k) {
    using K = std::remove_pointer_t<decltype(k)>;
    // The argument is a null pointer that only carries the type. It is never dereferenced, as
    // pointers to members need no object.
    expectSlotOrder(entityOps<K>() + controllerSetters<K>());
    expectSlotOrder(entityObserverOps<typename K::Notifiee>() +
                    controllerHandlers<typename K::Notifiee>());
  };
// The included list expands this macro for the kinds it names, so a kind added there is checked
// here without further change. The second parameter is not used. The later tests repeat the
// definition word for word, which C++ accepts even while the name is still defined; a different
// body would not be accepted.
#define PELMORA_KIND(Kind, kInDirectory) kind(static_cast<Kind*>(nullptr));
#include <Inventory/Ucd9012ControllerKinds.def>
}

TEST(SlotOrder, VoltageRail) {
  // Only the setters up to sensorIdIs are listed, and they must follow the entity's operations.
  expectSlotOrder(entityOps<VoltageRail>() +
                  std::vector<Op>{
                      op("descriptionIs", &VoltageRail::descriptionIs),
                      op("expectedVoltageIs", &VoltageRail::expectedVoltageIs),
                      op("envSensorStatusIs", &VoltageRail::envSensorStatusIs),
                      op("envSensorConfigIs", &VoltageRail::envSensorConfigIs),
                      op("maxMarginHighPercentIs", &VoltageRail::maxMarginHighPercentIs),
                      op("maxMarginLowPercentIs", &VoltageRail::maxMarginLowPercentIs),
                      op("defaultMarginPercentIs", &VoltageRail::defaultMarginPercentIs),
                      op("sensorIdIs", &VoltageRail::sensorIdIs),
                  });
  expectSlotOrder(entityObserverOps<VoltageRail::NotifieeConst>() +
                  railHandlers<VoltageRail::NotifieeConst>());
}

TEST(SlotOrder, Directory) {
  // The directory has no setters of its own in this list, so only the entity's operations are
  // checked. Its collections show up in the observer's handlers instead.
  expectSlotOrder(entityOps<Ucd9012ControllerDir>());
  expectSlotOrder(entityObserverOps<Ucd9012ControllerDir::NotifieeConst>() +
                  directoryHandlers<Ucd9012ControllerDir::NotifieeConst>());
}

// ---- the state adapters and their observers

// A controller's adapter: the framework's operations, the sibling levels'
// change handlers, then its own in table order, each collection's by key.
template <class A> std::vector<Op> controllerAdapterOps() {
  // Compared with controllerHandlers(), the config and status handlers are missing and each
  // collection has one handler instead of three. With a single form of each name, no pick() is
  // needed, even for onRail or onCause.
  return streamAdapterOps<A>() +
         std::vector<Op>{
             op("onDescription", &A::onDescription),
             op("onModelName", &A::onModelName),
             op("onVendorType", &A::onVendorType),
             op("onHardwareRev", &A::onHardwareRev),
             op("onFirmwareRev", &A::onFirmwareRev),
             op("onSerialNum", &A::onSerialNum),
             op("onMfgName", &A::onMfgName),
             op("onMfgDate", &A::onMfgDate),
             op("onApi", &A::onApi),
             op("onRequirement", &A::onRequirement),
             op("onUNum", &A::onUNum),
             op("onUpstreamBus", &A::onUpstreamBus),
             op("onAddrSize", &A::onAddrSize),
             op("onWriteNoStopReadCurrent", &A::onWriteNoStopReadCurrent),
             op("onWriteDelay", &A::onWriteDelay),
             op("onReadDelay", &A::onReadDelay),
             op("onBug30005ExtraDelays", &A::onBug30005ExtraDelays),
             op("onBusTimeout", &A::onBusTimeout),
             op("onAutoStartPowerProgram", &A::onAutoStartPowerProgram),
             op("onResetGpioPin", &A::onResetGpioPin),
             op("onHasWatchdog", &A::onHasWatchdog),
             op("onIsMainController", &A::onIsMainController),
             op("onRail", &A::onRail),
             op("onExternalVoltageRail", &A::onExternalVoltageRail),
             op("onLocation", &A::onLocation),
             op("onKernelPanicEeprom", &A::onKernelPanicEeprom),
             op("onKernelPanicEepromWriteProtect", &A::onKernelPanicEepromWriteProtect),
             op("onReloadCauseSortKey", &A::onReloadCauseSortKey),
             op("onCause", &A::onCause),
             op("onPsocCause", &A::onPsocCause),
             op("onPageFaultCause", &A::onPageFaultCause),
             op("onShutdownEnabled", &A::onShutdownEnabled),
             op("onPollingEnabled", &A::onPollingEnabled),
             op("onInMainPowerDomain", &A::onInMainPowerDomain),
         };
}

TEST(SlotOrder, StateAdapters) {
  using Rail = VoltageRail::KivNboAttrLogSa;
  // The adapter handles fewer changes than the rail's observer interface announces: the two
  // envSensor attributes are not in its list.
  expectSlotOrder(streamAdapterOps<Rail>() +
                  std::vector<Op>{
                      op("onDescription", &Rail::onDescription),
                      op("onExpectedVoltage", &Rail::onExpectedVoltage),
                      op("onMaxMarginHighPercent", &Rail::onMaxMarginHighPercent),
                      op("onMaxMarginLowPercent", &Rail::onMaxMarginLowPercent),
                      op("onDefaultMarginPercent", &Rail::onDefaultMarginPercent),
                      op("onSensorId", &Rail::onSensorId),
                      op("onOverrideVoutUvLimit", &Rail::onOverrideVoutUvLimit),
                      op("onOverrideVoutOvLimit", &Rail::onOverrideVoutOvLimit),
                      op("onOverridePowerGoodOff", &Rail::onOverridePowerGoodOff),
                  });
  // The adapter's nested observer carries the complete set of rail handlers, the envSensor ones
  // included. The class is named twice because both the frame and the handlers must be read from
  // the same table.
  expectSlotOrder(
      forwardingOps<Rail::KivNboAttrLogSaAdapter_>(railHandlers<Rail::KivNboAttrLogSaAdapter_>()));

  using Base = Ucd9012ControllerBase::KivNboAttrLogSa;
  expectSlotOrder(controllerAdapterOps<Base>());
  // The adapter and its nested observer are separate classes with separate tables, so each gets
  // its own check.
  expectSlotOrder(forwardingOps<Base::KivNboAttrLogSaAdapter_>(
      controllerHandlers<Base::KivNboAttrLogSaAdapter_>()));
  // Each kind brings its own adapter and nested observer, found through the kind's type. Both are
  // held to the lists that the controller base has just passed.
  auto const kind = [](auto* k) {
    using A = typename std::remove_pointer_t<decltype(k)>::KivNboAttrLogSa;
    expectSlotOrder(controllerAdapterOps<A>());
    expectSlotOrder(forwardingOps<typename A::KivNboAttrLogSaAdapter_>(
        controllerHandlers<typename A::KivNboAttrLogSaAdapter_>()));
  };
#define PELMORA_KIND(Kind, kInDirectory) kind(static_cast<Kind*>(nullptr));
#include <Inventory/Ucd9012ControllerKinds.def>

  using Dir = Ucd9012ControllerDir::KivNboAttrLogSa;
  // There is one handler for each collection here, against the nine of the directory's observer,
  // which is checked next.
  expectSlotOrder(streamAdapterOps<Dir>() +
                  std::vector<Op>{
                      op("onPowerController", &Dir::onPowerController),
                      op("onUcd9032PowerController", &Dir::onUcd9032PowerController),
                      op("onPsocPowerController", &Dir::onPsocPowerController),
                  });
  expectSlotOrder(forwardingOps<Dir::KivNboAttrLogSaAdapter_>(
      directoryHandlers<Dir::KivNboAttrLogSaAdapter_>()));
}

// ---- the generic interfaces and their observers

TEST(SlotOrder, EntityGenericInterfaces) {
  using Base = Ucd9012ControllerBase::GenericIf_;
  // A controller has collections, so its interface is expected to have the iterator operations
  // between the framework's part and clone().
  expectSlotOrder(genericIfOps<Base>() + genericIfIteratorOps<Base>());
  // This nested observer meets the same lists as the adapter's one, as both forward the
  // controller's full observer interface.
  expectSlotOrder(
      forwardingOps<Base::GenericIf_Adapter_>(controllerHandlers<Base::GenericIf_Adapter_>()));
  auto const kind = [](auto* k) {
    using G = typename std::remove_pointer_t<decltype(k)>::GenericIf_;
    // The kinds are held to the base's order here too, so code that knows only the base's
    // interface finds each operation in the expected place for any kind.
    expectSlotOrder(genericIfOps<G>() + genericIfIteratorOps<G>());
    expectSlotOrder(forwardingOps<typename G::GenericIf_Adapter_>(
        controllerHandlers<typename G::GenericIf_Adapter_>()));
  };
#define PELMORA_KIND(Kind, kInDirectory) kind(static_cast<Kind*>(nullptr));
#include <Inventory/Ucd9012ControllerKinds.def>

  using Dir = Ucd9012ControllerDir::GenericIf_;
  // The directory is iterated over like a controller, so it takes the same two lists.
  expectSlotOrder(genericIfOps<Dir>() + genericIfIteratorOps<Dir>());
  expectSlotOrder(
      forwardingOps<Dir::GenericIf_Adapter_>(directoryHandlers<Dir::GenericIf_Adapter_>()));

  using Rail = VoltageRail::GenericIf_;
  // No iterators are listed for the rail, so clone() is expected straight after the framework's
  // operations.
  expectSlotOrder(genericIfOps<Rail>() + std::vector<Op>{op("clone", &Rail::clone)});
  expectSlotOrder(
      forwardingOps<Rail::GenericIf_Adapter_>(railHandlers<Rail::GenericIf_Adapter_>()));
}

// A value's or enum value's interface adds valIs() after the framework's
// operations.
TEST(SlotOrder, ValueGenericInterfaces) {
  // As with the kinds, a null pointer hands over the type alone. There is no nested observer to
  // check here, and valIs must lie behind clone.
  auto const value = [](auto* g) {
    using G = std::remove_pointer_t<decltype(g)>;
    expectSlotOrder(genericIfOps<G>() + std::vector<Op>{
                                            op("clone", &G::clone),
                                            op("valIs", &G::valIs),
                                        });
  };
  value(static_cast<Cause::GenericIf_*>(nullptr));
  value(static_cast<PsocCause::GenericIf_*>(nullptr));
  value(static_cast<PageFaultCause::GenericIf_*>(nullptr));
  value(static_cast<ExternalVoltageRail::GenericIf_*>(nullptr));
  // The last two interfaces are classes of the namespace and not nested in the type they serve, so
  // they are named directly. They are held to the same order as the nested ones.
  value(static_cast<CauseType_GenericIf_*>(nullptr));
  value(static_cast<ReloadCauses_GenericIf_*>(nullptr));
}

} // namespace
