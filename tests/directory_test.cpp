// The controller directory: its member collections and its observers.
#include <Inventory/Ucd9012ControllerDir.h>
#include <Kiv/StreamAdapter.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::Name;
using Kiv::U32;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Log = std::vector<std::string>;
using Dir = Ucd9012ControllerDir;

// The reactor of an attribute-log state adapter's observer.
class Adapter : public Kiv::Entity::KivNboAttrLogSa {};

// Logs every keyed directory notification as "<collection id> <name>".
class Recorder : public Dir::Notifiee {
public:
  // The log is held by reference, so it must outlive the recorder. A tag such as "S1:" goes in
  // front of the entries and tells apart several recorders that share one log.
  explicit Recorder(Log& log, std::string tag = "") : log_(log), tag_(std::move(tag)) {}

  void onPowerController(Name n) override { hear(Dir::powerControllerId, n); }
  void onUcd9032PowerController(Name n) override { hear(Dir::ucd9032PowerControllerId, n); }
  void onPsocPowerController(Name n) override { hear(Dir::psocPowerControllerId, n); }
  void onZeroReferences() override {
    log_.push_back(tag_ + "zero");
    if (throws) throw std::runtime_error("zero");
  }
  void onNotificationException(Kiv::AttributeId id) override {
    log_.push_back(tag_ + "exception " + std::to_string(id));
  }
  // Null until a test sets reactor, which makes the recorder an ordinary observer. With an Adapter
  // set, the directory puts it ahead of the ordinary ones.
  Kiv::PtrInterface* kivReactor() const override { return reactor.ptr(); }

  std::function<void(Name const&)> inside; // runs inside each keyed handler
  Kiv::Ptr<Kiv::PtrInterface> reactor;
  // Makes the keyed handlers and onZeroReferences throw after logging. onNotificationException
  // ignores it, so the failure can still be recorded.
  bool throws = false;

private:
  // The entry is written first, then inside runs, then the throw follows, so a test sees the call
  // in the log whatever happens later.
  void hear(Kiv::AttributeId id, Name const& n) {
    log_.push_back(tag_ + std::to_string(id) + " " + std::string(n.view()));
    if (inside) inside(n);
    if (throws) throw std::runtime_error("handler");
  }
  Log& log_;
  std::string tag_;
};

Kiv::Ptr<Recorder> watch(Kiv::Ptr<Dir> const& dir, Log& log, std::string tag = "") {
  auto r = Kiv::make<Recorder>(log, std::move(tag));
  r->isRegisteredNotifieeIs(true);
  r->notifierIs(dir);
  return r;
}

// The twins of each collection, so one test covers all three.
struct PowerControllers {
  // This is 258, the first part of the expected log entries; the two twins below have 259 and 260.
  static constexpr Kiv::AttributeId id = Dir::powerControllerId;
  static auto is(Dir& d, Name n, SmbusDeviceId i) { return d.powerControllerIs(n, i); }
  static auto del(Dir& d, Name n) { return d.powerControllerDel(n); }
  static auto get(Dir& d, Name n) { return d.powerController(n); }
  static void delAll(Dir& d) { d.powerControllerDelAll(); }
};
struct Ucd9032PowerControllers {
  static constexpr Kiv::AttributeId id = Dir::ucd9032PowerControllerId;
  static auto is(Dir& d, Name n, SmbusDeviceId i) { return d.ucd9032PowerControllerIs(n, i); }
  static auto del(Dir& d, Name n) { return d.ucd9032PowerControllerDel(n); }
  static auto get(Dir& d, Name n) { return d.ucd9032PowerController(n); }
  static void delAll(Dir& d) { d.ucd9032PowerControllerDelAll(); }
};
struct PsocPowerControllers {
  static constexpr Kiv::AttributeId id = Dir::psocPowerControllerId;
  static auto is(Dir& d, Name n, SmbusDeviceId i) { return d.psocPowerControllerIs(n, i); }
  static auto del(Dir& d, Name n) { return d.psocPowerControllerDel(n); }
  static auto get(Dir& d, Name n) { return d.psocPowerController(n); }
  static void delAll(Dir& d) { d.psocPowerControllerDelAll(); }
};

// A directory with one observer, for each collection in turn.
template <class C> class CollectionTest : public ::testing::Test {
protected:
  // With the fixture's empty tag a recorder writes exactly this text: for PowerControllers and "A"
  // it is "258 A".
  std::string heard(char const* name) { return std::to_string(C::id) + " " + name; }

  // The order of these members matters: the observer's initializer uses dir and log, and
  // destruction runs in reverse, so the observer goes before the log it refers to.
  Kiv::Ptr<Dir> dir = ucd9012ControllerDirFactory("dir");
  Log log;
  Kiv::Ptr<Recorder> observer = watch(dir, log);
};
using Collections =
    ::testing::Types<PowerControllers, Ucd9032PowerControllers, PsocPowerControllers>;
TYPED_TEST_SUITE(CollectionTest, Collections);

TYPED_TEST(CollectionTest, CreatingAMemberParentsItAndTellsEveryObserverOnce) {
  auto& d = *this->dir;
  bool foundInside = false;
  // The lookup from within the handler succeeds only if the member is in its collection before
  // observers are told.
  this->observer->inside = [&](Name const& n) { foundInside = TypeParam::get(d, n) != nullptr; };
  Log other;
  auto second = watch(this->dir, other);

  auto a = TypeParam::is(d, "A", SmbusDeviceId(0x20));
  EXPECT_EQ(a->parent(), &d);
  EXPECT_EQ(a->parentAttrId(), TypeParam::id);
  EXPECT_EQ(a->name(), Name("A"));
  EXPECT_EQ(a->deviceId(), SmbusDeviceId(0x20));
  EXPECT_EQ(d.version(), 1u);
  EXPECT_THAT(this->log, ElementsAre(this->heard("A")));
  EXPECT_THAT(other, ElementsAre(this->heard("A")));
  EXPECT_TRUE(foundInside);
}

TYPED_TEST(CollectionTest, FindingAMemberAgainRaisesTheVersionAndTellsNobody) {
  auto& d = *this->dir;
  auto a = TypeParam::is(d, "A", SmbusDeviceId(0x20));
  this->log.clear();
  EXPECT_EQ(TypeParam::is(d, "A", SmbusDeviceId(0x20)), a);
  EXPECT_EQ(d.version(), 2u);
  EXPECT_THAT(this->log, IsEmpty());
}

TYPED_TEST(CollectionTest, AnotherDeviceIdIsNameInUseAndChangesNothing) {
  auto& d = *this->dir;
  auto a = TypeParam::is(d, "A", SmbusDeviceId(0x20));
  this->log.clear();
  try {
    TypeParam::is(d, "A", SmbusDeviceId(0x21));
    FAIL() << "no error";
  } catch (Kiv::NameInUseException const& e) {
    // The message gives the requested id first and the member's current id second, both in hex.
    EXPECT_STREQ(e.what(), "Reinstantiating the entity with name 'A' where constructor parameter "
                           "attribute _deviceId has a different value of 0x21 than the current "
                           "value of 0x20 not allowed");
  }
  EXPECT_EQ(d.version(), 1u);
  EXPECT_THAT(this->log, IsEmpty());
  EXPECT_EQ(TypeParam::get(d, "A"), a);
  EXPECT_EQ(a->deviceId(), SmbusDeviceId(0x20));
}

TYPED_TEST(CollectionTest, RemovingTakesTheMemberOutBeforeTellingAndAnAbsentNameIsNothing) {
  auto& d = *this->dir;
  EXPECT_EQ(TypeParam::del(d, "A"), nullptr);
  TypeParam::delAll(d);
  EXPECT_EQ(d.version(), 0u);
  EXPECT_THAT(this->log, IsEmpty());

  auto a = TypeParam::is(d, "A", SmbusDeviceId(0x20));
  this->log.clear();
  bool goneInside = false;
  // Starts as the directory, and goneInside as false, so the checks below pass only if the handler
  // ran and saw the member detached.
  Kiv::Entity* parentInside = &d;
  this->observer->inside = [&](Name const& n) {
    goneInside = TypeParam::get(d, n) == nullptr;
    parentInside = a->parent();
  };
  EXPECT_EQ(TypeParam::del(d, "A"), a);
  EXPECT_EQ(d.version(), 2u);
  // A removal is announced with the same id and name as a creation; a handler tells them apart by
  // looking the name up.
  EXPECT_THAT(this->log, ElementsAre(this->heard("A")));
  EXPECT_TRUE(goneInside);
  EXPECT_EQ(parentInside, nullptr);
  // The parent is cleared, but the attribute id of the former collection stays readable.
  EXPECT_EQ(a->parentAttrId(), TypeParam::id);
  // The pointer a still holds the removed member, so the new one cannot take its address and the
  // comparison is meaningful.
  EXPECT_NE(TypeParam::is(d, "A", SmbusDeviceId(0x20)), a) << "a removed member is not reused";
}

TYPED_TEST(CollectionTest, AThrowingObserverIsToldWithTheCollectionsIdAndTheOthersStillHear) {
  this->observer->throws = true;
  Log other;
  auto second = watch(this->dir, other);
  auto a = TypeParam::is(*this->dir, "A", SmbusDeviceId(0x20));
  EXPECT_NE(a, nullptr);
  EXPECT_THAT(this->log,
              ElementsAre(this->heard("A"), "exception " + std::to_string(TypeParam::id)));
  EXPECT_THAT(other, ElementsAre(this->heard("A")));
}

TYPED_TEST(CollectionTest, OnlyTheAccessorCountsAnAccess) {
  auto& d = *this->dir;
  TypeParam::is(d, "A", SmbusDeviceId(0x20));
  TypeParam::is(d, "A", SmbusDeviceId(0x20));
  TypeParam::del(d, "B");
  TypeParam::delAll(d);
  EXPECT_EQ(d.accessCount(), 0u);
  // delAll has emptied the collection, so both lookups miss, and each still counts as an access.
  TypeParam::get(d, "A");
  TypeParam::get(d, "B");
  EXPECT_EQ(d.accessCount(), 2u);
}

TEST(DirectoryTest, OneNameMayStandInEveryCollectionAsThreeMembers) {
  auto dir = ucd9012ControllerDirFactory("dir");
  Kiv::Ptr<Ucd9012ControllerBase> a = dir->powerControllerIs("A", SmbusDeviceId(1));
  Kiv::Ptr<Ucd9012ControllerBase> b = dir->ucd9032PowerControllerIs("A", SmbusDeviceId(2));
  Kiv::Ptr<Ucd9012ControllerBase> c = dir->psocPowerControllerIs("A", SmbusDeviceId(3));
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_NE(ucd9012ControllerDirFactory("dir"), dir) << "every call makes a new directory";
}

TEST(DirectoryTest, DeleteThroughAnIteratorLeavesItAndSkipsAMemberAlreadyGone) {
  auto dir = ucd9012ControllerDirFactory("dir");
  Log log;
  auto observer = watch(dir, log);
  auto a = dir->powerControllerIs("A", SmbusDeviceId(1));
  auto it = dir->powerControllerIter();
  ASSERT_EQ(it.ptr(), a.ptr());
  log.clear();
  EXPECT_EQ(dir->powerControllerDel(it), a);
  EXPECT_EQ(it.ptr(), a.ptr()) << "the iterator is not moved";
  EXPECT_THAT(log, ElementsAre("258 A"));

  // The iterator still names the removed member; a new one under its name stays.
  auto fresh = dir->powerControllerIs("A", SmbusDeviceId(1));
  U32 version = dir->version();
  log.clear();
  // The iterator matches the member it stands on and not the name, so the removed "A" does not
  // take fresh with it.
  EXPECT_EQ(dir->powerControllerDel(it), nullptr);
  EXPECT_EQ(dir->version(), version);
  EXPECT_THAT(log, IsEmpty());
  EXPECT_EQ(dir->powerController("A"), fresh);
}

TEST(DirectoryTest, StateAdaptersObserversHearFirstNewestFirstThenTheOthersInOrder) {
  auto dir = ucd9012ControllerDirFactory("dir");
  Log log;
  // Linked in the order P1, S1, P2, S2; the adapters' observers name their
  // directory before registering, the others after.
  auto observer = [&](char const* tag, bool adapter) {
    auto r = Kiv::make<Recorder>(log, std::string(tag) + ":");
    if (adapter) {
      // The reactor is set before the observer is linked, so the directory finds it whenever it
      // looks.
      r->reactor = Kiv::make<Adapter>();
      r->notifierIs(dir);
      r->isRegisteredNotifieeIs(true);
    } else {
      r->isRegisteredNotifieeIs(true);
      r->notifierIs(dir);
    }
    return r;
  };
  // Declarators in one declaration are initialized left to right, so this gives the link order P1,
  // S1, P2, S2.
  auto p1 = observer("P1", false), s1 = observer("S1", true);
  auto p2 = observer("P2", false), s2 = observer("S2", true);
  dir->psocPowerControllerIs("A", SmbusDeviceId(1));
  EXPECT_THAT(log, ElementsAre("S2:260 A", "S1:260 A", "P1:260 A", "P2:260 A"));
}

TEST(DirectoryTest, ObserversMoveBetweenDirectoriesAndLeaveForANonDirectory) {
  auto one = ucd9012ControllerDirFactory("one"), two = ucd9012ControllerDirFactory("two");
  Log log;
  auto other = watch(two, log, "P:");
  auto s = Kiv::make<Recorder>(log, "S:");
  s->reactor = Kiv::make<Adapter>();
  s->isRegisteredNotifieeIs(true);
  // A repeated registration changes nothing: once a directory is named, its list counts one entry.
  s->isRegisteredNotifieeIs(true);
  EXPECT_EQ(one->notifiees().count(), 0u) << "registered, but naming no directory";
  s->notifierIs(one);
  EXPECT_EQ(one->notifiees().count(), 1u);

  // Naming another directory takes the observer off the first list and adds it to the second, with
  // no unregistering in between.
  s->notifierIs(two);
  EXPECT_EQ(one->notifiees().count(), 0u);
  EXPECT_EQ(two->notifiees().count(), 2u);
  // s joined after other but stands at the head, because its reactor is an adapter.
  EXPECT_EQ(two->notifiees().head(), s.ptr());
  EXPECT_EQ(s->name(), Name("two"));

  // A controller is an entity but no directory, so the observer ends with no notifier, though it
  // is still registered.
  s->notifierIs(Kiv::make<Ucd9012Controller>(Name("c"), SmbusDeviceId(1)));
  EXPECT_EQ(s->notifier(), nullptr);
  EXPECT_EQ(s->name(), Name());
  EXPECT_EQ(two->notifiees().count(), 1u);
  // With no directory named, unregistering, even twice, leaves other as the single entry in the
  // list of two.
  s->isRegisteredNotifieeIs(false);
  s->isRegisteredNotifieeIs(false);
  EXPECT_EQ(two->notifiees().count(), 1u);
}

TEST(DirectoryTest, DestroyingItRemovesEveryMemberCollectionByCollection) {
  auto dir = ucd9012ControllerDirFactory("dir");
  // These references keep the members alive past the directory, so that their parent can be read
  // at the end. The collections are filled in the reverse of the expected removal order, which
  // shows that the order follows the collections and not the creation.
  std::vector<Kiv::Ptr<Ucd9012ControllerBase>> members = {
      dir->psocPowerControllerIs("P", SmbusDeviceId(3)),
      dir->ucd9032PowerControllerIs("U", SmbusDeviceId(2)),
      dir->powerControllerIs("A", SmbusDeviceId(1)),
      dir->powerControllerIs("B", SmbusDeviceId(1)),
  };
  Log log;
  auto observer = watch(dir, log);
  // A weak observer does not keep the directory alive, so dir = nullptr below really destroys it.
  observer->isWeakReferenceIs(true);
  // A handler that holds the dying directory for a moment must not free it again.
  observer->inside = [&](Name const&) {
    Kiv::Ptr<Kiv::PtrInterface const> hold(observer->notifier());
  };
  dir = nullptr;

  // One "zero" and four members. The assertion stops the test before the indexing below if entries
  // are missing.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "zero");
  // Within one collection the order of removal is left open; between collections it is fixed.
  EXPECT_THAT(std::vector<std::string>(log.begin() + 1, log.begin() + 3),
              ::testing::UnorderedElementsAre("258 A", "258 B"));
  EXPECT_EQ(log[3], "259 U");
  EXPECT_EQ(log[4], "260 P");
  for (auto const& m : members)
    EXPECT_EQ(m->parent(), nullptr);
}

TEST(DirectoryTest, AWeakObserverOutlivingItsDirectoryTouchesNothingFreed) {
  Log log;
  auto dir = ucd9012ControllerDirFactory("dir");
  auto observer = watch(dir, log);
  observer->isWeakReferenceIs(true);
  dir = nullptr;
  // The weak observer's pointer is cleared as the directory dies, so the calls below find no
  // directory to reach into.
  EXPECT_EQ(observer->notifier(), nullptr);
  EXPECT_EQ(observer->name(), Name());
  observer->notifierIs(nullptr);
  observer->isRegisteredNotifieeIs(false);
  observer = nullptr;
}

TEST(DirectoryTest, ZeroReferencesTellsEveryObserverEvenAfterOneThrows) {
  auto dir = ucd9012ControllerDirFactory("dir");
  Log log;
  auto first = watch(dir, log, "1:"), second = watch(dir, log, "2:");
  first->throws = true;
  dir->zeroReferencesIs(true);
  // The failure goes back to the observer that threw, with id 5, before the second one is told.
  EXPECT_THAT(log, ElementsAre("1:zero", "1:exception 5", "2:zero"));
}

TEST(DirectoryTest, AttributeStringNamesTheCollectionsAndDefersToTheEntity) {
  auto dir = ucd9012ControllerDirFactory("dir");
  EXPECT_EQ(dir->attributeString(258), Kiv::String8("powerController"));
  EXPECT_EQ(dir->attributeString(259), Kiv::String8("ucd9032PowerController"));
  EXPECT_EQ(dir->attributeString(260), Kiv::String8("psocPowerController"));
  // 257 and 261 lie just outside the directory's own range of 258 to 260. The qualified call skips
  // the directory's override and gives the entity's answer to compare with.
  for (Kiv::AttributeId id : {154, 257, 261})
    EXPECT_EQ(dir->attributeString(id), dir->Kiv::Entity::attributeString(id)) << id;
}

} // namespace
