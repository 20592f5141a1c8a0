// Voltage rails and the controller's rail collection.
#include <Inventory/Ucd9012Controller.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Kiv::U32;
using Kiv::U8;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Log = std::vector<std::string>;
// Negated, this is what a limit reads as before one is set. It equals itself, so storing it again
// can be seen as no change, which a NaN default would not allow.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Logs the controller's rail notifications.
class ControllerRecorder : public Ucd9012Controller::Notifiee {
public:
  // Only a reference is kept, so the log must outlive the recorder. The tests declare the log
  // first and so destroy it last.
  explicit ControllerRecorder(Log& log) : log_(log) {}
  void onRail(U8 id) override {
    log_.push_back("rail " + std::to_string(id));
    // The entry is already written here, so rails that `inside` creates or removes are logged
    // after the one that caused them. An empty function is skipped because calling it would throw
    // std::bad_function_call.
    if (inside) inside(id);
    if (throws) throw std::runtime_error("rail");
  }
  void onNotificationException(Kiv::AttributeId id) override {
    log_.push_back("exception " + std::to_string(id));
  }
  std::function<void(U8)> inside; // runs inside onRail
  bool throws = false;

private:
  Log& log_;
};

// Logs a rail's limit notifications.
class RailRecorder : public VoltageRail::Notifiee {
public:
  explicit RailRecorder(Log& log) : log_(log) {}
  void onOverrideVoutUvLimit() override { hear("overrideVoutUvLimit"); }
  void onOverrideVoutOvLimit() override { hear("overrideVoutOvLimit"); }
  void onOverridePowerGoodOff() override { hear("overridePowerGoodOff"); }
  void onNotificationException(Kiv::AttributeId id) override {
    log_.push_back("exception " + std::to_string(id));
  }
  bool throws = false;

private:
  // Logs before it throws, so a throwing handler still leaves its own entry, followed by the
  // exception report: "overridePowerGoodOff", then "exception 389".
  void hear(char const* what) {
    log_.push_back(what);
    if (throws) throw std::runtime_error(what);
  }
  Log& log_;
};

// Observes a rail only as a voltage sensor.
class SensorRecorder : public Sensor::VoltageSensor::Notifiee {
public:
  explicit SensorRecorder(Log& log) : log_(log) {}
  // The sensor level has no handler for the rail's limits, so a limit change must leave this
  // recorder's log empty.
  void onDescription() override { log_.push_back("description"); }
  void onEnvSensorStatus() override { log_.push_back("envSensorStatus"); }
  void onEnvSensorConfig() override { log_.push_back("envSensorConfig"); }

private:
  Log& log_;
};

// T is deduced from the observer alone, which lets `on` convert from a controller or a rail to
// their common base. The observer is returned so that a test can hold it while making changes.
template <class T> Kiv::Ptr<T> watch(Kiv::Ptr<T> observer, Kiv::Ptr<Kiv::PtrInterface const> on) {
  observer->isRegisteredNotifieeIs(true);
  observer->notifierIs(on);
  return observer;
}

// A controller with one observer of its rail collection.
class RailTest : public ::testing::Test {
protected:
  // Members are initialised in declaration order and `observer` is built from both `log` and
  // `controller`, so it has to stay after them.
  Kiv::Ptr<Ucd9012Controller> controller =
      Kiv::make<Ucd9012Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(0x20));
  Log log;
  Kiv::Ptr<ControllerRecorder> observer = watch(Kiv::make<ControllerRecorder>(log), controller);
};

TEST_F(RailTest, ARailIsNamedByItsIdAndStartsWithoutLimits) {
  // 0 and 255 are the two ends of the U8 range.
  for (U8 id : {U8{0}, U8{7}, U8{255}}) {
    auto rail = controller->railIs(id);
    // std::to_string takes the id as an integer, so id 7 is expected to give the name "7", not the
    // character with code 7.
    EXPECT_EQ(rail->name(), Kiv::Name(std::string_view(std::to_string(id))));
    EXPECT_EQ(rail->id(), id);
    EXPECT_EQ(rail->overrideVoutUvLimit().value(), -kInf);
    EXPECT_EQ(rail->overrideVoutOvLimit().value(), -kInf);
    EXPECT_EQ(rail->overridePowerGoodOff().value(), -kInf);
    EXPECT_EQ(rail->parent(), controller.ptr());
    EXPECT_EQ(rail->parentAttrId(), Ucd9012ControllerBase::railId);
  }
}

TEST_F(RailTest, CreatingTellsObserversOnceAndFindingAgainTellsNobody) {
  bool foundInside = false;
  // Looks the rail up from within the notification: it must already be in the collection when
  // observers hear of it.
  observer->inside = [&](U8 id) { foundInside = controller->rail(id) != nullptr; };
  Log other;
  auto second = watch(Kiv::make<ControllerRecorder>(other), controller);

  auto rail = controller->railIs(7);
  EXPECT_EQ(controller->version(), 1u);
  EXPECT_THAT(log, ElementsAre("rail 7"));
  EXPECT_THAT(other, ElementsAre("rail 7"));
  EXPECT_TRUE(foundInside);

  rail->overrideVoutUvLimitIs(Units::Volts(1.2));
  log.clear();
  EXPECT_EQ(controller->railIs(7), rail);
  // One for creating the rail and one for the second railIs, which counts as a version step
  // although it found the rail and told nobody. The limit set in between adds nothing here.
  EXPECT_EQ(controller->version(), 2u);
  EXPECT_THAT(log, IsEmpty());
  EXPECT_EQ(rail->overrideVoutUvLimit().value(), 1.2) << "the rail is not touched";
}

TEST_F(RailTest, RemovingTakesTheRailOutBeforeTellingAndAnAbsentIdIsNothing) {
  EXPECT_EQ(controller->railDel(9), nullptr);
  EXPECT_EQ(controller->version(), 0u);
  EXPECT_THAT(log, IsEmpty());

  auto rail = controller->railIs(7);
  rail->overrideVoutOvLimitIs(Units::Volts(3.3));
  log.clear();
  bool goneInside = false;
  // Starts non-null, so the null expected below can only have been read by the handler.
  Kiv::Entity* parentInside = controller.ptr();
  // Samples the state in the middle of railDel: the rail must be out of the collection and
  // detached from its parent before observers are told.
  observer->inside = [&](U8 id) {
    goneInside = controller->rail(id) == nullptr;
    parentInside = rail->parent();
  };
  EXPECT_EQ(controller->railDel(7), rail);
  EXPECT_EQ(controller->version(), 2u);
  EXPECT_THAT(log, ElementsAre("rail 7"));
  EXPECT_TRUE(goneInside);
  EXPECT_EQ(parentInside, nullptr);
  EXPECT_EQ(rail->parent(), nullptr);
  // Removal clears the parent but leaves the attribute id as it was.
  EXPECT_EQ(rail->parentAttrId(), Ucd9012ControllerBase::railId);

  auto fresh = controller->railIs(7);
  // `rail` still holds the removed object, so its address cannot be reused and the comparison does
  // show a new one.
  EXPECT_NE(fresh, rail);
  EXPECT_EQ(fresh->overrideVoutOvLimit().value(), -kInf);
}

TEST_F(RailTest, OnlyTheAccessorCountsAnAccessAndOnlyOnTheController) {
  auto rail = controller->railIs(1);
  // Finding, removing an absent id and notifying by hand all leave the access count at zero.
  controller->railIs(1);
  controller->railDel(2);
  controller->railNotify(1);
  EXPECT_EQ(controller->accessCount(), 0u);
  U32 railAccesses = rail->accessCount();
  controller->rail(1);
  controller->rail(2);
  // Both lookups count, including the one for id 2, which does not exist.
  EXPECT_EQ(controller->accessCount(), 2u);
  EXPECT_EQ(rail->accessCount(), railAccesses);
  controller->railDelAll();
  EXPECT_EQ(controller->accessCount(), 2u);
  EXPECT_EQ(rail->accessCount(), railAccesses);
}

// One row per limit: its setter, reader, handler and id.
struct Limit {
  // Must match the text RailRecorder logs for this limit, since the tests compare the two.
  char const* handler;
  Kiv::AttributeId id;
  void (VoltageRail::*set)(Units::Volts const&);
  Units::Volts (VoltageRail::*get)() const;
};
Limit const kLimits[] = {
    {"overrideVoutUvLimit", 387, &VoltageRail::overrideVoutUvLimitIs,
     &VoltageRail::overrideVoutUvLimit},
    {"overrideVoutOvLimit", 388, &VoltageRail::overrideVoutOvLimitIs,
     &VoltageRail::overrideVoutOvLimit},
    {"overridePowerGoodOff", 389, &VoltageRail::overridePowerGoodOffIs,
     &VoltageRail::overridePowerGoodOff},
};

TEST_F(RailTest, LimitsCompareAsDoublesAndNotifyOnlyRailObservers) {
  double const nan = std::nan("");
  // Each step stores a value; `changes` says whether that is a change.
  struct Step {
    double value;
    bool changes;
  };
  // Starting from the default, -inf equals what is stored, 1.2 differs, 1.2 repeats, 0.0 differs
  // and -0.0 compares equal to 0.0. A NaN differs from everything, itself included, so both NaN
  // steps are changes. The last step restores the default, five changes in all.
  Step const steps[] = {{-kInf, false}, {1.2, true}, {1.2, false}, {0.0, true},
                        {-0.0, false},  {nan, true}, {nan, true},  {-kInf, true}};
  for (Limit const& limit : kLimits) {
    SCOPED_TRACE(limit.handler);
    auto rail = controller->railIs(1);
    // Taken after railIs, which moves the controller's version itself.
    U32 const controllerVersion = controller->version();
    Log heard, sensor;
    auto r = watch(Kiv::make<RailRecorder>(heard), rail);
    auto s = watch(Kiv::make<SensorRecorder>(sensor), rail);
    for (Step const& step : steps) {
      U32 version = rail->version();
      heard.clear();
      (rail.ptr()->*limit.set)(Units::Volts(step.value));
      EXPECT_EQ(rail->version(), version + (step.changes ? 1 : 0)) << step.value;
      EXPECT_EQ(heard.size(), step.changes ? 1u : 0u) << step.value;
      if (step.changes) {
        EXPECT_EQ(heard[0], limit.handler);
      }
    }
    EXPECT_EQ((rail.ptr()->*limit.get)().value(), -kInf);
    EXPECT_THAT(sensor, IsEmpty());
    EXPECT_EQ(controller->version(), controllerVersion)
        << "a rail's change is not the controller's";
    // Drops the rail so that the next limit starts on a new one, with no observers or values
    // carried over.
    controller->railDel(1);
    // A NaN is a change on a rail that never had a limit set too.
    auto fresh = controller->railIs(2);
    (fresh.ptr()->*limit.set)(Units::Volts(nan));
    // NaN differs from the -inf default, so this first store is one version step.
    EXPECT_EQ(fresh->version(), 1u);
    EXPECT_TRUE(std::isnan((fresh.ptr()->*limit.get)().value()));
    controller->railDel(2);
  }
}

TEST_F(RailTest, AThrowingObserverIsToldWithTheAttributesIdAndTheOthersStillHear) {
  auto rail = controller->railIs(1);
  Log first, second;
  auto thrower = watch(Kiv::make<RailRecorder>(first), rail);
  auto after = watch(Kiv::make<RailRecorder>(second), rail);
  // The exception must stay inside the notification: the setter returns normally, the thrower gets
  // the attribute's id, and `after` hears the change as usual.
  thrower->throws = true;
  rail->overridePowerGoodOffIs(Units::Volts(0.9));
  EXPECT_THAT(first, ElementsAre("overridePowerGoodOff", "exception 389"));
  EXPECT_THAT(second, ElementsAre("overridePowerGoodOff"));

  Log other;
  auto next = watch(Kiv::make<ControllerRecorder>(other), controller);
  // Removes the "rail 1" entry from the creation above. `other` was attached later and never had
  // it.
  log.clear();
  observer->throws = true;
  controller->railIs(2);
  EXPECT_THAT(log, ElementsAre("rail 2", "exception 644"));
  EXPECT_THAT(other, ElementsAre("rail 2"));
}

TEST_F(RailTest, AttributeStringNamesTheRailsAttributesAndDefersToTheSensor) {
  auto rail = controller->railIs(1);
  EXPECT_EQ(rail->attributeString(386), Kiv::String8("id"));
  EXPECT_EQ(rail->attributeString(387), Kiv::String8("overrideVoutUvLimit"));
  EXPECT_EQ(rail->attributeString(388), Kiv::String8("overrideVoutOvLimit"));
  EXPECT_EQ(rail->attributeString(389), Kiv::String8("overridePowerGoodOff"));
  EXPECT_EQ(rail->attributeString(258), Kiv::String8("description"));
  EXPECT_EQ(rail->attributeString(265), Kiv::String8("sensorId"));
  // 390 is one past the rail's last id. The qualified call bypasses virtual dispatch, so this
  // compares against the base entity's own answer.
  EXPECT_EQ(rail->attributeString(390), rail->Kiv::Entity::attributeString(390));
}

TEST_F(RailTest, SensorSettersNotifyTheSensorLevel) {
  auto rail = controller->railIs(1);
  Log sensor;
  auto s = watch(Kiv::make<SensorRecorder>(sensor), rail);
  rail->descriptionIs("core");
  // The same text from a separate string: values are compared by content, so this is neither a
  // change nor a notification.
  rail->descriptionIs(Kiv::String8(std::string("core")));
  EXPECT_THAT(sensor, ElementsAre("description"));
  EXPECT_EQ(rail->version(), 1u);
  EXPECT_EQ(rail->description(), Kiv::String8("core"));
}

// The description, the two local status words and the three limits start
// at their defaults: setting a default changes nothing, reading counts the
// access, each rail's values are its own and a value set back to its
// default reads as the default.
TEST_F(RailTest, SeldomSetFieldsAreEachRailsOwn) {
  struct Field {
    // Also the expected log entry, so it must equal what the recorders write for the field.
    char const* name;
    std::function<void(VoltageRail&, bool)> set; // a value, or the default
    std::function<bool(VoltageRail const&)> isDefault;
  };
  std::vector<Field> fields = {
      {"description", [](VoltageRail& r, bool v) { r.descriptionIs(v ? "core" : ""); },
       [](VoltageRail const& r) { return r.description() == Kiv::String8(); }},
      {"envSensorStatus", [](VoltageRail& r, bool v) { r.envSensorStatusIs(v ? 9 : 0); },
       [](VoltageRail const& r) { return r.envSensorStatus() == 0; }},
      {"envSensorConfig", [](VoltageRail& r, bool v) { r.envSensorConfigIs(v ? 0xffffffff : 0); },
       [](VoltageRail const& r) { return r.envSensorConfig() == 0; }},
  };
  // The lambdas keep a reference to the table row, which is valid because kLimits has static
  // storage.
  for (Limit const& l : kLimits)
    fields.push_back({l.handler,
                      [&l](VoltageRail& r, bool v) { (r.*l.set)(Units::Volts(v ? 1.5 : -kInf)); },
                      [&l](VoltageRail const& r) { return (r.*l.get)().value() == -kInf; }});
  for (Field const& f : fields) {
    SCOPED_TRACE(f.name);
    auto rail = controller->railIs(1);
    auto other = controller->railIs(2);
    Log heard;
    // Both recorders share one log. A field is heard by the sensor recorder or by the rail
    // recorder, never by both, so one change gives one entry whichever level owns it.
    auto s = watch(Kiv::make<SensorRecorder>(heard), rail);
    auto r = watch(Kiv::make<RailRecorder>(heard), rail);
    U32 const accesses = rail->accessCount();
    EXPECT_TRUE(f.isDefault(*rail));
    // Reading the field through isDefault is one access; reading the counter itself is none.
    EXPECT_EQ(rail->accessCount(), accesses + 1);
    f.set(*rail, false);
    EXPECT_EQ(rail->version(), 0u);
    EXPECT_THAT(heard, IsEmpty());

    f.set(*rail, true);
    // A repeat of the stored value, so it adds no version step and no entry.
    f.set(*rail, true);
    EXPECT_FALSE(f.isDefault(*rail));
    EXPECT_EQ(rail->accessCount(), accesses + 2);
    EXPECT_TRUE(f.isDefault(*other));
    f.set(*rail, false);
    EXPECT_TRUE(f.isDefault(*rail));
    // One step for leaving the default and one for returning to it.
    EXPECT_EQ(rail->version(), 2u);
    EXPECT_THAT(heard, ElementsAre(f.name, f.name));
    EXPECT_EQ(other->version(), 0u);
    // The other fields of the rail stay at their defaults throughout.
    for (Field const& g : fields)
      EXPECT_TRUE(&g == &f || g.isDefault(*rail)) << g.name;
    // Without this, railIs(1) would find the old rail for the next field, with its version already
    // at 2.
    controller->railDelAll();
  }
}

TEST_F(RailTest, DeleteAllRemovesEveryRailWithItsOwnNotification) {
  // An empty collection has nothing to remove, so the call itself leaves no version step and no
  // notification.
  controller->railDelAll();
  EXPECT_EQ(controller->version(), 0u);
  EXPECT_THAT(log, IsEmpty());

  for (U8 id : {1, 2, 3})
    controller->railIs(id);
  log.clear();
  controller->railDelAll();
  // Map order is by bit-reversed id: 2 (0x40..), 1 (0x80..), 3 (0xc0..).
  EXPECT_THAT(log, ElementsAre("rail 2", "rail 1", "rail 3"));
  // Three creations and three removals: deleting all counts per rail, not once per call.
  EXPECT_EQ(controller->version(), 6u);
  EXPECT_TRUE(controller->railMap().empty());
}

TEST_F(RailTest, DeleteAllGoesOnFromItsPlaceWhileHandlersChangeTheCollection) {
  // Keeps the removed rails alive so that their parents can be checked at the end.
  std::vector<Kiv::Ptr<VoltageRail>> rails;
  for (U8 id : {0, 1, 2, 3})
    rails.push_back(controller->railIs(id)); // order 0 2 1 3
  log.clear();
  bool changed = false;
  observer->inside = [&](U8 id) {
    // The changes made below call this handler again for ids 1, 8 and 5, which return here.
    if (id != 2 || changed) return;
    changed = true;
    controller->railDel(1);                 // ahead: not visited again
    rails.push_back(controller->railIs(8)); // behind 2 (0x10..): stays
    rails.push_back(controller->railIs(5)); // ahead of 2 (0xa0..): removed too
  };
  controller->railDelAll();
  // Removing 2 runs the handler, which logs the removal of 1 and the creation of 8 and 5. The pass
  // then goes on from 0x40, removing 5 at 0xa0 and 3 at 0xc0, while 8 at 0x10 lies behind it.
  EXPECT_THAT(log,
              ElementsAre("rail 0", "rail 2", "rail 1", "rail 8", "rail 5", "rail 5", "rail 3"));
  ASSERT_EQ(controller->railMap().size(), 1u);
  EXPECT_NE(controller->rail(8), nullptr);
  for (auto const& r : rails)
    if (r->id() != 8) {
      // The cast prints the id as a number, since a U8 would be streamed as a character.
      EXPECT_EQ(r->parent(), nullptr) << int(r->id());
    }
}

TEST_F(RailTest, DeleteAllSurvivesAHandlerThatGrowsTheMapAheadOfIt) {
  for (U8 id = 0; id < 4; ++id)
    controller->railIs(id);
  // Starts at four because those rails were made before the handler was installed.
  U32 created = 4, removed = 0;
  observer->inside = [&](U8 id) {
    // One handler serves both events: the collection is updated before it is told, so a rail that
    // can be found was just created and one that cannot was just removed.
    if (controller->rail(id) != nullptr) return void(++created);
    ++removed;
    // Every removal brings in two more rails, many of them still ahead.
    if (id < 150) {
      controller->railIs(U8(id + 100));
      controller->railIs(U8(id + 50));
    }
  };
  controller->railDelAll();
  EXPECT_GE(controller->railMap().bucketCount(), 16u) << "the map grew during the pass";
  // Finding an existing rail is silent, so `created` counts real creations only, and the
  // difference must be what is left in the map.
  EXPECT_EQ(created - removed, controller->railMap().size()) << "each rail went at most once";
  for (auto it = controller->railIter(); it; it.advance())
    EXPECT_EQ(it->parent(), controller.ptr());
}

TEST_F(RailTest, DestroyingTheControllerRemovesEachRailWithItsNotification) {
  auto one = controller->railIs(1), two = controller->railIs(2);
  log.clear();
  // Keeps the observer's reference to its notifier from holding the controller alive, so that
  // dropping the fixture's pointer destroys it.
  observer->isWeakReferenceIs(true);
  // A handler that holds the dying controller for a moment must not free it again.
  observer->inside = [&](U8) { Kiv::Ptr<Kiv::PtrInterface const> hold(observer->notifier()); };
  controller = nullptr;
  // The same bit-reversed order as railDelAll: 2 is 0x40 and 1 is 0x80.
  EXPECT_THAT(log, ElementsAre("rail 2", "rail 1"));
  EXPECT_EQ(one->parent(), nullptr);
  EXPECT_EQ(two->parent(), nullptr);
  EXPECT_EQ(observer->notifier(), nullptr);
}

} // namespace
