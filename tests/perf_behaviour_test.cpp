// What the fast paths must still do as the plain ones did: the remembered
// interface tests of a notification, the guard of its walk, long lists,
// the remembered casts, cached text hashes, staging that wraps around the
// ring, and exact counts when threads share objects.
#include <Inventory/Ucd9012ControllerDir.h>
#include <Kiv/ByteRing.h>
#include <Kiv/Exception.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Inventory;
using testing::ElementsAre;
using Log = std::vector<std::string>;

Kiv::Ptr<Ucd9012Controller> newController() {
  return Kiv::make<Ucd9012Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(0x34));
}

template <class Base> class Heard : public Base {
public:
  // The log is held by reference and must outlive the observer, so the tests declare it first.
  Heard(Log& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  void onDescription() override { log_.push_back(tag_ + "description"); }
  void onNotificationException(Kiv::AttributeId id) override {
    // The entry is written before the hook runs, so a hook that throws or drops observers still
    // leaves its trace. An empty hook is skipped.
    log_.push_back(tag_ + "exception " + std::to_string(id));
    if (onException) onException();
  }
  std::function<void()> onException;

protected:
  Log& log_;
  std::string tag_;
};

// Hears the controller's own level too.
class ControllerHeard : public Heard<Ucd9012Controller::Notifiee> {
public:
  using Heard::Heard;
  void onPollingEnabled() override {
    log_.push_back(tag_ + "polling");
    if (onPolling) onPolling();
  }
  void onAutoStartPowerProgram() override { log_.push_back(tag_ + "autoStart"); }
  std::function<void()> onPolling;
};

// Hears the power-controller level and the component level only.
class PowerHeard : public Heard<PowerController::Notifiee> {
public:
  using Heard::Heard;
  void onAutoStartPowerProgram() override { log_.push_back(tag_ + "autoStart"); }
};

// The notifier does not keep the observer alive: the returned pointer is its lasting count, and a
// test ends the watching by setting that pointer to null.
template <class T> Kiv::Ptr<T> watch(Kiv::Ptr<T> observer, Kiv::PtrInterface const* on) {
  observer->isRegisteredNotifieeIs(true);
  observer->notifierIs(on);
  return observer;
}

TEST(NotifyTest, ObserversOfEveryLevelHearTheirOwnChangesAsTheyAlternate) {
  auto c = newController();
  Log log;
  auto component = watch(Kiv::make<Heard<ComponentBase::Notifiee>>(log, "k "), c.ptr());
  auto power = watch(Kiv::make<PowerHeard>(log, "p "), c.ptr());
  auto controller = watch(Kiv::make<ControllerHeard>(log, "c "), c.ptr());
  // Each level's change tests every observer for another interface.
  for (int i = 0; i < 2; ++i) {
    // The values alternate, so no setter gets the same value twice running. Each round gives six
    // entries: polling reaches one observer, the description all three, and autoStart two, in the
    // order in which they registered.
    c->pollingEnabledIs(i % 2 == 1);
    c->descriptionIs(std::to_string(i));
    c->autoStartPowerProgramIs(i % 2 == 0);
  }
  EXPECT_THAT(log, ElementsAre("c polling", "k description", "p description", "c description",
                               "p autoStart", "c autoStart", "c polling", "k description",
                               "p description", "c description", "p autoStart", "c autoStart"));
}

// Two observer interfaces in one object: each registered part is an
// observer of its own, and a part tested for the other interface reaches it
// in the same object, at another address.
class Both : public ComponentBase::Notifiee, public Ucd9012Controller::Notifiee {
public:
  explicit Both(Log& log) : log_(log) {}
  void onDescription() override { log_.push_back("description"); }
  void onPollingEnabled() override { log_.push_back("polling"); }
  Log& log_;
};

TEST(NotifyTest, EachPartOfAnObserverOfTwoInterfacesIsToldAsDynamicCastFindsIt) {
  auto c = newController();
  Log log;
  {
    Both both(log);
    // The object contains two NotifieeConst bases, so a direct conversion to that type would be
    // ambiguous. Going through each interface picks one part.
    auto& first = static_cast<ComponentBase::Notifiee&>(both);
    auto& second = static_cast<Ucd9012Controller::Notifiee&>(both);
    for (Kiv::Entity::NotifieeConst* part : {static_cast<Kiv::Entity::NotifieeConst*>(&first),
                                             static_cast<Kiv::Entity::NotifieeConst*>(&second)}) {
      part->isRegisteredNotifieeIs(true);
      part->notifierIs(c);
    }
    for (int i = 0; i < 2; ++i) {
      c->pollingEnabledIs(i % 2 == 1);
      c->descriptionIs(std::to_string(i));
    }
    // Two parts are registered, and each reaches both handlers of the one object, so every change
    // is logged twice: two changes in two rounds give eight entries.
    EXPECT_THAT(log, ElementsAre("polling", "polling", "description", "description", "polling",
                                 "polling", "description", "description"));
    // Both parts let go of the controller before `both` leaves its scope, which leaves the
    // controller's list empty.
    for (Kiv::Entity::NotifieeConst* part : {static_cast<Kiv::Entity::NotifieeConst*>(&first),
                                             static_cast<Kiv::Entity::NotifieeConst*>(&second)})
      part->notifierIs(nullptr);
  }
  EXPECT_EQ(c->notifiees().count(), 0u);
}

TEST(NotifyTest, AnEntitysOneObserverIsTestedForEachInterfaceAsInALongerList) {
  auto c = newController();
  Log log;
  // Both observers are built in each round, but only one is registered, so the list holds a single
  // entry throughout.
  for (bool crossed : {false, true}) {
    SCOPED_TRACE(crossed);
    log.clear();
    // Alone in the list: the part of the lower level, which reaches the
    // controller's level at another address, or an observer of the power
    // controller's level, which does not implement it.
    Both both(log);
    auto power = Kiv::make<PowerHeard>(log, "p ");
    Kiv::Entity::NotifieeConst* const lone =
        crossed
            ? static_cast<Kiv::Entity::NotifieeConst*>(&static_cast<ComponentBase::Notifiee&>(both))
            : power.ptr();
    lone->isRegisteredNotifieeIs(true);
    lone->notifierIs(c);
    for (int i = 0; i < 2; ++i) {
      c->pollingEnabledIs(i % 2 == 1);
      // Both does not override this handler, so the crossed round logs nothing here. PowerHeard in
      // turn lacks the controller's interface, so it is the polling change that leaves no entry in
      // the other round.
      c->autoStartPowerProgramIs(i % 2 == 0);
      c->descriptionIs(std::to_string(i));
    }
    if (crossed)
      EXPECT_THAT(log, ElementsAre("polling", "description", "polling", "description"));
    else
      EXPECT_THAT(log, ElementsAre("p autoStart", "p description", "p autoStart", "p description"));
    lone->notifierIs(nullptr);
  }
}

TEST(NotifyTest, AListLongerThanTheInlineSnapshotIsToldInOrderAndSkipsWhatWasDropped) {
  auto c = newController();
  Log log;
  std::vector<Kiv::Ptr<ControllerHeard>> observers;
  for (int i = 0; i < 40; ++i)
    observers.push_back(watch(Kiv::make<ControllerHeard>(log, std::to_string(i) + " "), c.ptr()));
  // The vector holds the lasting count of observer 30, so this ends it while the walk stands on
  // 10. It is still ahead in the list and must be skipped, which leaves 39 entries of 40.
  observers[10]->onPolling = [&] { observers[30] = nullptr; };
  c->pollingEnabledIs(false);
  ASSERT_EQ(log.size(), 39u);
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i)
    if (i != 30) expected.push_back(std::to_string(i) + " polling");
  EXPECT_EQ(log, expected);
  EXPECT_EQ(c->notifiees().count(), 39u);
}

// Raises and handles an error of its own when it goes, outside any guard.
class RaisesWhenFreed : public ControllerHeard {
public:
  using ControllerHeard::ControllerHeard;
  ~RaisesWhenFreed() override {
    // The error is caught right here, because a destructor is noexcept by default and an escaping
    // exception would end the program. What the test observes is only whether the throw was
    // counted as unexpected.
    try {
      Kiv::throwRangeException("while freed");
    } catch (Kiv::RangeException const&) {}
  }
};

TEST(NotifyTest, OnlyTheHandlersRunInsideTheWalksGuard) {
  auto c = newController();
  Log log;
  auto first = watch(Kiv::make<ControllerHeard>(log, "1 "), c.ptr());
  auto second = watch(Kiv::make<RaisesWhenFreed>(log, "2 "), c.ptr());
  auto third = watch(Kiv::make<ControllerHeard>(log, "3 "), c.ptr());
  // The count is compared with this starting value, as errors raised before this test may already
  // be in it.
  Kiv::U64 const before = Kiv::Expect::unexpectedCount();

  // A handler's error is expected and told to its observer.
  first->onPolling = [] { Kiv::throwRangeException("handler"); };
  // Freed by a handler, the second observer goes inside the guard.
  third->onPolling = [&] { second = nullptr; };
  // The first observer's error is reported to it and the walk goes on to the others. The third
  // drops the second after its turn, so it is destroyed at once, within the third's handler, where
  // a range error is expected and not counted.
  c->pollingEnabledIs(false);
  EXPECT_THAT(log, ElementsAre("1 polling", "1 exception 654", "2 polling", "3 polling"));
  EXPECT_EQ(Kiv::Expect::unexpectedCount(), before); // freed inside a handler
  second = watch(Kiv::make<RaisesWhenFreed>(log, "2 "), c.ptr());
  // The new second observer registered last, so this time it is still ahead of the walk when
  // dropped. The handler does not release the last count; the walk does so later, outside the
  // guard, and the error in the destructor counts as unexpected.
  first->onPolling = [&] { second = nullptr; };
  c->pollingEnabledIs(true);
  EXPECT_EQ(Kiv::Expect::unexpectedCount(), before + 1); // freed by the walk

  // An error of onNotificationException is unexpected, and leaves the walk.
  log.clear();
  first->onPolling = [] { Kiv::throwRangeException("handler"); };
  first->onException = [] { Kiv::throwInternalException("from the report"); };
  // The range error is expected and adds nothing, but the error from the report adds one to the
  // count. It ends the walk and comes out of the setter, so the third observer is not told.
  EXPECT_THROW(c->pollingEnabledIs(false), Kiv::InternalException);
  EXPECT_THAT(log, ElementsAre("1 polling", "1 exception 654"));
  EXPECT_EQ(Kiv::Expect::unexpectedCount(), before + 2);
  // The guard must be gone although the walk was left by an exception; otherwise later range
  // errors would still pass as expected.
  EXPECT_FALSE(Kiv::Expect::expected(Kiv::ExceptionIds::range));
}

TEST(CastTest, RememberedCastsGiveWhatDynamicCastGives) {
  Log sink;
  std::vector<Kiv::Ptr<Kiv::PtrInterface>> objects = {
      newController(),
      Kiv::make<Ucd9032Controller>(Kiv::Name("u"), Hardware::SmbusDeviceId(1)),
      Kiv::make<PsocPmbusController>(Kiv::Name("p"), Hardware::SmbusDeviceId(2)),
      Kiv::make<VoltageRail>(Kiv::Name("r"), Kiv::U8(3)),
      Kiv::make<I2cDevice>(Kiv::Name("i")),
      ucd9012ControllerDirFactory(Kiv::Name("d")),
      Kiv::make<Heard<ComponentBase::Notifiee>>(sink, "x"),
  };
  // More dynamic types than are remembered: the rest are cast plainly.
  for (int i = 0; i < 12; ++i)
    objects.push_back(Kiv::make<Gpo>(Kiv::Name("g")));
  for (int i = 0; i < 6; ++i)
    objects.push_back(Kiv::make<ControllerHeard>(sink, "y"));
  // The first pass meets each type anew and the second can use what was remembered. Both must
  // agree with dynamic_cast, including where the result is null.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto const& o : objects) {
      Kiv::PtrInterface* p = o.ptr();
      EXPECT_EQ(Kiv::kivDynamicCast<Ucd9012ControllerBase>(p),
                dynamic_cast<Ucd9012ControllerBase*>(p));
      EXPECT_EQ(Kiv::kivDynamicCast<Smbus::Device const>(static_cast<Kiv::PtrInterface const*>(p)),
                dynamic_cast<Smbus::Device const*>(p));
      EXPECT_EQ(Kiv::kivDynamicCast<Kiv::Entity>(p), dynamic_cast<Kiv::Entity*>(p));
      EXPECT_EQ(Kiv::dynamicPtrCast<ComponentBase::NotifieeConst>(o).ptr(),
                dynamic_cast<ComponentBase::NotifieeConst*>(p));
    }
  }
  EXPECT_EQ(Kiv::kivDynamicCast<Kiv::Entity>(static_cast<Kiv::PtrInterface*>(nullptr)), nullptr);
}

TEST(CastTest, ACastFromEitherPartOfAnObjectOfTwoInterfacesFindsWhatDynamicCastFinds) {
  Log log;
  Both both(log);
  auto* first = static_cast<Kiv::PtrInterface*>(static_cast<ComponentBase::Notifiee*>(&both));
  auto* second = static_cast<Kiv::PtrInterface*>(static_cast<Ucd9012Controller::Notifiee*>(&both));
  // The two parts have different addresses but one dynamic type, so a pointer offset remembered by
  // dynamic type alone would be wrong for one of them. The loop below alternates between the parts
  // to show that.
  ASSERT_NE(first, second);
  for (int pass = 0; pass < 2; ++pass) {
    for (Kiv::PtrInterface* p : {first, second}) {
      EXPECT_EQ(Kiv::kivDynamicCast<Ucd9012ControllerBase::NotifieeConst>(p),
                dynamic_cast<Ucd9012ControllerBase::NotifieeConst*>(p));
      // Two of these in the object: each part finds its own.
      EXPECT_EQ(Kiv::kivDynamicCast<ComponentBase::NotifieeConst>(p),
                dynamic_cast<ComponentBase::NotifieeConst*>(p));
      EXPECT_EQ(Kiv::kivDynamicCast<Both>(p), &both);
    }
  }
  // dynamic_cast prefers the object that the given part itself belongs to, so having two such
  // bases is not ambiguous here and the results differ.
  EXPECT_NE(Kiv::kivDynamicCast<ComponentBase::NotifieeConst>(first),
            Kiv::kivDynamicCast<ComponentBase::NotifieeConst>(second));
}

TEST(StringTest, TheRememberedHashIsTheTextsHashAndEqualityStaysByContent) {
  for (std::string_view text :
       {std::string_view(""), std::string_view("a"), std::string_view("foobar"),
        std::string_view("a\0b", 3), std::string_view("a long text with room for many pieces")}) {
    Kiv::String8 const s(text);
    // The copy is made before the first call of hash(), so the two must agree whether or not a
    // remembered value was there to copy.
    Kiv::String8 const copy = s;
    EXPECT_EQ(s.hash(), Kiv::hashText(text));
    EXPECT_EQ(s.hash(), Kiv::hashText(text)); // remembered now
    EXPECT_EQ(copy.hash(), s.hash());
    EXPECT_EQ(Kiv::String8(text), s);
    EXPECT_EQ(Kiv::Name(Kiv::String8(text)).hash(), Kiv::hashText(text));
  }
  // The length of 3 is passed explicitly, so the zero byte belongs to the text. Comparing only up
  // to the zero would make these two equal.
  EXPECT_NE(Kiv::String8(std::string_view("a\0b", 3)), Kiv::String8("a"));
  EXPECT_NE(Kiv::String8("ab"), Kiv::String8("ac"));
}

TEST(RingTest, StagedBytesWrapAroundTheEndOfTheRing) {
  auto ring = Kiv::make<Kiv::ByteRing>(16);
  Kiv::U8 const head[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(ring->stage(head, sizeof head));
  ring->commit();
  // The ring is empty again, but its read and write places now stand at 10, so the next 12 bytes
  // fill places 10 to 15 and then 0 to 5.
  ring->consume(sizeof head);
  Kiv::U8 const body[12] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  ASSERT_TRUE(ring->stage(body, sizeof body));
  // The refused call must also leave the 12 staged bytes as they were, which the final comparison
  // shows.
  EXPECT_FALSE(ring->stage(body, 5)); // 12 of 16 staged: 5 more do not fit
  Kiv::U8 const patch[4] = {90, 91, 92, 93};
  // Offset 4 counts from the start of the staged bytes, so the patch covers places 14, 15, 0 and 1
  // and replaces the values 15 to 18.
  ring->stagedAtIs(4, patch, sizeof patch); // across the end
  ring->commit();
  Kiv::U8 out[12] = {};
  ring->peek(0, out, sizeof out);
  EXPECT_THAT(out, ElementsAre(11, 12, 13, 14, 90, 91, 92, 93, 19, 20, 21, 22));
}

TEST(PtrTest, CountsAndTextsSharedByThreadsStayExactWithTheSwitchOn) {
  // Turned on before any object is shared and off again only after the threads have joined and the
  // objects of the inner block are gone.
  Kiv::threadSafePtrIs(true);
  {
    auto c = newController();
    Kiv::String8 const text("shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          // Each copy adds a count and drops it at the end of the round, 80000 times over four
          // threads.
          Kiv::Ptr<Ucd9012Controller> copy = c;
          Kiv::String8 const textCopy = text;
          Kiv::PtrInterface* p = copy.ptr();
          (void)Kiv::kivDynamicCast<Ucd9012ControllerBase>(p);
        }
      });
    for (auto& t : threads)
      t.join();
    // Read after the joins, when `c` is the only holder left. A lost update in either direction
    // would leave another number.
    EXPECT_EQ(c->references(), 1u);
    Kiv::String8 const another = text;
    EXPECT_TRUE(another.sharesTextWith(text));
  }
  Kiv::threadSafePtrIs(false);
}

} // namespace
