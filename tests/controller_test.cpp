// The controller base and its kinds, observed the way a client would.
#include <Inventory/Ucd9012Controller.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Kiv::U32;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Log = std::vector<std::string>;

// Records every scalar handler of the controller's chain that a test drives.
template <class Base> class Recorder : public Base {
public:
  // Keeps a reference to the log, so the test must declare its Log before the observer. The tag
  // goes in front of every entry and tells apart recorders that share one log.
  explicit Recorder(Log& log, std::string tag = "") : log_(log), tag_(std::move(tag)) {}
  void onHasWatchdog() override { hear("hasWatchdog"); }
  void onIsMainController() override { hear("isMainController"); }
  void onLocation() override { hear("location"); }
  void onKernelPanicEeprom() override { hear("kernelPanicEeprom"); }
  void onKernelPanicEepromWriteProtect() override { hear("kernelPanicEepromWriteProtect"); }
  void onReloadCauseSortKey() override { hear("reloadCauseSortKey"); }
  void onShutdownEnabled() override { hear("shutdownEnabled"); }
  void onPollingEnabled() override { hear("pollingEnabled"); }
  void onInMainPowerDomain() override { hear("inMainPowerDomain"); }
  void onDescription() override { hear("description"); }
  // The id is written in decimal, so a failed handler for attribute 654 appears as "exception 654"
  // after the tag.
  void onNotificationException(Kiv::AttributeId id) override {
    hear("exception " + std::to_string(id));
  }

  std::function<void()> onPolling; // runs inside onPollingEnabled

private:
  // Logs first and runs the hook second, so the entry is there even when the hook throws or
  // releases an observer. The test on onPolling matters because calling an empty std::function
  // throws std::bad_function_call.
  void hear(std::string const& what) {
    log_.push_back(tag_ + what);
    if (what == "pollingEnabled" && onPolling) onPolling();
  }
  Log& log_;
  std::string tag_;
};

// Observes only the power-controller level of the chain.
class PowerControllerObserver : public PowerController::Notifiee {
public:
  explicit PowerControllerObserver(Log& log) : log_(log) {}
  void onAutoStartPowerProgram() override { log_.push_back("autoStartPowerProgram"); }
  Log& log_;
};

// Logs each component-level change by its attribute's name.
class ComponentRecorder : public ComponentBase::Notifiee {
public:
  explicit ComponentRecorder(Log& log) : log_(log) {}
#define PELMORA_LEVEL_ATTR(Name, name, id, Type)                                                   \
  void on##Name() override { log_.push_back(#name); }
#include <Inventory/ComponentBase.def>

private:
  Log& log_;
};

// Turns registration on, attaches the observer to the entity and hands the same pointer back. The
// caller has to keep the result: being registered adds no count, so a dropped pointer takes the
// observer with it.
template <class T> Kiv::Ptr<T> watch(Kiv::Ptr<T> observer, Kiv::Ptr<Kiv::PtrInterface const> on) {
  observer->isRegisteredNotifieeIs(true);
  observer->notifierIs(on);
  return observer;
}

Kiv::Ptr<Ucd9012Controller> newController() {
  return Kiv::make<Ucd9012Controller>(Kiv::Name("c1"), Hardware::SmbusDeviceId(0x34));
}

// The "same" changes in kSetters rely on these initial values, so a changed default must be
// changed there too.
TEST(ControllerTest, NewControllerHasInitialValuesAndToldNobody) {
  auto c = newController();
  EXPECT_TRUE(c->shutdownEnabled());
  EXPECT_TRUE(c->pollingEnabled());
  EXPECT_FALSE(c->hasWatchdog());
  EXPECT_FALSE(c->isMainController());
  EXPECT_FALSE(c->inMainPowerDomain());
  EXPECT_EQ(c->reloadCauseSortKey(), 0u);
  EXPECT_TRUE(c->location().empty());
  EXPECT_EQ(c->kernelPanicEeprom(), nullptr);
  EXPECT_EQ(c->kernelPanicEepromWriteProtect(), nullptr);
  EXPECT_EQ(c->name(), Kiv::Name("c1"));
  EXPECT_EQ(c->deviceId(), Hardware::SmbusDeviceId(0x34));
  EXPECT_EQ(c->version(), 0u);
}

TEST(ControllerTest, AccessorsRaiseTheAccessCounterAndSettersDoNot) {
  auto c = newController();
  // Measured as a difference, so the count left by construction does not matter. Reading
  // accessCount() is not itself counted: four reads give before + 4, and the second check still
  // finds that number.
  U32 before = c->accessCount();
  c->pollingEnabled();
  c->location();
  c->kernelPanicEeprom();
  c->deviceId();
  EXPECT_EQ(c->accessCount(), before + 4);
  c->pollingEnabledIs(false);
  c->locationIs("rack 3");
  EXPECT_EQ(c->accessCount(), before + 4);
}

// One row per scalar setter: a change, and the handler it must reach.
struct SetterCase {
  // Must equal the text that Recorder logs for the handler, since the rows are compared with an
  // untagged recorder's log.
  char const* handler;
  std::function<void(Ucd9012ControllerBase&)> change;
  // Sets the value a new controller already has, so it must leave the version at 0 and the logs
  // empty.
  std::function<void(Ucd9012ControllerBase&)> same;
};

// The eeprom and the write-protect pin are made once, when the table is initialised, and live in
// the captures. Applying a change twice therefore passes the same entity, which is what makes the
// second call no change. A new scalar setter needs a row here and a handler in Recorder.
std::vector<SetterCase> const kSetters = {
    {"hasWatchdog", [](auto& c) { c.hasWatchdogIs(true); },
     [](auto& c) { c.hasWatchdogIs(false); }},
    {"isMainController", [](auto& c) { c.isMainControllerIs(true); },
     [](auto& c) { c.isMainControllerIs(false); }},
    {"location", [](auto& c) { c.locationIs("slot 1"); }, [](auto& c) { c.locationIs(""); }},
    {"kernelPanicEeprom",
     [e = Kiv::make<I2cDevice>(Kiv::Name("eeprom"))](auto& c) { c.kernelPanicEepromIs(e); },
     [](auto& c) { c.kernelPanicEepromIs(nullptr); }},
    {"kernelPanicEepromWriteProtect",
     [g = Kiv::make<Gpo>(Kiv::Name("wp"))](auto& c) { c.kernelPanicEepromWriteProtectIs(g); },
     [](auto& c) { c.kernelPanicEepromWriteProtectIs(nullptr); }},
    {"reloadCauseSortKey", [](auto& c) { c.reloadCauseSortKeyIs(7); },
     [](auto& c) { c.reloadCauseSortKeyIs(0); }},
    {"shutdownEnabled", [](auto& c) { c.shutdownEnabledIs(false); },
     [](auto& c) { c.shutdownEnabledIs(true); }},
    {"pollingEnabled", [](auto& c) { c.pollingEnabledIs(false); },
     [](auto& c) { c.pollingEnabledIs(true); }},
    {"inMainPowerDomain", [](auto& c) { c.inMainPowerDomainIs(true); },
     [](auto& c) { c.inMainPowerDomainIs(false); }},
};

TEST(ControllerTest, EverySetterIsANoOpOnItsCurrentValueAndNotifiesOnceOnAChange) {
  for (auto const& row : kSetters) {
    SCOPED_TRACE(row.handler);
    // A fresh controller and fresh logs for every row, so the expected versions 0 and 1 do not
    // depend on the rows before.
    auto c = newController();
    Log a, b;
    auto first = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(a), c);
    // Observes through the common base's Notifiee while the first uses the concrete kind's, so one
    // change has to reach both levels.
    auto second = watch(Kiv::make<Recorder<Ucd9012ControllerBase::Notifiee>>(b), c);

    row.same(*c);
    EXPECT_EQ(c->version(), 0u);
    EXPECT_THAT(a, IsEmpty());

    row.change(*c);
    EXPECT_EQ(c->version(), 1u);
    EXPECT_THAT(a, ElementsAre(row.handler));
    EXPECT_THAT(b, ElementsAre(row.handler));

    row.change(*c); // the same change again is no change
    EXPECT_EQ(c->version(), 1u);
    EXPECT_EQ(a.size(), 1u);
  }
}

TEST(ControllerTest, AChangeNobodyObservesStillRaisesTheVersion) {
  auto c = Kiv::make<PsocPmbusController>(Kiv::Name("pm"), Hardware::SmbusDeviceId(1));
  c->pollingEnabledIs(false);
  c->hasWatchdogIs(true);
  // Both calls differ from the initial values, true to false and false to true, so the version
  // goes from 0 to 2 with no observer attached.
  EXPECT_EQ(c->version(), 2u);
  EXPECT_FALSE(c->pollingEnabled());
}

TEST(ControllerTest, LocationComparesByText) {
  auto c = newController();
  c->locationIs(std::string("bay"));
  // Taken after the first change, so the check judges the second call alone.
  U32 v = c->version();
  c->locationIs(Kiv::String8(std::string("b") + "ay")); // another string, same text
  EXPECT_EQ(c->version(), v);
  EXPECT_EQ(c->location(), Kiv::String8("bay"));
}

TEST(ControllerTest, ReferenceSettersKeepAndReleaseTheirCounts) {
  auto c = newController();
  auto eeprom = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  c->kernelPanicEepromIs(eeprom);
  // One count is the local pointer's and one the controller's. Setting the same entity again must
  // not add a third, and clearing it leaves the local one.
  EXPECT_EQ(eeprom->references(), 2u);
  c->kernelPanicEepromIs(eeprom); // the same entity: nothing
  EXPECT_EQ(eeprom->references(), 2u);
  EXPECT_EQ(c->version(), 1u);
  c->kernelPanicEepromIs(nullptr);
  EXPECT_EQ(eeprom->references(), 1u);
  EXPECT_EQ(c->version(), 2u);

  auto wp = Kiv::make<Gpo>(Kiv::Name("wp"));
  c->kernelPanicEepromWriteProtectIs(wp);
  EXPECT_EQ(wp->references(), 2u);
  // release() gives up the pointer without dropping its count, and deleteRef() then drops it. That
  // was the last count, so the controller is destroyed and wp falls from 2 to 1.
  c.release()->deleteRef(); // the controller goes and releases what it held
  EXPECT_EQ(wp->references(), 1u);
}

// The component's identification texts start empty: setting one empty
// changes nothing, reading counts the access, each is the controller's own
// and apart from the others, and one set back to empty reads empty.
TEST(ControllerTest, ComponentTextsStartEmptyAndAreEachTheirOwn) {
  auto const texts = [](auto const& each) {
    ComponentBase::Attrs::forEach([&](auto line) {
      if constexpr (decltype(line)::kind == Kiv::AttrKind::text) each(line);
    });
  };
  texts([&](auto line) {
    using L = decltype(line);
    SCOPED_TRACE(L::kName);
    auto c = newController();
    auto other = newController();
    Log log;
    auto r = watch(Kiv::make<ComponentRecorder>(log), c);
    U32 const accesses = c->accessCount();
    EXPECT_TRUE(L::get(*c).empty());
    EXPECT_EQ(c->accessCount(), accesses + 1);
    L::set(*c, "");
    EXPECT_EQ(c->version(), 0u);
    EXPECT_THAT(log, IsEmpty());

    L::set(*c, "x");
    L::set(*c, Kiv::String8(std::string("x")));
    EXPECT_EQ(L::get(*c), Kiv::String8("x"));
    EXPECT_TRUE(L::get(*other).empty());
    texts([&](auto otherLine) {
      if (decltype(otherLine)::id != L::id) {
        EXPECT_TRUE(decltype(otherLine)::get(*c).empty()) << decltype(otherLine)::kName;
      }
    });
    L::set(*c, "");
    EXPECT_TRUE(L::get(*c).empty());
    EXPECT_EQ(c->version(), 2u);
    EXPECT_THAT(log, ElementsAre(std::string(L::kName), std::string(L::kName)));
    EXPECT_EQ(other->version(), 0u);
  });
}

// A controller's references and its value tables keep each other's
// contents as either is set, changed and cleared.
TEST(ControllerTest, TheReferencesAndTheValueTablesKeepEachOther) {
  auto c = newController();
  auto eeprom = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  auto wp = Kiv::make<Gpo>(Kiv::Name("wp"));
  c->kernelPanicEepromIs(eeprom);
  EXPECT_EQ(c->causeMap().size(), 0u);
  EXPECT_EQ(c->cause(1), Cause());
  c->causeIs(1, Cause(watchdog, gpio, 7));
  c->kernelPanicEepromWriteProtectIs(wp);
  EXPECT_EQ(c->kernelPanicEeprom(), eeprom);
  EXPECT_EQ(c->cause(1), Cause(watchdog, gpio, 7));
  c->causeDel(1);
  c->kernelPanicEepromIs(nullptr);
  EXPECT_EQ(c->kernelPanicEepromWriteProtect(), wp);
  EXPECT_EQ(c->causeMap().size(), 0u);
  EXPECT_EQ(eeprom->references(), 1u);

  auto other = newController();
  other->externalVoltageRailIs(3, ExternalVoltageRail(1, 2));
  EXPECT_EQ(other->kernelPanicEeprom(), nullptr);
  EXPECT_EQ(other->kernelPanicEepromWriteProtect(), nullptr);
  other->kernelPanicEepromWriteProtectIs(wp);
  EXPECT_EQ(other->externalVoltageRail(3), ExternalVoltageRail(1, 2));
  EXPECT_EQ(c->externalVoltageRailMap().size(), 0u);
  EXPECT_EQ(wp->references(), 3u);
}

TEST(ControllerTest, ObserversOfABaseLevelAloneArePassedOver) {
  auto c = newController();
  Log base, kind;
  auto pc = watch(Kiv::make<PowerControllerObserver>(base), c);
  auto k = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(kind), c);
  // This attribute belongs to a level below PowerController, so an observer of PowerController
  // alone has no handler for it and must be skipped without error.
  c->pollingEnabledIs(false);
  c->autoStartPowerProgramIs(true); // an inherited attribute reaches both
  EXPECT_THAT(base, ElementsAre("autoStartPowerProgram"));
  // Recorder does not override onAutoStartPowerProgram, so the second change adds no entry here.
  EXPECT_THAT(kind, ElementsAre("pollingEnabled"));
}

TEST(ControllerTest, EachKindsObserverHearsTheBaseChanges) {
  Log log;
  auto psoc = Kiv::make<PsocPowerController>(Kiv::Name("p"), Hardware::SmbusDeviceId(2));
  auto k = watch(Kiv::make<Recorder<PsocPowerController::Notifiee>>(log, "psoc "), psoc);
  auto b = watch(Kiv::make<Recorder<Ucd9012ControllerBase::Notifiee>>(log, "base "), psoc);
  psoc->pollingEnabledIs(false);
  psoc->descriptionIs("a psoc");
  // The shared log shows the order: observers hear in the order they were attached, and one change
  // has reached both before the next setter runs.
  EXPECT_THAT(log, ElementsAre("psoc pollingEnabled", "base pollingEnabled", "psoc description",
                               "base description"));
  EXPECT_EQ(psoc->attributeString(653), Kiv::String8("shutdownEnabled"));
}

TEST(ControllerTest, AThrowingHandlerIsToldAndTheOthersStillHear) {
  auto c = newController();
  Log log;
  auto thrower = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log, "1 "), c);
  auto next = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log, "2 "), c);
  thrower->onPolling = [] { throw std::runtime_error("handler failed"); };
  EXPECT_NO_THROW(c->pollingEnabledIs(false));
  // 654 is the id of pollingEnabled. The exception is reported to the observer that threw, before
  // the next observer is called.
  EXPECT_THAT(log, ElementsAre("1 pollingEnabled", "1 exception 654", "2 pollingEnabled"));
}

// Throws from onNotificationException itself.
class Escalator : public Ucd9012Controller::Notifiee {
public:
  // The two handlers throw different types, so the test can tell that the second exception, not
  // this one, leaves the setter.
  void onPollingEnabled() override { throw Kiv::RangeException("first"); }
  void onNotificationException(Kiv::AttributeId) override { throw Kiv::InternalException("out"); }
};

TEST(ControllerTest, AnExceptionFromOnNotificationExceptionLeavesTheSetterAndTheChangeStands) {
  auto c = newController();
  Log log;
  auto bad = watch(Kiv::make<Escalator>(), c);
  auto later = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log), c);
  // The value is stored and the version raised before observers are told, so both stand after the
  // throw. The pass ends there, and the later observer hears nothing.
  EXPECT_THROW(c->pollingEnabledIs(false), Kiv::InternalException);
  EXPECT_FALSE(c->pollingEnabled());
  EXPECT_EQ(c->version(), 1u);
  EXPECT_THAT(log, IsEmpty());
  EXPECT_EQ(later->references(), 1u); // the snapshot let go of it
}

TEST(ControllerTest, AnObserverReleasedByAnEarlierHandlerIsNotCalled) {
  auto c = newController();
  Log log;
  auto first = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log, "1 "), c);
  auto second = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log, "2 "), c);
  auto third = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log, "3 "), c);
  // The local variable is the sole owner of the second observer, so clearing it destroys that
  // observer in the middle of the pass.
  first->onPolling = [&] { second = nullptr; };
  c->pollingEnabledIs(false);
  EXPECT_THAT(log, ElementsAre("1 pollingEnabled", "3 pollingEnabled"));
  // The destroyed observer has also left the controller's list: three were attached and two
  // remain.
  EXPECT_EQ(c->notifiees().count(), 2u);
}

TEST(ControllerTest, AnObserverUnlinkedButStillHeldIsCalled) {
  auto c = newController();
  Log log;
  auto first = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log, "1 "), c);
  auto second = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log, "2 "), c);
  // Unregistering takes effect from the next pass, because the running one works from the
  // observers it found at its start.
  first->onPolling = [&] { second->isRegisteredNotifieeIs(false); };
  c->pollingEnabledIs(false);
  EXPECT_THAT(log, ElementsAre("1 pollingEnabled", "2 pollingEnabled"));
  c->pollingEnabledIs(true);
  // The second change reaches the first observer alone: two entries from the first pass and one
  // more make three.
  EXPECT_EQ(log.size(), 3u);
}

TEST(ControllerTest, AnObserverRegisteredDuringAPassIsNotCalledInIt) {
  auto c = newController();
  Log log;
  Kiv::Ptr<Recorder<Ucd9012Controller::Notifiee>> late;
  auto first = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log, "1 "), c);
  first->onPolling = [&] {
    // The hook runs on every polling change, so without the guard the second pass would replace
    // the late observer with a new one.
    if (!late) late = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log, "late "), c);
  };
  c->pollingEnabledIs(false);
  EXPECT_THAT(log, ElementsAre("1 pollingEnabled"));
  c->pollingEnabledIs(true);
  EXPECT_THAT(log, ElementsAre("1 pollingEnabled", "1 pollingEnabled", "late pollingEnabled"));
}

TEST(ControllerTest, AHandlerReadsTheNewValueAndMayChangeTheEntityAgain) {
  auto c = newController();
  Log log;
  auto obs = watch(Kiv::make<Recorder<Ucd9012Controller::Notifiee>>(log), c);
  // Captures the controller by reference, not as a counted pointer. The nested change cannot
  // re-enter this hook, since hear() runs it for "pollingEnabled" alone.
  obs->onPolling = [&] {
    log.push_back(c->pollingEnabled() ? "reads true" : "reads false");
    c->hasWatchdogIs(true); // a nested pass
  };
  c->pollingEnabledIs(false);
  // The nested pass finishes inside the outer handler. With one change for each attribute, the
  // version ends at 2.
  EXPECT_THAT(log, ElementsAre("pollingEnabled", "reads false", "hasWatchdog"));
  EXPECT_EQ(c->version(), 2u);
}

TEST(ControllerTest, AttributeStringNamesOwnAttributesAndDefersToTheBase) {
  auto c = newController();
  struct Row {
    Kiv::AttributeId id;
    char const* name;
  };
  // The ids from 642 to 655 are the controller's own; 517, 386 and 258 are answered by levels it
  // inherits from.
  for (Row row : {Row{642, "hasWatchdog"}, Row{644, "rail"}, Row{647, "kernelPanicEeprom"},
                  Row{648, "kernelPanicEepromWriteProtect"}, Row{649, "reloadCauseSortKey"},
                  Row{652, "pageFaultCause"}, Row{655, "inMainPowerDomain"},
                  Row{517, "resetGpioPin"}, Row{386, "deviceId"}, Row{258, "description"}}) {
    EXPECT_EQ(c->attributeString(row.id), Kiv::String8(row.name)) << row.id;
  }
  // Serves as the reference for ids just outside the tested range, 641 and 656: whatever the base
  // answers, the controller must answer the same, so no text is spelled out here.
  PowerController pc(Kiv::Name("p"), Hardware::SmbusDeviceId(0));
  EXPECT_EQ(c->attributeString(641), pc.attributeString(641));
  EXPECT_EQ(c->attributeString(656), pc.attributeString(656));
}

TEST(ControllerTest, ZeroReferencesTellsObserversWhichMayLetGo) {
  // A weak observer holds no count, so the controller's last release reaches
  // it; it stops listening, and the controller is freed.
  class Weak : public Ucd9012Controller::Notifiee {
  public:
    explicit Weak(int& told) : told_(told) {}
    void onZeroReferences() override {
      ++told_;
      // Detaches from inside the handler, while the controller is still there to be detached from.
      notifierIs(nullptr);
    }
    int& told_;
  };
  int told = 0;
  auto c = newController();
  auto w = Kiv::make<Weak>(told);
  w->isRegisteredNotifieeIs(true);
  w->notifierIs(c);
  w->isWeakReferenceIs(true);
  // The count of 1 is the local pointer's, which shows that the attached weak observer adds none.
  // Clearing c below is therefore the last release.
  EXPECT_EQ(c->references(), 1u);
  c = nullptr;
  EXPECT_EQ(told, 1);
  // The observer outlives the controller, so its notifier must read as null and not as a pointer
  // to the freed entity.
  EXPECT_EQ(w->notifier(), nullptr);
}

} // namespace
