// The controller's four value collections, each run through the same cases
// so that every one is wired to its own map, handler and attribute id.
#include <Inventory/Ucd9012Controller.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Kiv::U32;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using Log = std::vector<std::string>;
using Controller = Ucd9012ControllerBase;

// Records the keyed handler of every value collection.
class Recorder : public Controller::Notifiee {
public:
  // The log is held by reference, so it must outlive the recorder. Several recorders may share one
  // log, and the tag tells their lines apart.
  explicit Recorder(Log& log, std::string tag = "") : log_(log), tag_(std::move(tag)) {}
  void onExternalVoltageRail(U32 key) override { hear("externalVoltageRail", key); }
  void onCause(U32 key) override { hear("cause", key); }
  void onPsocCause(U32 key) override { hear("psocCause", key); }
  void onPageFaultCause(U32 key) override { hear("pageFaultCause", key); }
  // Goes into the same log as the keyed handlers, so a test can check where the exception report
  // falls among the notifications.
  void onNotificationException(Kiv::AttributeId id) override {
    log_.push_back(tag_ + "exception " + std::to_string(id));
  }

  std::function<void(U32)> during; // runs inside the keyed handler
  bool throws = false;

private:
  // Logs first, then runs the hook, then throws, so a call is on record even when the handler
  // fails. With tag "second " and key 4, the cause handler writes "second cause 4".
  void hear(char const* what, U32 key) {
    log_.push_back(tag_ + what + " " + std::to_string(key));
    if (during) during(key);
    if (throws) throw std::runtime_error("observer failed");
  }
  Log& log_;
  std::string tag_;
};

// Hands the recorder back so that one expression can create it, attach it and store it. A caller
// that already holds the pointer may drop the result.
Kiv::Ptr<Recorder> watch(Kiv::Ptr<Recorder> r, Kiv::Ptr<Controller> const& on) {
  r->isRegisteredNotifieeIs(true);
  r->notifierIs(on);
  return r;
}

// One family per collection: its operations, id and two values that differ
// in one field only.
struct ExternalVoltageRails {
  using Value = ExternalVoltageRail;
  // Must match the text that Recorder passes to hear() for this collection, because heard() builds
  // the expected log lines from it.
  static constexpr char const* name = "externalVoltageRail";
  // Compared with the id that onNotificationException receives, which catches a collection that
  // reports its failures under another one's id.
  static constexpr Kiv::AttributeId id = 645;
  static Value a() { return ExternalVoltageRail(3, 1); }
  // Shares the 3 with a() and differs in the second argument. If equality ignored that argument,
  // storing b() over a() would be skipped as an equal value and the version would stay at 1.
  static Value b() { return ExternalVoltageRail(3, 2); }
  static void set(Controller& c, U32 k, Value v) { c.externalVoltageRailIs(k, v); }
  static Value get(Controller const& c, U32 k) { return c.externalVoltageRail(k); }
  static Value del(Controller& c, U32 k) { return c.externalVoltageRailDel(k); }
  static void delAll(Controller& c) { c.externalVoltageRailDelAll(); }
  static void notify(Controller& c, U32 k) { c.externalVoltageRailNotify(k); }
  // A plain auto return type would drop the reference. Handing the map on by reference lets a test
  // compare entry pointers from separate find() calls.
  static auto const& map(Controller const& c) { return c.externalVoltageRailMap(); }
  static auto iter(Controller& c) { return c.externalVoltageRailIter(); }
  // A template because the iterator type is not named here. The iterator is taken by reference so
  // that the caller's own one reaches the controller and can be inspected after the delete.
  template <class It> static Value delAt(Controller& c, It& it) {
    return c.externalVoltageRailDel(it);
  }
};

struct Causes {
  using Value = Cause;
  static constexpr char const* name = "cause";
  static constexpr Kiv::AttributeId id = 650;
  static Value a() { return Cause(cpu, gpio, 7); }
  // Starts from a() and sets one flag afterwards, so the two values cannot drift apart in their
  // other fields.
  static Value b() {
    Cause c = a();
    c.isRemoteIs(true);
    return c;
  }
  static void set(Controller& c, U32 k, Value const& v) { c.causeIs(k, v); }
  static Value get(Controller const& c, U32 k) { return c.cause(k); }
  static Value del(Controller& c, U32 k) { return c.causeDel(k); }
  static void delAll(Controller& c) { c.causeDelAll(); }
  static void notify(Controller& c, U32 k) { c.causeNotify(k); }
  static auto const& map(Controller const& c) { return c.causeMap(); }
  static auto iter(Controller& c) { return c.causeIter(); }
  template <class It> static Value delAt(Controller& c, It& it) { return c.causeDel(it); }
};

struct PsocCauses {
  using Value = PsocCause;
  static constexpr char const* name = "psocCause";
  static constexpr Kiv::AttributeId id = 651;
  static Value a() { return PsocCause(watchdog, 4, false); }
  static Value b() { return PsocCause(watchdog, 4, true); }
  static void set(Controller& c, U32 k, Value const& v) { c.psocCauseIs(k, v); }
  static Value get(Controller const& c, U32 k) { return c.psocCause(k); }
  static Value del(Controller& c, U32 k) { return c.psocCauseDel(k); }
  static void delAll(Controller& c) { c.psocCauseDelAll(); }
  static void notify(Controller& c, U32 k) { c.psocCauseNotify(k); }
  static auto const& map(Controller const& c) { return c.psocCauseMap(); }
  static auto iter(Controller& c) { return c.psocCauseIter(); }
  template <class It> static Value delAt(Controller& c, It& it) { return c.psocCauseDel(it); }
};

struct PageFaultCauses {
  using Value = PageFaultCause;
  static constexpr char const* name = "pageFaultCause";
  static constexpr Kiv::AttributeId id = 652;
  static Value a() { return PageFaultCause(overTemp, 2, 0xff); }
  static Value b() { return PageFaultCause(overTemp, 2, 0xfe); }
  static void set(Controller& c, U32 k, Value const& v) { c.pageFaultCauseIs(k, v); }
  static Value get(Controller const& c, U32 k) { return c.pageFaultCause(k); }
  static Value del(Controller& c, U32 k) { return c.pageFaultCauseDel(k); }
  static void delAll(Controller& c) { c.pageFaultCauseDelAll(); }
  static void notify(Controller& c, U32 k) { c.pageFaultCauseNotify(k); }
  static auto const& map(Controller const& c) { return c.pageFaultCauseMap(); }
  static auto iter(Controller& c) { return c.pageFaultCauseIter(); }
  template <class It> static Value delAt(Controller& c, It& it) { return c.pageFaultCauseDel(it); }
};

// A controller with one observer, run once per family.
template <class F> class ValueCollectionTest : public ::testing::Test {
protected:
  using Value = typename F::Value;

  // Builds the line that Recorder::hear() writes, in the same order of tag, name and key. For
  // Causes, heard(5) is "cause 5".
  std::string heard(U32 key, std::string const& tag = "") const {
    return tag + F::name + " " + std::to_string(key);
  }

  Kiv::Ptr<Controller> c =
      Kiv::make<Ucd9012Controller>(Kiv::Name("c1"), Hardware::SmbusDeviceId(0x34));
  Log log;
  // Members are initialised in declaration order, and this initialiser uses both c and log, so it
  // has to stay below them.
  Kiv::Ptr<Recorder> observer = watch(Kiv::make<Recorder>(log), c);
};

using Families = ::testing::Types<ExternalVoltageRails, Causes, PsocCauses, PageFaultCauses>;
// Each TYPED_TEST below is instantiated once per family, with the family as TypeParam.
TYPED_TEST_SUITE(ValueCollectionTest, Families);

TYPED_TEST(ValueCollectionTest, SetAddsReplacesInPlaceAndSkipsAnEqualValue) {
  using F = TypeParam;
  Controller& c = *this->c;
  F::set(c, 5, F::a());
  EXPECT_EQ(c.version(), 1u);
  EXPECT_EQ(F::get(c, 5), F::a());
  // The entry's address is kept across the next two sets, to tell a value changed in place from an
  // entry swapped for a new one.
  auto const* entry = F::map(c).find(5);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->key(), 5u);

  // An equal value is a no-op: the version stays at 1 and nothing is logged, which is why three
  // sets leave only two log lines.
  F::set(c, 5, F::a());
  EXPECT_EQ(c.version(), 1u);

  F::set(c, 5, F::b());
  EXPECT_EQ(c.version(), 2u);
  EXPECT_EQ(F::get(c, 5), F::b());
  EXPECT_EQ(F::map(c).find(5), entry);
  EXPECT_EQ(F::map(c).size(), 1u);
  EXPECT_THAT(this->log, ElementsAre(this->heard(5), this->heard(5)));
}

TYPED_TEST(ValueCollectionTest, DefaultValueIsStoredAndAbsentKeysYieldIt) {
  using F = TypeParam;
  using Value = typename F::Value;
  Controller& c = *this->c;
  // A default value is still a real entry. Reading it back gives the same result as an absent key,
  // so the version and the map size are what prove it was stored.
  F::set(c, 7, Value());
  EXPECT_EQ(c.version(), 1u);
  EXPECT_EQ(F::map(c).size(), 1u);
  EXPECT_EQ(F::get(c, 7), Value());
  EXPECT_EQ(F::get(c, 8), Value());

  // Deleting an absent key returns the default value without a version step or a notification. The
  // log therefore holds two lines for key 7 and none for key 8.
  EXPECT_EQ(F::del(c, 8), Value());
  EXPECT_EQ(c.version(), 1u);
  EXPECT_EQ(F::del(c, 7), Value());
  EXPECT_EQ(c.version(), 2u);
  EXPECT_TRUE(F::map(c).empty());
  EXPECT_THAT(this->log, ElementsAre(this->heard(7), this->heard(7)));
}

TYPED_TEST(ValueCollectionTest, DeleteReturnsTheValueAndHandlersSeeItGone) {
  using F = TypeParam;
  using Value = typename F::Value;
  Controller& c = *this->c;
  // Both ends of the U32 range, so neither 0 nor the largest value can be reserved as a "no key"
  // marker.
  for (U32 key : {0u, 0xffffffffu}) {
    F::set(c, key, F::a());
    std::vector<Value> seen;
    // Installed after the set, so it sees only the delete. It reads the key from inside the
    // handler, and a default value there shows that the entry was removed before observers were
    // told.
    this->observer->during = [&](U32 k) { seen.push_back(F::get(c, k)); };
    U32 const version = c.version();
    EXPECT_EQ(F::del(c, key), F::a());
    EXPECT_EQ(c.version(), version + 1);
    EXPECT_THAT(seen, ElementsAre(Value()));
    // The hook refers to seen, which ends with this pass, and the set in the next pass would call
    // it again.
    this->observer->during = nullptr;
  }
  EXPECT_THAT(this->log, ElementsAre(this->heard(0), this->heard(0), this->heard(0xffffffffu),
                                     this->heard(0xffffffffu)));
}

TYPED_TEST(ValueCollectionTest, OnlyTheAccessorCountsAnAccess) {
  using F = TypeParam;
  Controller& c = *this->c;
  // Checks are made relative to this baseline, so the test does not depend on the counter starting
  // at zero.
  U32 const before = c.accessCount();
  F::set(c, 1, F::a());
  F::set(c, 2, F::b());
  F::notify(c, 1);
  F::del(c, 2);
  EXPECT_EQ(c.accessCount(), before);
  Controller const& reader = c;
  F::get(reader, 1);
  // A lookup that finds nothing counts as well, so the two reads add 2.
  F::get(reader, 9);
  EXPECT_EQ(c.accessCount(), before + 2);
  F::delAll(c);
  EXPECT_EQ(c.accessCount(), before + 2);
  // notify tells the key without a version step
  EXPECT_THAT(this->log, ElementsAre(this->heard(1), this->heard(2), this->heard(1), this->heard(2),
                                     this->heard(1)));
  // Two sets, one delete and the one entry left for delAll make 4.
  EXPECT_EQ(c.version(), 4u);
}

TYPED_TEST(ValueCollectionTest, ThrowingObserverIsToldWithTheCollectionId) {
  using F = TypeParam;
  Controller& c = *this->c;
  this->observer->throws = true;
  // Attached after the throwing observer, to show that a failure in the first does not keep the
  // notification from the second.
  auto second = watch(Kiv::make<Recorder>(this->log, "second "), this->c);
  F::set(c, 4, F::a());
  // The order matters: the failing handler runs, its exception is reported to that same observer,
  // and then the second observer hears the key. The exception does not leave the set call.
  EXPECT_THAT(this->log, ElementsAre(this->heard(4), "exception " + std::to_string(F::id),
                                     this->heard(4, "second ")));
  EXPECT_EQ(F::get(c, 4), F::a());
}

TYPED_TEST(ValueCollectionTest, DeleteAllRemovesEachEntryWithItsOwnNotification) {
  using F = TypeParam;
  Controller& c = *this->c;
  // On an empty collection this takes no version step.
  F::delAll(c);
  EXPECT_EQ(c.version(), 0u);
  for (U32 key : {1u, 2u, 3u})
    F::set(c, key, F::a());
  this->log.clear();
  F::delAll(c);
  // Three sets and three removals: clearing steps the version once per entry, not once per call.
  EXPECT_EQ(c.version(), 6u);
  EXPECT_TRUE(F::map(c).empty());
  // The order of removal is left open, so only the set of keys is compared.
  EXPECT_THAT(this->log, UnorderedElementsAre(this->heard(1), this->heard(2), this->heard(3)));
}

TYPED_TEST(ValueCollectionTest, DeleteAllGoesOnWhenHandlersChangeTheMap) {
  using F = TypeParam;
  Controller& c = *this->c;
  for (U32 key : {1u, 2u, 3u, 4u})
    F::set(c, key, F::a());
  this->log.clear();
  // The first removal takes every other entry with it, nested.
  this->observer->during = [&](U32 removed) {
    this->observer->during = nullptr;
    for (U32 key : {1u, 2u, 3u, 4u})
      if (key != removed) F::del(c, key);
  };
  F::delAll(c);
  EXPECT_TRUE(F::map(c).empty());
  // If key 1 went first, the handler would delete 2, 3 and 4, giving one line plus three. Visiting
  // an entry that is already gone must not add a fifth.
  EXPECT_EQ(this->log.size(), 4u); // each key once
  EXPECT_THAT(this->log,
              UnorderedElementsAre(this->heard(1), this->heard(2), this->heard(3), this->heard(4)));
}

TYPED_TEST(ValueCollectionTest, DeleteThroughAnIteratorLeavesItInPlace) {
  using F = TypeParam;
  using Value = typename F::Value;
  Controller& c = *this->c;
  // An iterator over an empty collection has no entry to delete, so the call yields the default
  // value and leaves the version alone.
  auto none = F::iter(c);
  EXPECT_EQ(F::delAt(c, none), Value());
  EXPECT_EQ(c.version(), 0u);

  F::set(c, 6, F::a());
  F::set(c, 9, F::b());
  auto it = F::iter(c);
  auto const* current = it.ptr();
  // Which of the two entries comes first is not assumed. The key found here selects the expected
  // value: a() for 6, b() for 9.
  U32 const key = current->key();
  EXPECT_EQ(F::delAt(c, it), key == 6 ? F::a() : F::b());
  // The iterator still points at the removed entry, although the map no longer finds its key.
  EXPECT_EQ(it.ptr(), current);
  EXPECT_EQ(F::map(c).find(key), nullptr);
  EXPECT_EQ(c.version(), 3u);
  // Once out of the map it is not removed a second time.
  EXPECT_EQ(F::delAt(c, it), Value());
  EXPECT_EQ(c.version(), 3u);
  EXPECT_EQ(this->log.back(), this->heard(key));
}

// A controller's tables start empty and stay its own: removing from a
// fresh controller changes nothing, and entries of one controller, or of
// one collection, show in no other.
TYPED_TEST(ValueCollectionTest, AFreshControllersTablesAreEmptyAndItsOwn) {
  using F = TypeParam;
  using Value = typename F::Value;
  Controller& c = *this->c;
  EXPECT_EQ(F::del(c, 5), Value());
  auto it = F::iter(c);
  EXPECT_EQ(F::delAt(c, it), Value());
  EXPECT_EQ(c.version(), 0u);
  EXPECT_THAT(this->log, IsEmpty());

  F::set(c, 5, F::a());
  // Created while c already holds an entry, so tables shared between controllers would show up
  // here.
  auto other = Kiv::make<Ucd9012Controller>(Kiv::Name("c2"), Hardware::SmbusDeviceId(0x35));
  EXPECT_TRUE(F::map(*other).empty());
  EXPECT_EQ(F::get(*other, 5), Value());
  // Summed over the four maps, the single set must count once. A setter that also wrote to another
  // collection would push the total above 1.
  EXPECT_EQ(c.externalVoltageRailMap().size() + c.causeMap().size() + c.psocCauseMap().size() +
                c.pageFaultCauseMap().size(),
            1u);
  // Emptied, the tables still take entries.
  F::del(c, 5);
  F::set(c, 6, F::b());
  EXPECT_EQ(F::get(c, 6), F::b());
  EXPECT_EQ(F::map(c).size(), 1u);
}

TEST(ValueCollections, AreIndependentAndKeysAreNotTiedToFields) {
  auto c = Kiv::make<PsocPmbusController>(Kiv::Name("p"), Hardware::SmbusDeviceId(0x10));
  // Stored under key 3 although the value is built with 9. The lookup by 9 below must find
  // nothing, since the key is never derived from the value.
  c->externalVoltageRailIs(3, ExternalVoltageRail(9, 1));
  c->causeIs(3, Cause(reboot, mon, 1));
  c->psocCauseIs(3, PsocCause(reboot, 2, true));
  c->pageFaultCauseIs(3, PageFaultCause(reboot, 1, 4));
  EXPECT_EQ(c->externalVoltageRail(3), ExternalVoltageRail(9, 1));
  EXPECT_EQ(c->externalVoltageRail(9), ExternalVoltageRail());
  c->causeDel(3);
  EXPECT_EQ(c->cause(3), Cause());
  EXPECT_EQ(c->psocCause(3), PsocCause(reboot, 2, true));
  EXPECT_EQ(c->pageFaultCause(3), PageFaultCause(reboot, 1, 4));
  // Four sets and one delete. The collections are separate, but they step one common version.
  EXPECT_EQ(c->version(), 5u);
}

TEST(ValueCollections, DestroyingTheControllerReleasesEntriesAndTellsNobody) {
  Log log;
  auto c = Kiv::make<Ucd9012Controller>(Kiv::Name("c1"), Hardware::SmbusDeviceId(0x34));
  auto observer = Kiv::make<Recorder>(log);
  // Set before attaching, because the test needs the controller to be destroyed when c is reset,
  // even with the observer still attached.
  observer->isWeakReferenceIs(true);
  watch(observer, c);
  c->externalVoltageRailIs(1, ExternalVoltageRail(1, 1));
  c->causeIs(1, Cause(cpu, gpio, 1));
  c->psocCauseIs(1, PsocCause(cpu, 1, true));
  c->pageFaultCauseIs(1, PageFaultCause(cpu, 1, 1));
  // A second reference beside the map's own, so the entry can be examined after the controller is
  // gone.
  Kiv::Ptr<Controller::KivCause const> kept(c->causeMap().find(1));
  // Drops the lines from the four sets, so anything logged afterwards could only come from the
  // destruction.
  log.clear();
  c = nullptr;
  EXPECT_THAT(log, IsEmpty());
  EXPECT_EQ(kept->references(), 1u); // the map let go of it
  EXPECT_EQ(kept->value(), Cause(cpu, gpio, 1));
}

} // namespace
