// The model's state adapters: the entities' hooks that find, make, reuse
// and drop them, and the adapters' observers.
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::NboAttrLog::Out;
using SA = Kiv::StreamAdapter;
using EntitySa = Kiv::Entity::KivNboAttrLogSa;

// Two sides joined in memory; each side's adapters are served by the
// demultiplexer of its input.
struct Link {
  Link() {
    auto sides = Kiv::NboAttrLog::memoryConnection("a", "b");
    a = sides.first;
    b = sides.second;
  }
  ~Link() {
    Kiv::NboAttrLog::demuxDel(a.in.ptr());
    Kiv::NboAttrLog::demuxDel(b.in.ptr());
  }
  Ptr<Kiv::NboAttrLog::Demuxer> demux() const { return Kiv::demuxFor(a.in.ptr()); }

  Kiv::NboAttrLog::Endpoint a, b;
};

// An output with no input behind it: nothing demultiplexes for it.
Ptr<Out> bareOut() { return Kiv::make<Out>(Kiv::make<Kiv::ByteRing>(4096), nullptr, nullptr, "x"); }

// One entity type of the model, with its own adapter class.
struct Kind {
  std::string name;
  std::function<Ptr<Kiv::Entity>()> make;
  std::function<bool(EntitySa const*)> isOwnAdapter;
};

template <class A> std::function<bool(EntitySa const*)> exactly() {
  return [](EntitySa const* sa) { return sa && typeid(*sa) == typeid(A); };
}

std::vector<Kind> const& kinds() {
  static std::vector<Kind> const k = {
      {"VoltageRail", [] { return Ptr<Kiv::Entity>(Kiv::make<VoltageRail>("7", 7)); },
       exactly<VoltageRail::KivNboAttrLogSa>()},
      {"Ucd9012ControllerBase",
       [] { return Ptr<Kiv::Entity>(Kiv::make<Ucd9012ControllerBase>("c", SmbusDeviceId(1))); },
       exactly<Ucd9012ControllerBase::KivNboAttrLogSa>()},
      {"Ucd9012Controller",
       [] { return Ptr<Kiv::Entity>(Kiv::make<Ucd9012Controller>("c", SmbusDeviceId(1))); },
       exactly<Ucd9012Controller::KivNboAttrLogSa>()},
      {"Ucd9032Controller",
       [] { return Ptr<Kiv::Entity>(Kiv::make<Ucd9032Controller>("c", SmbusDeviceId(1))); },
       exactly<Ucd9032Controller::KivNboAttrLogSa>()},
      {"PsocPowerController",
       [] { return Ptr<Kiv::Entity>(Kiv::make<PsocPowerController>("c", SmbusDeviceId(1))); },
       exactly<PsocPowerController::KivNboAttrLogSa>()},
      {"PsocPmbusController",
       [] { return Ptr<Kiv::Entity>(Kiv::make<PsocPmbusController>("c", SmbusDeviceId(1))); },
       exactly<PsocPmbusController::KivNboAttrLogSa>()},
      {"Ucd9012ControllerDir", [] { return Ptr<Kiv::Entity>(ucd9012ControllerDirFactory("d")); },
       exactly<Ucd9012ControllerDir::KivNboAttrLogSa>()},
  };
  return k;
}

Ptr<EntitySa> attach(Kiv::Entity& e, Ptr<Out> const& out, U32 bits = 0) {
  return e.kivNboAttrLogSaIs(bits, 0, out, nullptr);
}

TEST(AttrLogHooksTest, EachTypeMakesItsOwnAdapterOnceAndReusesIt) {
  for (Kind const& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    Link link;
    Ptr<Kiv::Entity> e = kind.make();
    EXPECT_TRUE(e->kivHasAttrLogInterface());
    EXPECT_FALSE(e->kivNboAttrLogSa(link.a.out));

    auto sa = attach(*e, link.a.out);
    EXPECT_TRUE(kind.isOwnAdapter(sa.ptr()));
    EXPECT_TRUE(sa->hasNotificationActive());
    EXPECT_EQ(link.demux()->reactor(sa->entityId()), sa);
    EXPECT_EQ(e->kivNboAttrLogSa(link.a.out), sa);
    EXPECT_EQ(std::as_const(*e).kivNboAttrLogSa(link.a.out), sa);

    // Asked again: the same adapter, with the new notification settings;
    // its own state bits stay.
    sa->kivFlagIs(SA::kAnnounced, true);
    EXPECT_EQ(attach(*e, link.a.out, SA::kReadOnlyIn), sa);
    EXPECT_EQ(sa->flags(), SA::kReadOnlyIn | SA::kAnnounced);
    EXPECT_EQ(attach(*e, link.a.out, SA::kReadOnlyIn), sa);
    EXPECT_EQ(sa->flags(), SA::kReadOnlyIn | SA::kAnnounced);

    // A null output is refused before anything is searched or made.
    try {
      attach(*e, nullptr);
      ADD_FAILURE() << "no error";
    } catch (Kiv::RangeException const& x) {
      EXPECT_STREQ(x.what(), "null ValidPtr");
    }
  }
}

TEST(AttrLogHooksTest, AKindReplacesAnAdapterOfTheControllerBasesClass) {
  Link link;
  auto c = Kiv::make<Ucd9012Controller>("c", SmbusDeviceId(1));
  auto old = Kiv::make<Ucd9012ControllerBase::KivNboAttrLogSa>(0, c, 0, link.a.out, nullptr);
  old->hasNotificationActiveIs(true);
  old->kivOnInit();
  ASSERT_EQ(c->kivNboAttrLogSa(link.a.out), old);

  auto sa = attach(*c, link.a.out);
  EXPECT_NE(sa, old);
  EXPECT_TRUE(dynamic_cast<Ucd9012Controller::KivNboAttrLogSa*>(sa.ptr()));
  EXPECT_FALSE(link.demux()->reactor(old->entityId()));
  EXPECT_EQ(link.demux()->reactor(sa->entityId()), sa);
  EXPECT_EQ(c->kivNboAttrLogSa(link.a.out), sa);
  old = nullptr;
  EXPECT_EQ(c->notifiees().count(), 1u);
}

// An adapter class of the test's own, derived from the model's.
template <class A> struct Derived : A { using A::A; };

TEST(AttrLogHooksTest, AnAdapterOfADerivedClassIsReused) {
  Link link;
  auto c = Kiv::make<Ucd9012ControllerBase>("c", SmbusDeviceId(1));
  auto own =
      Kiv::make<Derived<Ucd9012ControllerBase::KivNboAttrLogSa>>(0, c, 0, link.a.out, nullptr);
  own->hasNotificationActiveIs(true);
  own->kivOnInit();
  EXPECT_EQ(attach(*c, link.a.out), own);
}

TEST(AttrLogHooksTest, DroppingTakesTheAdapterOffItsDemultiplexer) {
  for (Kind const& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    Link link;
    Ptr<Kiv::Entity> e = kind.make();
    EXPECT_FALSE(e->kivNboAttrLogSaDel(link.a.out));
    auto sa = attach(*e, link.a.out);
    Kiv::EntityId const id = sa->entityId();

    EXPECT_EQ(e->kivNboAttrLogSaDel(link.a.out), sa);
    EXPECT_FALSE(link.demux()->reactor(id));
    // Found through its observer while it lives; gone with it.
    EXPECT_EQ(e->kivNboAttrLogSa(link.a.out), sa);
    sa = nullptr;
    EXPECT_FALSE(e->kivNboAttrLogSa(link.a.out));

    // Without an attribute-log input there is no demultiplexer to drop from.
    Ptr<Out> const bare = bareOut();
    auto onBare = attach(*e, bare);
    EXPECT_FALSE(e->kivNboAttrLogSaDel(bare));
    EXPECT_EQ(e->kivNboAttrLogSa(bare), onBare);
  }
}

// An observer of the kind a generic interface registers: its reactor is a
// counted object that is no state adapter.
template <class N> struct PlainObserver : N {
  PlainObserver() {
    this->isRegisteredNotifieeIs(true);
    this->isWeakReferenceIs(true);
  }
  Kiv::PtrInterface* kivReactor() const override { return reactor.ptr(); }
  Ptr<Kiv::PtrInterface> reactor = Kiv::make<Kiv::PtrInterface>();
};

// The searches over one entity's list, for an observer interface `N`.
template <class N, class Adapter, class E> void searchesPassOverWhatDoesNotMatch(Ptr<E> const& e) {
  Link one, two;
  auto plain = Kiv::make<PlainObserver<N>>();
  plain->notifierIs(e);

  // Not to be matched: no output at all; an output without a kept input.
  auto noOut = Kiv::make<Adapter>(0, e, 0, nullptr, nullptr);
  auto bare = Kiv::make<Adapter>(0, e, 0, bareOut(), nullptr);
  auto a = Kiv::make<Adapter>(0, e, 0, one.a.out, nullptr);
  a->kivOnInit();
  auto b = Kiv::make<Adapter>(0, e, 0, two.a.out, nullptr);
  b->kivOnInit();

  // A null output finds the adapter without one, though it has no unified id.
  EXPECT_FALSE(noOut->hasUnifiedEntityId());
  EXPECT_EQ(e->kivNboAttrLogSa(nullptr), noOut);
  EXPECT_EQ(e->kivNboAttrLogSa(one.a.out), a);
  EXPECT_EQ(e->kivNboAttrLogSa(two.a.out), b);

  // Another adapter of the same (null) channel: only one on a flagged input.
  EXPECT_FALSE(e->kivNboAttrLogSaForMsgChannel(a));
  two.demux()->channelFlagIs(true);
  EXPECT_EQ(e->kivNboAttrLogSaForMsgChannel(a), b);
  EXPECT_FALSE(e->kivNboAttrLogSaForMsgChannel(b));
  one.demux()->channelFlagIs(true);
  EXPECT_EQ(e->kivNboAttrLogSaForMsgChannel(b), a);

  // With the adapters gone, the plain observer is all the searches meet.
  a->doRemountSelf(nullptr); // its demultiplexer lets go of it
  b->doRemountSelf(nullptr);
  noOut = bare = a = b = nullptr;
  ASSERT_EQ(e->notifiees().count(), 1u);
  EXPECT_FALSE(e->kivNboAttrLogSa(nullptr));
  EXPECT_FALSE(e->kivNboAttrLogSa(one.a.out));
}

TEST(AttrLogHooksTest, SearchesPassOverObserversAndAdaptersThatDoNotMatch) {
  {
    SCOPED_TRACE("rail");
    searchesPassOverWhatDoesNotMatch<VoltageRail::Notifiee, VoltageRail::KivNboAttrLogSa>(
        Kiv::make<VoltageRail>("7", 7));
  }
  {
    SCOPED_TRACE("controller");
    searchesPassOverWhatDoesNotMatch<Ucd9032Controller::Notifiee,
                                     Ucd9032Controller::KivNboAttrLogSa>(
        Kiv::make<Ucd9032Controller>("c", SmbusDeviceId(1)));
  }
  {
    SCOPED_TRACE("directory");
    searchesPassOverWhatDoesNotMatch<Ucd9012ControllerDir::Notifiee,
                                     Ucd9012ControllerDir::KivNboAttrLogSa>(
        ucd9012ControllerDirFactory("d"));
  }
}

// An adapter that counts what its observer hands it: an inherited change
// (`description`) and the own keyed ones.
template <class A> struct Spy : A {
  using A::A;
  void onDescription() override { ++descriptions; }
  int descriptions = 0;
};

template <class A> struct ControllerSpy : Spy<A> {
  using Spy<A>::Spy;
  void onRail(Kiv::U8 id) override { keys.push_back(id); }
  void onCause(U32 key) override { keys.push_back(key); }
  void onPageFaultCause(U32 key) override { keys.push_back(key); }
  std::vector<U32> keys;
};

template <class T> class AdapterLifecycleTest : public testing::Test {};

// Each case: the entity type and the adapter class.
template <class E, class A> struct Case {
  using Entity = E;
  using Adapter = A;
  static Ptr<E> make() {
    if constexpr (std::is_same_v<E, VoltageRail>)
      return Kiv::make<E>("7", 7);
    else
      return Kiv::make<E>("c", SmbusDeviceId(1));
  }
};
using Cases = testing::Types<Case<VoltageRail, VoltageRail::KivNboAttrLogSa>,
                             Case<Ucd9012ControllerBase, Ucd9012ControllerBase::KivNboAttrLogSa>,
                             Case<Ucd9012Controller, Ucd9012Controller::KivNboAttrLogSa>,
                             Case<Ucd9032Controller, Ucd9032Controller::KivNboAttrLogSa>,
                             Case<PsocPowerController, PsocPowerController::KivNboAttrLogSa>,
                             Case<PsocPmbusController, PsocPmbusController::KivNboAttrLogSa>>;
TYPED_TEST_SUITE(AdapterLifecycleTest, Cases);

TYPED_TEST(AdapterLifecycleTest, OneObserverHearsEachChangeOnceAndGoesWithItsAdapter) {
  auto e = TypeParam::make();
  auto sa = Kiv::make<Spy<typename TypeParam::Adapter>>(0, e, 0, nullptr, nullptr);
  ASSERT_EQ(e->notifiees().count(), 1u);
  EXPECT_EQ(e->notifiees().head()->kivRawReactor(), sa.ptr());
  EXPECT_EQ(sa->notifier(), e);
  EXPECT_EQ(sa->kivNotifierEntity(), e.ptr());
  e->descriptionIs("d");
  EXPECT_EQ(sa->descriptions, 1);

  // Switched off, the observer leaves the list; switched on, it is back.
  sa->hasNotificationActiveIs(false);
  EXPECT_EQ(e->notifiees().count(), 0u);
  EXPECT_FALSE(sa->kivNboAttrLogSaAdapter()->hasNotificationActive());
  sa->hasNotificationActiveIs(true);
  EXPECT_EQ(e->notifiees().count(), 1u);

  // Destroyed, the adapter takes its observer out of the list; an observer
  // outliving it forwards nothing.
  Ptr<typename TypeParam::Adapter::KivNboAttrLogSaAdapter_> observer = sa->kivNboAttrLogSaAdapter();
  sa = nullptr;
  EXPECT_EQ(e->notifiees().count(), 0u);
  EXPECT_FALSE(observer->kivReactorAdapter());
  EXPECT_FALSE(observer->notifier());
  observer->onDescription();
  EXPECT_EQ(e->references(), 1u);
}

TYPED_TEST(AdapterLifecycleTest, OnlyAStrongAdapterHoldsItsEntity) {
  auto e = TypeParam::make();
  {
    auto strong = Kiv::make<typename TypeParam::Adapter>(0, e, 0, nullptr, nullptr);
    EXPECT_EQ(e->references(), 2u);
  }
  EXPECT_EQ(e->references(), 1u);
  auto weak = Kiv::make<typename TypeParam::Adapter>(SA::kWeakReference, e, 0, nullptr, nullptr);
  EXPECT_TRUE(weak->isWeakReference());
  EXPECT_EQ(e->references(), 1u);
  // The entity goes first: the weak adapter lets go of it.
  e = nullptr;
  EXPECT_FALSE(weak->notifier());
}

TYPED_TEST(AdapterLifecycleTest, ZombieMarkingActsOnceAndRevivesOnlyTheObserver) {
  auto e = TypeParam::make();
  auto sa = Kiv::make<typename TypeParam::Adapter>(0, e, 0, nullptr, nullptr);
  auto* observer = sa->kivNboAttrLogSaAdapter();

  sa->kivDoZombieReactors(true);
  EXPECT_TRUE(sa->kivMarkedForDeletion());
  EXPECT_TRUE(observer->kivMarkedForDeletion());
  EXPECT_FALSE(sa->hasNotificationActive());
  EXPECT_EQ(e->notifiees().count(), 0u);

  // A second marking changes nothing: the observer, switched back on by
  // hand meanwhile, stays on.
  observer->hasNotificationActiveIs(true);
  ASSERT_EQ(e->notifiees().count(), 1u);
  sa->kivDoZombieReactors(true);
  EXPECT_EQ(e->notifiees().count(), 1u);
  EXPECT_FALSE(sa->hasNotificationActive());

  // Revived: the observer listens again, the adapter stays off until asked.
  observer->hasNotificationActiveIs(false);
  sa->kivDoZombieReactors(false);
  EXPECT_FALSE(sa->kivMarkedForDeletion());
  EXPECT_FALSE(observer->kivMarkedForDeletion());
  EXPECT_EQ(e->notifiees().count(), 1u);
  EXPECT_FALSE(sa->hasNotificationActive());
  sa->hasNotificationActiveIs(true);
  EXPECT_TRUE(sa->hasNotificationActive());
}

template <class T> class ControllerAdapterTest : public testing::Test {};
using ControllerCases =
    testing::Types<Case<Ucd9012ControllerBase, Ucd9012ControllerBase::KivNboAttrLogSa>,
                   Case<Ucd9012Controller, Ucd9012Controller::KivNboAttrLogSa>,
                   Case<PsocPmbusController, PsocPmbusController::KivNboAttrLogSa>>;
TYPED_TEST_SUITE(ControllerAdapterTest, ControllerCases);

TYPED_TEST(ControllerAdapterTest, KeyedChangesAreForwardedWithTheirKey) {
  auto c = TypeParam::make();
  auto sa = Kiv::make<ControllerSpy<typename TypeParam::Adapter>>(0, c, 0, nullptr, nullptr);
  c->railIs(3);
  c->causeIs(5, Cause(ReloadCauses::watchdog, CauseType::gpio, 1));
  c->causeDel(5);
  c->pageFaultCauseIs(0xffffffffu, PageFaultCause());
  c->railDel(3);
  EXPECT_EQ(sa->keys, (std::vector<U32>{3, 5, 5, 0xffffffffu, 3}));
}

TEST(ControllerAdapterTest, TheKindsObserverIsTheOneOfItsThreeLevels) {
  auto c = Kiv::make<PsocPowerController>("c", SmbusDeviceId(1));
  auto sa = Kiv::make<PsocPowerController::KivNboAttrLogSa>(0, c, 0, nullptr, nullptr);
  auto* const observer = sa->kivNboAttrLogSaAdapter();
  ASSERT_NE(observer, nullptr);
  EXPECT_TRUE(observer->isRegisteredNotifiee());
  // The lower levels hold no observer of their own.
  EXPECT_FALSE(sa->Ucd9012ControllerBase::KivNboAttrLogSa::kivNboAttrLogSaAdapter());
  EXPECT_FALSE(sa->PowerController::KivNboAttrLogSa::kivNboAttrLogSaAdapter());
  EXPECT_FALSE(sa->isRegisteredNotifiee());
  ASSERT_EQ(c->notifiees().count(), 1u);
  EXPECT_EQ(c->notifiees().head(), observer);
  // It names the controller, carries every level's changes, and switches
  // with the adapter.
  EXPECT_EQ(observer->notifier(), c.ptr());
  sa->hasNotificationActiveIs(false);
  EXPECT_FALSE(observer->hasNotificationActive());
  EXPECT_EQ(c->notifiees().count(), 0u);
  sa->hasNotificationActiveIs(true);
  EXPECT_TRUE(observer->hasNotificationActive());
  EXPECT_EQ(c->notifiees().count(), 1u);
}

struct DirSpy : Ucd9012ControllerDir::KivNboAttrLogSa {
  using KivNboAttrLogSa::KivNboAttrLogSa;
  void onPowerController(Kiv::Name n) override { names.push_back("258 " + std::string(n.view())); }
  void onUcd9032PowerController(Kiv::Name n) override {
    names.push_back("259 " + std::string(n.view()));
  }
  void onPsocPowerController(Kiv::Name n) override {
    names.push_back("260 " + std::string(n.view()));
  }
  std::vector<std::string> names;
};

TEST(DirectoryAdapterTest, ItsObserverStandsFirstAndForwardsEachMemberName) {
  auto d = ucd9012ControllerDirFactory("d");
  auto plain = Kiv::make<PlainObserver<Ucd9012ControllerDir::Notifiee>>();
  plain->notifierIs(d);
  auto sa = Kiv::make<DirSpy>(0, d, 0, nullptr, nullptr);
  ASSERT_EQ(d->notifiees().count(), 2u);
  EXPECT_EQ(d->notifiees().head()->kivRawReactor(), sa.ptr());
  EXPECT_EQ(sa->notifier(), d);

  d->powerControllerIs("a", SmbusDeviceId(1));
  d->ucd9032PowerControllerIs("b", SmbusDeviceId(2));
  d->psocPowerControllerIs("c", SmbusDeviceId(3));
  d->powerControllerDel("a");
  EXPECT_EQ(sa->names, (std::vector<std::string>{"258 a", "259 b", "260 c", "258 a"}));

  // Switched off and on, it is linked at the head again.
  sa->hasNotificationActiveIs(false);
  EXPECT_EQ(d->notifiees().count(), 1u);
  sa->hasNotificationActiveIs(true);
  EXPECT_EQ(d->notifiees().head()->kivRawReactor(), sa.ptr());

  sa = nullptr;
  EXPECT_EQ(d->notifiees().count(), 1u);
  EXPECT_EQ(d->references(), 1u);
}

TEST(DirectoryAdapterTest, ZombieMarkingAndWeakReference) {
  auto d = ucd9012ControllerDirFactory("d");
  auto sa =
      Kiv::make<Ucd9012ControllerDir::KivNboAttrLogSa>(SA::kWeakReference, d, 0, nullptr, nullptr);
  EXPECT_EQ(d->references(), 1u);
  sa->kivDoZombieReactors(true);
  EXPECT_EQ(d->notifiees().count(), 0u);
  EXPECT_FALSE(sa->hasNotificationActive());
  sa->kivDoZombieReactors(false);
  EXPECT_EQ(d->notifiees().count(), 1u);
  EXPECT_FALSE(sa->hasNotificationActive());
  d = nullptr;
  EXPECT_FALSE(sa->notifier());
}

TEST(DirectoryAdapterTest, MemberAdapterAccessorsGiveNone) {
  Link link;
  auto d = ucd9012ControllerDirFactory("d");
  auto sa = Kiv::dynamicPtrCast<Ucd9012ControllerDir::KivNboAttrLogSa>(attach(*d, link.a.out));
  ASSERT_TRUE(sa);
  auto a = d->powerControllerIs("a", SmbusDeviceId(1));
  auto b = d->ucd9032PowerControllerIs("b", SmbusDeviceId(2));
  auto c = d->psocPowerControllerIs("c", SmbusDeviceId(3));
  attach(*a, link.a.out);
  attach(*b, link.a.out);
  attach(*c, link.a.out);
  EXPECT_FALSE(sa->powerControllerNboAttrLogAdapter(a));
  EXPECT_FALSE(std::as_const(*sa).powerControllerNboAttrLogAdapter(a));
  EXPECT_FALSE(sa->ucd9032PowerControllerNboAttrLogAdapter(b));
  EXPECT_FALSE(std::as_const(*sa).ucd9032PowerControllerNboAttrLogAdapter(b));
  EXPECT_FALSE(sa->psocPowerControllerNboAttrLogAdapter(c));
  EXPECT_FALSE(std::as_const(*sa).psocPowerControllerNboAttrLogAdapter(c));
}

// Records the transactions the adapter runs on itself.
template <class A> struct TransactionSpy : A {
  using A::A;
  void handleAttrTransaction(AttributeId id, SA::AttrTransactionType type, U32 n) override {
    seen.push_back({id, type});
    A::handleAttrTransaction(id, type, n);
  }
  std::vector<std::pair<AttributeId, SA::AttrTransactionType>> seen;
};

template <class A, class E>
void syncTransactions(Ptr<E> const& e, std::vector<AttributeId> const& ids) {
  Link link;
  auto sa = Kiv::make<TransactionSpy<A>>(0, e, 0, link.a.out, nullptr);
  sa->kivOnInit();
  auto expect = [&](SA::AttrTransactionType type) {
    std::vector<std::pair<AttributeId, SA::AttrTransactionType>> v;
    for (AttributeId id : ids)
      v.push_back({id, type});
    return v;
  };

  // Only while a synchronising peer's record is applied.
  sa->syncModeIs(SA::syncModeResync);
  EXPECT_TRUE(sa->seen.empty());
  sa->kivFlagIs(SA::kApplying, true);
  sa->syncModeIs(SA::syncModeResync);
  EXPECT_EQ(sa->seen, expect(SA::transactionOpen));
  sa->seen.clear();
  sa->syncModeIs(SA::syncModeUpdate);
  EXPECT_EQ(sa->seen, expect(SA::transactionClose));
  sa->seen.clear();
  link.demux()->stateIs(Kiv::NboAttrLog::Demuxer::stateSynced);
  sa->syncModeIs(SA::syncModeResync);
  EXPECT_TRUE(sa->seen.empty());
}

TEST(AdapterSyncModeTest, ASyncModeChangeRunsTheCollectionsTransactions) {
  syncTransactions<Ucd9012ControllerBase::KivNboAttrLogSa>(
      Kiv::make<Ucd9012ControllerBase>("c", SmbusDeviceId(1)),
      {Ucd9012ControllerBase::railId, Ucd9012ControllerBase::externalVoltageRailId,
       Ucd9012ControllerBase::causeId, Ucd9012ControllerBase::psocCauseId,
       Ucd9012ControllerBase::pageFaultCauseId});
  syncTransactions<Ucd9032Controller::KivNboAttrLogSa>(
      Kiv::make<Ucd9032Controller>("c", SmbusDeviceId(1)),
      {Ucd9012ControllerBase::railId, Ucd9012ControllerBase::externalVoltageRailId,
       Ucd9012ControllerBase::causeId, Ucd9012ControllerBase::psocCauseId,
       Ucd9012ControllerBase::pageFaultCauseId});
  syncTransactions<Ucd9012ControllerDir::KivNboAttrLogSa>(
      ucd9012ControllerDirFactory("d"),
      {Ucd9012ControllerDir::powerControllerId, Ucd9012ControllerDir::ucd9032PowerControllerId,
       Ucd9012ControllerDir::psocPowerControllerId});
}

} // namespace

namespace {

// A weak adapter switched off (or marked a zombie) is not in its entity's
// list when the entity goes; it must let go of the entity all the same, so
// that switching it on again touches nothing freed.
TEST(AdapterLifecycleTest, AWeakAdapterSwitchedOffOutlivesItsEntitySafely) {
  auto rail = Kiv::make<VoltageRail>(Kiv::Name("7"), Kiv::U8(7));
  auto sa = Kiv::make<VoltageRail::KivNboAttrLogSa>(Kiv::StreamAdapter::kWeakReference, rail, 0,
                                                    nullptr, nullptr);
  sa->hasNotificationActiveIs(false);
  rail = nullptr;
  EXPECT_EQ(sa->PtrInterface::NotifieeConst::notifier(), nullptr);
  sa->kivDoZombieReactors(true);
  sa->kivDoZombieReactors(false);
  sa->hasNotificationActiveIs(true);
  EXPECT_FALSE(sa->notifier());
}

} // namespace
