// The framework core: counted objects, texts, errors and observer lists.
#include <Kiv/Entity.h>
#include <Kiv/Exception.h>
#include <Kiv/Invariant.h>
#include <Kiv/StreamAdapter.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Kiv::U32;
using ::testing::ElementsAre;

// Takes and drops a reference to itself while half built.
class SelfReferencing : public Kiv::PtrInterface {
public:
  // The temporary pointer raises the count and drops it again before any caller holds one, so the
  // count passes through zero here. Were that treated as the last release, the object would be
  // freed in the middle of its own constructor.
  explicit SelfReferencing(int& alive) : alive_(alive) {
    Kiv::Ptr<SelfReferencing> self(this);
    ++alive_;
  }
  ~SelfReferencing() override { --alive_; }
  // The counter belongs to the test, so it can still be read after the object is gone; it must
  // outlive every pointer to the object.
  int& alive_;
};

TEST(PtrTest, APtrOnThisInsideTheConstructorDoesNotFreeTheObject) {
  int alive = 0;
  auto p = Kiv::make<SelfReferencing>(alive);
  EXPECT_EQ(alive, 1);
  // The temporary reference taken in the constructor is not left over: the count is exactly the
  // one that p holds.
  EXPECT_EQ(p->references(), 1u);
  p = nullptr;
  EXPECT_EQ(alive, 0);
}

TEST(PtrTest, FlagBitsLeaveTheCountAlone) {
  int alive = 0;
  auto p = Kiv::make<SelfReferencing>(alive);
  // A second, const pointer brings the count to 2, so that a flag that disturbed the count would
  // show.
  Kiv::Ptr<SelfReferencing const> reader = p;
  p->kivMarkedForDeletionIs(true);
  EXPECT_TRUE(p->kivMarkedForDeletion());
  EXPECT_EQ(p->references(), 2u);
  EXPECT_EQ(p->kivRefWord() & Kiv::PtrInterface::kFlagBits, Kiv::PtrInterface::kMarkedForDeletion);
  p->kivMarkedForDeletionIs(false);
  // With the flag cleared, the whole word equals the plain count of 2, so the flag must go without
  // leaving a trace in the other bits.
  EXPECT_EQ(p->kivRefWord(), 2u);
}

TEST(PtrTest, CountsStayExactWithTheThreadSafeSwitchOn) {
  int alive = 0;
  // The switch is global to the process, so the test sets it back at its end. The inner block
  // releases the pointers first, which keeps counting up and counting down under the same setting.
  Kiv::threadSafePtrIs(true);
  {
    auto p = Kiv::make<SelfReferencing>(alive);
    // One reference in p and one in each of the 100 copies gives 101.
    std::vector<Kiv::Ptr<SelfReferencing>> copies(100, p);
    EXPECT_EQ(p->references(), 101u);
  }
  Kiv::threadSafePtrIs(false);
  EXPECT_EQ(alive, 0);
}

TEST(PtrTest, ANullValidPtrIsARangeError) {
  try {
    Kiv::ValidPtr<SelfReferencing> p{Kiv::Ptr<SelfReferencing>()};
    // Reached only if the constructor accepted the null pointer, since a throw goes straight to
    // the handler.
    FAIL();
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
    EXPECT_EQ(e.fwkExceptionId(), 12u);
  }
}

TEST(StringTest, TextIsSharedAndComparedByContent) {
  // The second text is put together at run time, so the two have equal content but separate
  // storage. That separates comparing by content from comparing by address.
  Kiv::String8 a("rail"), b(std::string("ra") + "il");
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.sharesTextWith(b));
  Kiv::String8 c = a;
  EXPECT_TRUE(c.sharesTextWith(a));
  EXPECT_LT(Kiv::String8("a"), Kiv::String8("b"));
  EXPECT_STREQ(Kiv::String8().c_str(), "");
  EXPECT_EQ(Kiv::Name("x"), Kiv::Name(Kiv::String8("x")));
}

TEST(StringTest, HashIsStable) {
  // Other processes hash the same text to the same number.
  EXPECT_EQ(Kiv::String8("").hash(), 2166136261u);
  EXPECT_EQ(Kiv::String8("a").hash(), 0xe40c292cu);
  // Name is pinned to a fixed number as well as String8, so changing the hash of either type fails
  // here.
  EXPECT_EQ(Kiv::Name("foobar").hash(), 0xbf9cf968u);
}

TEST(ExpectTest, GuardsNestAndUnguardedThrowsAreCounted) {
  EXPECT_FALSE(Kiv::Expect::expected(Kiv::ExceptionIds::range));
  // The count runs on for the whole process and other tests may have raised it, so only
  // differences from this reading mean anything.
  auto before = Kiv::Expect::unexpectedCount();
  {
    Kiv::Expect outer(Kiv::ExceptionIds::nameInUse);
    {
      Kiv::Expect inner(Kiv::ExceptionIds::range);
      // The inner guard adds to the outer one and does not replace it: nameInUse stays expected
      // while the inner guard for range is open.
      EXPECT_TRUE(Kiv::Expect::expected(Kiv::ExceptionIds::nameInUse));
      EXPECT_THROW(Kiv::throwRangeException("bad"), Kiv::RangeException);
    }
    // The range guard ended with its block, while the outer guard is still open. The throw made
    // under it left the count as it was.
    EXPECT_FALSE(Kiv::Expect::expected(Kiv::ExceptionIds::range));
    EXPECT_EQ(Kiv::Expect::unexpectedCount(), before);
  }
  // No guard is open here, so this throw raises the count by one even though the test catches it.
  EXPECT_THROW(Kiv::throwInternalException("oops"), Kiv::InternalException);
  EXPECT_EQ(Kiv::Expect::unexpectedCount(), before + 1);
  {
    Kiv::Expect any(Kiv::ExceptionIds::any);
    EXPECT_TRUE(Kiv::Expect::expected(Kiv::ExceptionIds::readOnly));
  }
}

// A minimal entity with its own observer list, for the list protocol.
class Widget : public Kiv::Entity {
public:
  class NotifieeConst;
  using Entity::Entity;
  // The override passes the news that the last reference has gone on to the observers, whose
  // onZeroReferences may take a new reference and so keep the entity alive.
  void zeroReferencesIs(bool) override { Kiv::notifyZeroReferences(observers); }
  void poke();
  // Mutable because observers find the list through a const Widget, while linking and unlinking
  // have to change it.
  mutable Kiv::ListRaw<NotifieeConst> observers;
};

class Widget::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
  // In the initialisers the name outside the parentheses is the member and the one inside is the
  // parameter. The log is held by reference and must outlive the observer, because later handlers
  // write to it.
  NotifieeConst(std::vector<std::string>& log, std::string tag) : log(log), tag(std::move(tag)) {}
  virtual void onPoke() { log.push_back(tag); }
  Kiv::PtrInterface* kivReactor() const override { return reactor.ptr(); }
  void onZeroReferences() override { log.push_back(tag + " zero"); }

  std::vector<std::string>& log;
  std::string tag;
  // Null for an ordinary observer. An AdapterReactor here is what puts the observer in the front
  // part of the list.
  Kiv::Ptr<Kiv::PtrInterface> reactor;

protected:
  // Tells the base class which list to link into for a given notifier. The cast yields null for an
  // entity that is no Widget, and for null itself, and the observer then has no notifier.
  Kiv::ListRawBase* kivListOf(Kiv::PtrInterface const* n) const override {
    auto* w = dynamic_cast<Widget const*>(n);
    return w ? &w->observers : nullptr;
  }
};

// The 300 is the attribute id that a throwing observer gets back in onNotificationException; the
// tests below look for it as "told 300".
void Widget::poke() { Kiv::notifyEach<true, &NotifieeConst::onPoke>(observers, 300); }

// Adds nothing to its base; it exists so that a test can give an observer a reactor of the adapter
// kind.
class AdapterReactor : public Kiv::Entity::KivNboAttrLogSa {};

// Runs `then` when poked, and logs its end and whether a guard was open.
class Hook : public Widget::NotifieeConst {
public:
  using NotifieeConst::NotifieeConst;
  ~Hook() override {
    log.push_back(tag +
                  (Kiv::Expect::expected(Kiv::ExceptionIds::range) ? " gone guarded" : " gone"));
  }
  void onPoke() override {
    NotifieeConst::onPoke();
    if (then) then();
  }
  void onNotifierGone() override {
    log.push_back(tag + " detached");
    if (gone) gone();
  }
  std::function<void()> then;
  std::function<void()> gone;
};

struct ObserverListTest : ::testing::Test {
  // Makes an observer of the current widget and links it. The reactor is set before linking
  // because the place in the list depends on it. The caller must keep the result: when the last
  // pointer to an observer goes, it unlinks itself.
  template <class N = Widget::NotifieeConst>
  Kiv::Ptr<N> observe(std::string tag, bool adapter = false) {
    auto n = Kiv::make<N>(log, std::move(tag));
    if (adapter) n->reactor = Kiv::make<AdapterReactor>();
    n->isRegisteredNotifieeIs(true);
    n->notifierIs(widget);
    return n;
  }
  // Declared before the widget and so destroyed after it, which keeps the log valid for anything
  // written while the widget goes.
  std::vector<std::string> log;
  Kiv::Ptr<Widget> widget = Kiv::make<Widget>(Kiv::Name("w"));
};

// Adapters' observers are put at the front and the others at the back. Step by step the list is a;
// s1 a; s1 a b; s2 s1 a b.
TEST_F(ObserverListTest, AdaptersObserversComeFirstNewestFirstThenTheOthersInOrder) {
  auto a = observe("a");
  auto s1 = observe("s1", true);
  auto b = observe("b");
  auto s2 = observe("s2", true);
  widget->poke();
  EXPECT_THAT(log, ElementsAre("s2", "s1", "a", "b"));
  // Moving a registered observer relinks it by the same rule.
  a->notifierIs(nullptr);
  // Linked anew, a goes to the back of the ordinary part, behind b, and does not return to its old
  // place.
  a->notifierIs(widget);
  log.clear();
  widget->poke();
  EXPECT_THAT(log, ElementsAre("s2", "s1", "b", "a"));
}

TEST_F(ObserverListTest, AnObserverIsLinkedOnlyWhileRegisteredAndNamingANotifier) {
  auto n = Kiv::make<Widget::NotifieeConst>(log, "n");
  // Naming a notifier is not enough: the observer waits outside the list until it is registered as
  // well.
  n->notifierIs(widget);
  EXPECT_EQ(widget->observers.count(), 0u);
  n->isRegisteredNotifieeIs(true);
  EXPECT_EQ(widget->observers.count(), 1u);
  U32 mods = widget->observers.modificationCount();
  n->isRegisteredNotifieeIs(true); // no change
  // Setting the value it already has must not unlink and relink the observer, which would raise
  // the counter and could change its place.
  EXPECT_EQ(widget->observers.modificationCount(), mods);
  n->isRegisteredNotifieeIs(false);
  EXPECT_EQ(widget->observers.count(), 0u);
  // An entity of another type counts as no notifier.
  auto other = Kiv::make<Kiv::Entity>(Kiv::Name("e"));
  // The Widget cast in kivListOf fails for a plain Entity, so the earlier notifier is given up and
  // none takes its place.
  n->notifierIs(other);
  EXPECT_EQ(n->notifier(), nullptr);
}

TEST_F(ObserverListTest, StrongObserversHoldACountAndWeakOnesDoNot) {
  auto strong = observe("s");
  // One reference is the fixture's and one is the observer's.
  EXPECT_EQ(widget->references(), 2u);
  auto weak = observe("w");
  // A new observer is strong and has just raised the count to 3; turning weak gives that reference
  // back, leaving 2.
  weak->isWeakReferenceIs(true);
  EXPECT_EQ(widget->references(), 2u);
  auto other = Kiv::make<Widget>(Kiv::Name("v"));
  strong->notifierIs(other); // the count moves
  EXPECT_EQ(widget->references(), 1u);
  EXPECT_EQ(other->references(), 2u);
  strong = nullptr; // destruction releases it and unlinks
  EXPECT_EQ(other->references(), 1u);
  EXPECT_EQ(other->observers.count(), 0u);
}

TEST_F(ObserverListTest, AWeakObserverOutlivingItsNotifierIsDetached) {
  auto weak = observe("w");
  // Made weak so that the fixture's pointer is the only reference; a strong observer would keep
  // the widget alive.
  weak->isWeakReferenceIs(true);
  widget = nullptr; // the last reference: told, then freed
  EXPECT_THAT(log, ElementsAre("w zero"));
  EXPECT_EQ(weak->notifier(), nullptr);
  weak->notifierIs(nullptr); // touches nothing freed
  weak->isRegisteredNotifieeIs(false);
}

TEST_F(ObserverListTest, ZeroReferencesLetsTheEntityLiveWhenSomebodyTakesIt) {
  Kiv::Ptr<Kiv::Entity> rescued;
  class Rescuer : public Widget::NotifieeConst {
  public:
    Rescuer(std::vector<std::string>& log, Kiv::Ptr<Kiv::Entity>& into)
        : NotifieeConst(log, "r"), into(into) {}
    void onZeroReferences() override {
      // Storing the entity takes the count from zero to 1, and turning strong on the next line
      // takes it to 2, the number checked at the end. The cast is needed because entity() gives a
      // const pointer.
      into = const_cast<Kiv::Entity*>(entity());
      isWeakReferenceIs(false); // hold it from now on
    }
    Kiv::Ptr<Kiv::Entity>& into;
  };
  auto r = Kiv::make<Rescuer>(log, rescued);
  r->isRegisteredNotifieeIs(true);
  r->notifierIs(widget);
  // Without this the observer's own reference would keep the count above zero, and
  // onZeroReferences would not be called below.
  r->isWeakReferenceIs(true);
  widget = nullptr;
  ASSERT_TRUE(rescued);
  EXPECT_EQ(rescued->references(), 2u);
}

TEST_F(ObserverListTest, SwitchingNotificationOffUnregistersAndOnRegistersAgain) {
  auto n = observe("n");
  n->hasNotificationActiveIs(true);
  // Switching off takes the observer out of the list but leaves its notifier named, so switching
  // on again is enough to link it back to the same widget.
  n->hasNotificationActiveIs(false);
  EXPECT_FALSE(n->isRegisteredNotifiee());
  EXPECT_EQ(widget->observers.count(), 0u);
  n->hasNotificationActiveIs(true);
  EXPECT_TRUE(n->isRegisteredNotifiee());
  EXPECT_EQ(widget->observers.count(), 1u);
}

TEST_F(ObserverListTest, ObserversLinkedDuringAWalkHearTheNextOneInListOrder) {
  auto a = observe<Hook>("a");
  auto b = observe("b");
  std::vector<Kiv::Ptr<Widget::NotifieeConst>> late;
  // Enough to move the list's storage under the walk, adapters among them.
  a->then = [&] {
    // Later walks call this handler again, so a filled vector stops it from adding ten more each
    // time.
    if (!late.empty()) return;
    // Even numbers become adapters' observers s0 to s8 and odd ones ordinary observers t1 to t9.
    // On the next walk the s group comes before a, newest first, and the t group after b, oldest
    // first.
    for (int i = 0; i < 10; ++i)
      late.push_back(observe((i % 2 ? "t" : "s") + std::to_string(i), i % 2 == 0));
  };
  widget->poke();
  EXPECT_THAT(log, ElementsAre("a", "b"));
  log.clear();
  widget->poke();
  EXPECT_THAT(log,
              ElementsAre("s8", "s6", "s4", "s2", "s0", "a", "b", "t1", "t3", "t5", "t7", "t9"));
}

TEST_F(ObserverListTest, AnObserverLetGoOfByItsOwnHandlerStaysWholeUntilItReturns) {
  for (bool unlinkFirst : {false, true}) {
    log.clear();
    auto a = observe<Hook>("a");
    auto b = observe("b");
    // The handler empties the pointer a, so the observer has to be reached through a plain
    // pointer. That is valid only because the object is kept until its handler returns.
    Hook* const raw = a.ptr();
    a->then = [&] {
      // Run both ways, because an observer already out of the list when its last reference goes
      // must be kept just as long as one still linked.
      if (unlinkFirst) a->isRegisteredNotifieeIs(false);
      a = nullptr;
      raw->log.push_back(raw->tag + " still here");
    };
    widget->poke();
    // Destroyed by the walk, outside the handlers' guard, before the next.
    EXPECT_THAT(log, ElementsAre("a", "a still here", "a gone", "b")) << unlinkFirst;
    EXPECT_EQ(widget->observers.count(), 1u);
  }
}

// Throws from its handler, after letting go of itself when `letGo`, and
// from onNotificationException too when `rethrow`.
class Thrower : public Hook {
public:
  using Hook::Hook;
  // Logs the id first, so the call can be seen even when this handler throws too.
  void onNotificationException(Kiv::AttributeId id) override {
    log.push_back(tag + " told " + std::to_string(id));
    if (rethrow) throw Kiv::InternalException("again");
  }
  bool rethrow = false;
};

TEST_F(ObserverListTest, AThrowingHandlerIsToldWholeInEitherPartOfTheList) {
  for (bool adapter : {false, true})
    for (bool letGo : {false, true})
      for (bool rethrow : {false, true}) {
        SCOPED_TRACE(::testing::Message() << adapter << letGo << rethrow);
        log.clear();
        // Each combination gets a fresh widget, so nothing linked or left behind by the one before
        // can affect the counts.
        widget = Kiv::make<Widget>(Kiv::Name("w"));
        auto a = observe<Thrower>("a", adapter);
        auto b = observe("b");
        a->rethrow = rethrow;
        Thrower* const raw = a.ptr();
        a->then = [&] {
          if (letGo) a = nullptr;
          throw Kiv::InternalException("handler");
        };
        // An error thrown by the handler alone stays inside the walk. Only one thrown again by
        // onNotificationException comes out of poke.
        if (rethrow)
          EXPECT_THROW(widget->poke(), Kiv::InternalException);
        else
          widget->poke();
        // The observer hears of its error whole; one let go of goes after,
        // outside the handlers' guard; the walk goes on unless that threw.
        std::vector<std::string> want{"a", "a told 300"};
        if (letGo) want.push_back("a gone");
        if (!rethrow) want.push_back("b");
        EXPECT_EQ(log, want);
        EXPECT_EQ(widget->observers.count(), letGo ? 1u : 2u);
        // A walk left by an exception leaves the list whole for the next.
        log.clear();
        // The observer is still linked and would throw again on the second poke, so its action is
        // cleared. After letGo the plain pointer refers to a destroyed object and must not be
        // used.
        if (!letGo) raw->then = nullptr;
        widget->poke();
        if (letGo)
          EXPECT_THAT(log, ElementsAre("b"));
        else
          EXPECT_THAT(log, ElementsAre("a", "b"));
      }
}

TEST_F(ObserverListTest, AWalkOverAnEntityThatAHandlerFreesTellsTheRestAndEnds) {
  auto a = observe<Hook>("a");
  auto b = observe("b");
  a->isWeakReferenceIs(true);
  b->isWeakReferenceIs(true);
  // Takes no reference, so with both observers weak the fixture's pointer is the last one. It must
  // not be used once poke has returned, since the widget is freed during the call.
  Widget* const w = widget.ptr();
  a->then = [&] { widget = nullptr; };
  w->poke();
  // Detached as the entity goes, the rest of the walk still tells the
  // observers it began with.
  EXPECT_THAT(log, ElementsAre("a", "a zero", "b zero", "a detached", "b"));
  EXPECT_EQ(a->notifier(), nullptr);
  EXPECT_EQ(b->notifier(), nullptr);
}

TEST_F(ObserverListTest, ANotifierGoingDetachesTheLinkedInListOrderThenTheWaitingLatestFirst) {
  std::vector<Kiv::Ptr<Hook>> all;
  for (char const* tag : {"a", "s", "p1", "b", "p2"}) {
    // Compares text, not addresses, because one side is a std::string.
    all.push_back(observe<Hook>(tag, tag == std::string("s")));
    all.back()->isWeakReferenceIs(true);
    // The two p observers stay attached to the widget but unregistered. They are not told of zero
    // references, yet they must still be detached, or they would keep a pointer to a freed widget.
    if (tag[0] == 'p') all.back()->isRegisteredNotifieeIs(false);
  }
  widget = nullptr;
  EXPECT_THAT(log, ElementsAre("s zero", "a zero", "b zero", "s detached", "a detached",
                               "b detached", "p2 detached", "p1 detached"));
  for (auto const& n : all)
    EXPECT_EQ(n->notifier(), nullptr);
}

TEST_F(ObserverListTest, AnObserverLetGoOfWhileItsNotifierGoesIsToldWholeThenGoes) {
  for (bool waiting : {false, true}) {
    SCOPED_TRACE(waiting);
    log.clear();
    widget = Kiv::make<Widget>(Kiv::Name("w"));
    auto a = observe<Hook>("a");
    auto b = observe<Hook>("b");
    a->isWeakReferenceIs(true);
    b->isWeakReferenceIs(true);
    if (waiting) b->isRegisteredNotifieeIs(false);
    a->gone = [&] { b = nullptr; };
    widget = nullptr;
    std::vector<std::string> want{"a zero"};
    if (!waiting) want.push_back("b zero");
    for (char const* step : {"a detached", "b detached", "b gone"})
      want.push_back(step);
    EXPECT_EQ(log, want);
  }
}

// A waiting observer that leaves during a walk leaves the list with one
// place, which the walk gives back to the lone form as it ends (the checked
// build stops at a storage kept for one).
TEST_F(ObserverListTest, AWaitingObserverLeavingDuringAWalkLeavesALoneOne) {
  auto a = observe<Hook>("a");
  auto p = observe("p");
  p->isRegisteredNotifieeIs(false);
  a->then = [&] { p = nullptr; };
  widget->poke();
  widget->poke();
  EXPECT_THAT(log, ElementsAre("a", "a"));
  EXPECT_EQ(widget->observers.count(), 1u);
}

// An observer of the random run below: its turns, and what it hears of its
// notifier going, are the run's.
class Churner : public Widget::NotifieeConst {
public:
  Churner(std::vector<std::string>& log, int id, std::function<void(Churner&)> const& turn,
          std::vector<int>& whole)
      : NotifieeConst(log, std::to_string(id)), id(id), turn(turn), whole(whole) {
    whole.push_back(id);
  }
  ~Churner() override { std::erase(whole, id); }
  void onPoke() override { turn(*this); }
  void onNotificationException(Kiv::AttributeId) override {
    if (std::exchange(rethrow, false)) throw Kiv::InternalException("again");
  }
  void onNotifierGone() override { turn(*this); }
  int const id;
  bool rethrow = false;
  std::function<void(Churner&)> const& turn;
  std::vector<int>& whole; // the observers not yet destroyed
};

// Observers join, leave, go, come back, move to another notifier and back,
// throw and walk again from inside the handlers, at random. Each walk tells,
// in list order, only observers linked at its start (or let go of and kept
// whole by an outer walk), and every one of them that nobody let go of
// meanwhile; between walks the list keeps the order of its model. Last,
// observers let go of one another as their notifier goes. The checked build
// checks the list at every step.
TEST_F(ObserverListTest, RandomChangesFromInsideHandlersKeepEveryWalkToItsStart) {
  std::mt19937 rng(20270105);
  auto chance = [&](unsigned in) { return rng() % in == 0; };
  std::vector<int> whole; // outlives the observers, which name it
  auto other = Kiv::make<Widget>(Kiv::Name("v"));
  std::vector<Kiv::Ptr<Churner>> held;
  std::vector<int> front, back; // the list's order: the adapters', then the others
  struct Walk {
    std::vector<int> start, told, lost, late;
    bool left = false; // by an exception
  };
  std::vector<Walk> walks;
  int next = 0;
  std::size_t most = 0; // observers held at most, from 2 to 16 by turns
  std::function<void(Churner&)> turn;
  std::vector<int> gone; // told onNotifierGone

  auto linked = [&](Churner const& n) {
    return n.isRegisteredNotifiee() && n.notifier() == widget.ptr();
  };
  auto order = [&] {
    std::vector<int> all(front);
    all.insert(all.end(), back.begin(), back.end());
    return all;
  };
  auto unlinked = [&](int id) {
    std::erase(front, id);
    std::erase(back, id);
  };
  // Runs `change` on `n` and follows it in the model.
  auto follow = [&](Churner& n, auto change) {
    int const id = n.id;
    bool const adapter = bool(n.reactor);
    bool const was = linked(n);
    bool const kept = change();
    if (was && (!kept || !linked(n))) unlinked(id);
    if (!kept || was || !linked(n)) return;
    if (adapter)
      front.insert(front.begin(), id);
    else
      back.push_back(id);
  };
  auto poke = [&] {
    // One let go of while an outer walk keeps it whole may be told.
    std::vector<int> late;
    for (int id : whole)
      if (std::ranges::none_of(held, [&](auto const& h) { return h->id == id; }))
        late.push_back(id);
    walks.push_back({order(), {}, {}, late, false});
    try {
      widget->poke();
    } catch (Kiv::InternalException const&) {
      walks.back().left = true;
    }
    Walk const w = std::move(walks.back());
    walks.pop_back();
    // Told in list order, only observers linked at the start, each once.
    auto at = w.start.begin();
    for (int id : w.told) {
      if (std::ranges::count(w.late, id)) continue;
      at = std::find(at, w.start.end(), id);
      ASSERT_NE(at, w.start.end()) << "told " << id << " out of turn";
      ++at;
    }
    if (w.left) return;
    for (int id : w.start)
      if (std::ranges::count(w.lost, id) == 0) {
        EXPECT_EQ(std::ranges::count(w.told, id), 1) << id;
      }
  };
  auto pick = [&]() -> Churner* {
    return held.empty() ? nullptr : held[rng() % held.size()].ptr();
  };
  auto change = [&](Churner* self) {
    switch (rng() % 8) {
      case 0: // one joins, linked or waiting
        if (held.size() < most) {
          auto n = Kiv::make<Churner>(log, next++, turn, whole);
          if (chance(3)) n->reactor = Kiv::make<AdapterReactor>();
          bool const waiting = chance(4);
          follow(*n, [&] {
            n->isRegisteredNotifieeIs(!waiting);
            n->notifierIs(widget);
            return true;
          });
          held.push_back(n);
        }
        break;
      case 1:
      case 2: // one is registered or unregistered
        if (Churner* n = pick())
          follow(*n, [&] {
            n->isRegisteredNotifieeIs(!n->isRegisteredNotifiee());
            return true;
          });
        break;
      case 3: // one moves to the other notifier, or back
        if (Churner* n = pick())
          follow(*n, [&] {
            n->notifierIs(n->notifier() == widget.ptr() ? other : widget);
            return true;
          });
        break;
      case 4: // one is let go of, maybe the one told
        if (Churner* n = chance(3) && self ? self : pick()) {
          int const id = n->id;
          follow(*n, [&] {
            std::erase_if(held, [&](auto const& h) { return h.ptr() == n; });
            return false;
          });
          for (Walk& w : walks)
            w.lost.push_back(id);
        }
        break;
      case 5: // a walk inside the walk
        if (self && walks.size() < 4) poke();
        break;
      case 6: // the handler throws, and maybe what it is told of that too
        if (self && !walks.empty()) {
          self->rethrow = chance(2);
          throw Kiv::InternalException("handler");
        }
        break;
      case 7: // the one told lets go of itself and takes itself up again
        if (self && std::ranges::count(held, self, &Kiv::Ptr<Churner>::ptr)) {
          follow(*self, [&] {
            std::erase_if(held, [&](auto const& h) { return h.ptr() == self; });
            held.push_back(Kiv::Ptr<Churner>(self));
            return true;
          });
          for (Walk& w : walks)
            w.lost.push_back(self->id);
        }
        break;
    }
  };
  turn = [&](Churner& n) {
    if (!walks.empty()) walks.back().told.push_back(n.id);
    for (unsigned k = rng() % 3; k-- > 0;)
      change(&n);
  };

  for (int round = 0; round < 3000; ++round) {
    most = std::size_t(2) << (round / 200 % 4);
    if (chance(3))
      poke();
    else
      change(nullptr);
    std::vector<int> listed;
    for (Kiv::NotifieeConst* p : widget->observers)
      listed.push_back(static_cast<Churner*>(p)->id);
    ASSERT_EQ(listed, order()) << "round " << round;
    ASSERT_EQ(widget->observers.count(), listed.size());
    log.clear();
  }
  // The notifier goes; its observers let go of one another as they hear
  // it, and each is told whole, once.
  std::vector<int> named;
  for (auto const& n : held) {
    n->isWeakReferenceIs(true);
    if (n->id % 4) n->notifierIs(widget);
    if (n->notifier() == widget.ptr()) named.push_back(n->id);
  }
  turn = [&](Churner& n) {
    gone.push_back(n.id);
    if (held.empty() || chance(2)) return;
    Kiv::Ptr<Churner> const victim = held[rng() % held.size()];
    std::erase(held, victim);
  };
  widget = nullptr;
  std::ranges::sort(gone);
  std::ranges::sort(named);
  EXPECT_EQ(gone, named);
  for (auto const& n : held)
    EXPECT_EQ(n->notifier(), std::ranges::count(named, n->id) ? nullptr : other.ptr()) << n->id;
}

TEST_F(ObserverListTest, AListOfManyObserversIsWalkedWhole) {
  std::vector<Kiv::Ptr<Widget::NotifieeConst>> all;
  for (int i = 0; i < 20; ++i)
    all.push_back(observe(std::to_string(i)));
  // One of the twenty stops listening, so 19 are told, while the first and last keep their places.
  all[3]->isRegisteredNotifieeIs(false);
  widget->poke();
  EXPECT_EQ(log.size(), 19u);
  EXPECT_EQ(log.front(), "0");
  EXPECT_EQ(log.back(), "19");
}

// A list's one observer is kept without storage; these are the steps in and
// out of that state while walks are on.
TEST_F(ObserverListTest, TheCountersFollowAListFromOneObserverToManyAndBack) {
  // Each link and each unlink adds one to the modification count. Here the links are a, b, a again
  // and c, and the unlinks are a, b, a and c, which makes 8 at the end.
  auto& list = widget->observers;
  auto a = observe("a", true);
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.modificationCount(), 1u);
  EXPECT_EQ(list.head(), a.ptr());
  a->isRegisteredNotifieeIs(false); // waiting: counted as no observer
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(list.modificationCount(), 2u);
  auto b = observe("b");
  a->isRegisteredNotifieeIs(true); // an adapter's observer: first again
  EXPECT_EQ(list.count(), 2u);
  EXPECT_EQ(list.modificationCount(), 4u);
  widget->poke();
  EXPECT_THAT(log, ElementsAre("a", "b"));
  b = nullptr;
  EXPECT_EQ(list.modificationCount(), 5u);
  auto c = observe("c");
  EXPECT_EQ(list.head(), a.ptr()); // still first
  a = nullptr;
  c = nullptr;
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.modificationCount(), 8u);
  log.clear();
  widget->poke();
  EXPECT_TRUE(log.empty());
}

TEST_F(ObserverListTest, ALoneObserversHandlerChangesTheListWithoutBeingToldAgain) {
  struct Case {
    char const* name;
    std::function<void(ObserverListTest&, Kiv::Ptr<Hook>&, Kiv::Ptr<Widget::NotifieeConst>&)> then;
    std::vector<std::string> first;  // told by the poke whose handler changes the list
    std::vector<std::string> second; // told by the next
    // The number of observers linked after both pokes.
    U32 count;
  };
  std::vector<Case> const cases{
      {"adds another, which the walk does not tell",
       [](auto& t, auto&, auto& b) { b = t.observe("b"); },
       {"a"},
       {"a", "b"},
       2},
      {"adds an adapter's observer, which goes first next time",
       [](auto& t, auto&, auto& b) { b = t.observe("b", true); },
       {"a"},
       {"b", "a"},
       2},
      {"adds another and lets go of it",
       [](auto& t, auto&, auto& b) {
         b = t.observe("b");
         b = nullptr;
       },
       {"a"},
       {"a"},
       1},
      {"adds another and unregisters itself",
       [](auto& t, auto& a, auto& b) {
         b = t.observe("b");
         a->isRegisteredNotifieeIs(false);
       },
       {"a"},
       {"b"},
       1},
      {"adds another and lets go of itself",
       [](auto& t, auto& a, auto& b) {
         Hook* const raw = a.ptr();
         b = t.observe("b");
         a = nullptr;
         raw->log.push_back("a still here");
       },
       {"a", "a still here", "a gone"},
       {"b"},
       1},
      {"adds another, pokes and lets go of itself",
       [](auto& t, auto& a, auto& b) {
         Hook* const raw = a.ptr();
         b = t.observe("b");
         t.widget->poke();
         a = nullptr;
         // The inner poke tells a and b, because b was linked before that walk began. The outer
         // walk began with a alone and does not tell b, hence a, a, b in the log.
         raw->log.push_back("a still here");
       },
       {"a", "a", "b", "a still here", "a gone"},
       {"b"},
       1},
      {"lets go of itself",
       [](auto&, auto& a, auto&) {
         Hook* const raw = a.ptr();
         a = nullptr;
         raw->log.push_back("a still here");
       },
       {"a", "a still here", "a gone"},
       {},
       0},
      {"unregisters and lets go of itself, after adding and freeing another",
       [](auto& t, auto& a, auto& b) {
         Hook* const raw = a.ptr();
         b = t.observe("b");
         b = nullptr;
         a->isRegisteredNotifieeIs(false);
         a = nullptr;
         raw->log.push_back("a still here");
       },
       {"a", "a still here", "a gone"},
       {},
       0},
      {"pokes again, and is told inside its handler",
       [](auto& t, auto& a, auto&) {
         t.widget->poke();
         a->log.push_back("a back");
       },
       {"a", "a", "a back"},
       {"a"},
       1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    widget = Kiv::make<Widget>(Kiv::Name("w"));
    log.clear();
    auto a = observe<Hook>("a");
    // Declared outside the handler so that an observer added there lives on for the second poke.
    Kiv::Ptr<Widget::NotifieeConst> b;
    bool done = false;
    a->then = [&] {
      // The flag is set before the change runs, so a nested poke, or the second one, finds it set
      // and only logs the tag.
      if (!std::exchange(done, true)) c.then(*this, a, b);
    };
    widget->poke();
    EXPECT_EQ(log, c.first);
    log.clear();
    widget->poke();
    EXPECT_EQ(log, c.second);
    EXPECT_EQ(widget->observers.count(), c.count);
  }
}

TEST_F(ObserverListTest, ObserversLeavingDuringAWalkLeaveALoneOneThatIsToldAlone) {
  // Removed by another's handler before its turn, the second is not told,
  // and the first is the list's one observer after the walk.
  auto a = observe<Hook>("a");
  auto b = observe<Hook>("b");
  auto c = observe("c");
  a->then = [&] {
    // On the second poke b is already empty and the handler has nothing left to remove.
    if (!b) return;
    b = nullptr;
    // c leaves the list and is then freed, all before its turn. It is a plain observer, so its end
    // leaves no line in the log.
    c->isRegisteredNotifieeIs(false);
    c = nullptr;
  };
  widget->poke();
  EXPECT_THAT(log, ElementsAre("a", "b gone"));
  EXPECT_EQ(widget->observers.count(), 1u);
  log.clear();
  widget->poke();
  EXPECT_THAT(log, ElementsAre("a"));
  // The one left is let go of by its own handler inside an inner walk.
  auto d = observe("d");
  Hook* const raw = a.ptr();
  int depth = 0;
  a->then = [&] {
    // The outer call finds 0 and pokes again; the inner call finds 1 and lets go of the observer.
    // Its outer handler is still running, so "a gone" must come after "a back". Both walks go on
    // to d, which is why d appears twice.
    if (depth++) {
      a = nullptr;
      return;
    }
    widget->poke();
    raw->log.push_back("a back");
  };
  log.clear();
  widget->poke();
  EXPECT_THAT(log, ElementsAre("a", "a", "d", "a back", "a gone", "d"));
  EXPECT_EQ(widget->observers.count(), 1u);
}

TEST_F(ObserverListTest, ALoneObserverThatThrowsIsToldWhole) {
  for (bool letGo : {false, true})
    for (bool rethrow : {false, true}) {
      SCOPED_TRACE(::testing::Message() << letGo << rethrow);
      log.clear();
      widget = Kiv::make<Widget>(Kiv::Name("w"));
      auto a = observe<Thrower>("a");
      a->rethrow = rethrow;
      a->then = [&] {
        if (letGo) a = nullptr;
        throw Kiv::InternalException("handler");
      };
      if (rethrow)
        EXPECT_THROW(widget->poke(), Kiv::InternalException);
      else
        widget->poke();
      std::vector<std::string> want{"a", "a told 300"};
      if (letGo) want.push_back("a gone");
      EXPECT_EQ(log, want);
      EXPECT_EQ(widget->observers.count(), letGo ? 0u : 1u);
      // The guard opened for handlers must be closed again even when the walk is left by an
      // exception; otherwise later range errors would wrongly count as expected.
      EXPECT_FALSE(Kiv::Expect::expected(Kiv::ExceptionIds::range));
    }
}

TEST_F(ObserverListTest, ALoneObserverWhoseHandlerFreesTheEntityIsDetachedAndReturns) {
  auto a = observe<Hook>("a");
  a->isWeakReferenceIs(true);
  Widget* const w = widget.ptr();
  a->then = [&] {
    widget = nullptr;
    a->log.push_back("a back");
  };
  w->poke();
  EXPECT_THAT(log, ElementsAre("a", "a zero", "a detached", "a back"));
  EXPECT_EQ(a->notifier(), nullptr);
  a->isRegisteredNotifieeIs(false); // touches nothing freed
}

// The checks of the framework's packed invariants run in the sanitizer
// build and in no other, where their conditions are not even evaluated.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif
#if KIV_CHECK_INVARIANTS
constexpr bool kChecked = true;
#else
constexpr bool kChecked = false;
#endif

TEST(InvariantTest, TheChecksRunInTheSanitizerBuildAlone) {
  EXPECT_EQ(kChecked, kSanitized);
  int evaluated = 0;
  auto holds = [&] { return ++evaluated > 0; };
  KIV_INVARIANT(holds());
  EXPECT_EQ(evaluated, kChecked ? 1 : 0);
}

#if KIV_CHECK_INVARIANTS
using ObserverListDeathTest = ObserverListTest;

// Linked twice, an observer would have two places, and the list's check
// stops the program, whether the list keeps it alone or in its storage.
TEST_F(ObserverListDeathTest, AnObserverLinkedTwiceStopsTheCheckedBuild) {
  for (bool alone : {true, false}) {
    SCOPED_TRACE(alone);
    auto n = observe("n");
    auto m = alone ? nullptr : observe("m");
    EXPECT_DEATH(widget->observers.link(n.ptr()), "Kiv invariant broken: !holds\\(n\\)");
  }
}
#endif

} // namespace
