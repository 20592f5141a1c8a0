// Copies of a directory of controllers kept through the attribute log:
// members announced with their kind's adapter, re-created and removed,
// paused dumps, marks and sweeps, and remounting.
#include "Describe.h"
#include "LogLink.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/KivAttr.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using Kiv::NboAttrLog::MsgHeader;
using logtest::describe;
using logtest::Link;
using SA = Kiv::StreamAdapter;
using Token = Kiv::Connection::Out::TransactToken;
using DirAdapter = Ucd9012ControllerDir::KivNboAttrLogSa;

Kiv::ConnectDesc const kConnection(Kiv::EntityUriPath(""), Kiv::EntityUriPath(""));

// Rails and tables enough to tell a member from another.
template <class K> void fill(K& c, U8 n) {
  // Every value depends on `n`, so members filled with different numbers differ in their
  // descriptions. With `n` = 2 the three rails get 2.5, 3.0 and 3.5 volts, and the location is 102
  // characters long.
  for (U8 id = 1; id <= 3; ++id)
    c.railIs(id)->overrideVoutUvLimitIs(Units::Volts(n + id * 0.5));
  c.causeIs(n, Cause(watchdog, gpio, n));
  c.pageFaultCauseIs(2, PageFaultCause(cpu, n, 0xff));
  c.externalVoltageRailIs(7, ExternalVoltageRail(n, 9));
  c.locationIs(Kiv::String8(std::string(100 + n, 'L')));
}

// A directory on side a, two `powerController` members, one of each other
// collection, with its copy built on side b.
struct DirReplica {
  explicit DirReplica(U32 capacity = Kiv::Connection::Out::kDefaultCapacity,
                      U32 maxMessage = Kiv::Connection::Out::kDefaultMaxMessageSize)
      : link(capacity, maxMessage) {
    // The members are filled before the directory has an adapter on the log, so the first copy is
    // built from the dump and not from single changes.
    fill(*dir->powerControllerIs("p1", SmbusDeviceId(0x11)), 1);
    fill(*dir->powerControllerIs("p2", SmbusDeviceId(0x12)), 2);
    fill(*dir->ucd9032PowerControllerIs("u1", SmbusDeviceId(0x21)), 3);
    fill(*dir->psocPowerControllerIs("s1", SmbusDeviceId(0x31)), 4);
    sa = dir->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    link.settle();
  }
  Ptr<Kiv::StreamAdapter> copySa() const { return link.demuxB()->reactor(sa->entityId()); }
  // Found under the same entity id as the owner's adapter. The result is null when side b has no
  // adapter under that id or when its entity is not such a directory.
  Ucd9012ControllerDir* copy() const {
    auto const a = copySa();
    return a ? dynamic_cast<Ucd9012ControllerDir*>(a->kivNotifierEntity()) : nullptr;
  }
  DirAdapter& adapter() const { return dynamic_cast<DirAdapter&>(*sa); }

  // Members are destroyed in reverse order of declaration, so the adapter goes first, then the
  // directory, and the link they write to goes last.
  Link link;
  Ptr<Ucd9012ControllerDir> dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
};

// Counts a directory's notifications per name.
struct Told : Ucd9012ControllerDir::Notifiee {
  // The three collections share one list, so it also shows the order of notifications across them.
  // A name stands here for a change, be it an addition or a removal.
  std::vector<std::string> names;
  void onPowerController(Kiv::Name n) override { names.push_back(std::string(n.view())); }
  void onUcd9032PowerController(Kiv::Name n) override { names.push_back(std::string(n.view())); }
  void onPsocPowerController(Kiv::Name n) override { names.push_back(std::string(n.view())); }
};

Ptr<Told> told(Ucd9012ControllerDir* d) {
  auto t = Kiv::make<Told>();
  t->isRegisteredNotifieeIs(true);
  t->notifierIs(d);
  return t;
}

TEST(DirectoryReplicaTest, EveryMemberArrivesWithItsKindAndFollowsEveryChange) {
  DirReplica r;
  ASSERT_NE(r.copy(), nullptr);
  EXPECT_EQ(describe(*r.copy()), describe(*r.dir));
  // Each member's copy is of its kind and bound to its owner's adapter.
  auto const child = r.dir->ucd9032PowerController("u1")->kivNboAttrLogSa(r.link.a.out);
  ASSERT_TRUE(child);
  EXPECT_TRUE(dynamic_cast<Ucd9032Controller::KivNboAttrLogSa const*>(child.ptr()));
  Ptr<Ucd9032Controller> const u1 = r.copy()->ucd9032PowerController("u1");
  ASSERT_TRUE(u1);
  // The copy's member has an adapter of its own on side b. Both carry the same entity id, which is
  // how a later change to the member finds its copy.
  EXPECT_EQ(u1->kivNboAttrLogSa(r.link.b.out)->entityId(), child->entityId());

  // Attached after the copy was built, so the members of the first dump are not in its list.
  auto const seen = told(r.copy());
  fill(*r.dir->psocPowerControllerIs("s2", SmbusDeviceId(0x32)), 5); // added
  r.dir->powerControllerDel("p1");                                   // removed
  r.dir->ucd9032PowerControllerDel("u1");                            // re-created, other id
  fill(*r.dir->ucd9032PowerControllerIs("u1", SmbusDeviceId(0x29)), 6);
  r.dir->powerController("p2")->pollingEnabledIs(false);
  r.link.settle();
  EXPECT_EQ(describe(*r.copy()), describe(*r.dir));
  EXPECT_EQ(r.copy()->ucd9032PowerController("u1")->deviceId(), SmbusDeviceId(0x29));
  // 'u1' is there twice, once for its removal and once for its return with the new device id. The
  // change to the polling flag of 'p2' belongs to the member, so the directory tells nothing about
  // it.
  EXPECT_EQ(seen->names, (std::vector<std::string>{"s2", "p1", "u1", "u1"}));
  // Applying the records must not make side b send any of its own back to the owner.
  EXPECT_FALSE(r.link.a.in->hasMessage());
  seen->notifierIs(nullptr);
}

TEST(DirectoryReplicaTest, ANameHeldWithAnotherDeviceIdIsRemovedOnceAndMadeAnew) {
  DirReplica r;
  // The owner re-creates a member unseen; a resynchronisation then sends
  // the name with its new device id.
  r.sa->kivFlagIs(SA::kSilenced, true);
  // The adapter is silenced, so neither step is sent: side b still holds 'p2' with 0x12 while the
  // owner has it with 0x7e.
  r.dir->powerControllerDel("p2");
  r.dir->powerControllerIs("p2", SmbusDeviceId(0x7e));
  r.sa->kivFlagIs(SA::kSilenced, false);
  auto const seen = told(r.copy());
  // Starts a new full dump to a side that already has a copy, so every member is sent again.
  r.link.demuxA()->createFlowOut(r.sa, kConnection, false, 0);
  r.link.settle();
  EXPECT_EQ(r.copy()->powerController("p2")->deviceId(), SmbusDeviceId(0x7e));
  // 'p2' is told twice, for the removal and the re-creation. The members that arrive again with an
  // unchanged device id add nothing.
  EXPECT_EQ(seen->names, (std::vector<std::string>{"p2", "p2"}));
  EXPECT_EQ(describe(*r.copy()), describe(*r.dir));
  EXPECT_FALSE(r.link.a.in->hasMessage());
  seen->notifierIs(nullptr);
}

TEST(DirectoryReplicaTest, APausedDumpResumesAtItsNameAndAResyncLeavesTheCopyEqual) {
  // A small buffer and a small message limit, so that a dump of more than forty members cannot go
  // out in one pass.
  DirReplica r(2048, 256);
  for (int i = 0; i < 40; ++i)
    r.dir->powerControllerIs(Kiv::Name("m" + std::to_string(i)), SmbusDeviceId(U8(i)));
  r.link.settle();
  r.link.demuxA()->createFlowOut(r.sa, kConnection, false, 0);
  int opens = 0, closes = 0, paused = 0;
  bool removed = false;
  // The dump ends with its closing marker. The limit on passes turns a dump that never finishes
  // into a failed check instead of an endless loop.
  for (int pass = 0; pass < 100 && closes == 0; ++pass) {
    r.link.demuxA()->handleFlowOut();
    auto const& fo = r.sa->flowOut();
    if (fo && fo->resumeAttrId() == Ucd9012ControllerDir::powerControllerId &&
        fo->bookmark() == Ucd9012ControllerDir::powerControllerId) {
      // Counts the passes that stopped inside the `powerController` collection. If there were
      // none, the test would not have exercised resuming, which the check after the loop rules
      // out.
      ++paused;
      if (!removed) {
        r.dir->powerControllerDel("m39"); // while the dump is paused
        removed = true;
      }
    }
    // Count the dump's markers, then hand each record to the copy.
    while (r.link.b.in->hasMessage()) {
      auto& in = *r.link.b.in;
      // Reading a header here takes the record away from side b, so the copy sees nothing of this
      // dump. The payload is read for marker records alone, as `&&` stops at the first condition
      // that fails.
      MsgHeader const h = in.nextHeader();
      if (h.entityId == r.sa->entityId() && h.attributeId == SA::kTransactionAttrId &&
          in.nextint() == Ucd9012ControllerDir::powerControllerId)
        (in.nextU32() == 0 ? opens : closes) += 1;
    }
  }
  EXPECT_GT(paused, 0);
  // However often the dump paused, it opened its transaction once and closed it once: resuming
  // carries on and does not start again.
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(closes, 1);

  // The copy, having missed all that, is brought in line by a full resend.
  r.link.demuxA()->createFlowOut(r.sa, kConnection, false, 0);
  r.link.settle();
  EXPECT_EQ(describe(*r.copy()), describe(*r.dir));
  // The copy received 'm39' at the first settling and did not see its removal, so it is the
  // resend's sweep that has to take it away.
  EXPECT_FALSE(r.copy()->powerController("m39"));
}

TEST(DirectoryReplicaTest, AnAppliedInsertClearsTheMembersDeletionMark) {
  DirReplica r;
  Ptr<Ucd9012Controller> const p1 = r.copy()->powerController("p1");
  Ptr<PsocPowerController> const s1 = r.copy()->psocPowerController("s1");
  p1->kivMarkedForDeletionIs(true);
  s1->kivMarkedForDeletionIs(true);
  r.link.demuxA()->createFlowOut(r.sa, kConnection, false, 0);
  r.link.settle();
  EXPECT_EQ(r.copy()->powerController("p1"), p1);
  EXPECT_FALSE(p1->kivMarkedForDeletion());
  EXPECT_FALSE(s1->kivMarkedForDeletion());
}

// Writes one record under the owner's directory onto side a.
template <class Items> void record(DirReplica& r, AttributeId id, U32 insertMark, Items items) {
  MsgHeader h;
  h.entityId = r.sa->entityId();
  h.attributeId = id;
  h.variableSize = 1;
  h.insertMark = insertMark;
  r.link.a.out->nextHeaderIs(h);
  r.link.a.out->transactTokenIs(Token::begin);
  items(*r.link.a.out);
  r.link.a.out->transactTokenIs(Token::end);
}

// A member a copy makes while its owner resends the directory, before the
// copy has read the owner's dump of that collection: the owner's dump was
// written before the owner read the member's insert, so it holds no such
// member, yet the copy's member stays, with the changes the copy makes to
// it meanwhile, and ends on both sides. So does a rail a copy makes.
TEST(DirectoryReplicaTest, AMemberACopyMakesAsItsOwnerResendsEndsOnBothSides) {
  for (bool rail : {false, true}) {
    SCOPED_TRACE(rail ? "a member's rail" : "a member");
    DirReplica r(2048, 256);
    r.link.demuxA()->createFlowOut(r.sa, kConnection, false, 0);
    r.link.demuxB()->handleInput();
    r.link.demuxA()->handleFlowOut();
    // On the copy: made, then changed before the owner has answered.
    Ucd9012ControllerBase* made = r.copy()->powerController("p1").ptr();
    if (rail)
      made->railIs(9)->overrideVoutOvLimitIs(Units::Volts(2.5));
    else
      made = r.copy()->ucd9032PowerControllerIs("n4", SmbusDeviceId(9)).ptr();
    made->descriptionIs("made on the copy");
    made->causeIs(30, Cause(cpu, mon, 3));
    r.link.demuxA()->handleInput();
    r.link.demuxB()->handleFlowOut();
    r.link.demuxB()->handleInput();
    r.link.settle();
    Ptr<Ucd9012ControllerBase> const owner =
        rail ? Ptr<Ucd9012ControllerBase>(r.dir->powerController("p1"))
             : Ptr<Ucd9012ControllerBase>(r.dir->ucd9032PowerController("n4"));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->description(), Kiv::String8("made on the copy"));
    EXPECT_TRUE(owner->causeMap().find(30));
    if (rail) {
      ASSERT_TRUE(owner->rail(9));
      EXPECT_EQ(owner->rail(9)->overrideVoutOvLimit(), Units::Volts(2.5));
    }
    EXPECT_EQ(describe(*r.copy()), describe(*r.dir));
  }
}

// A member's insert, of each collection: its name as a text, its device
// id, its adapter's entity id; the same bytes where the record lies whole
// in the ring and where it is split at the ring's end.
TEST(DirectoryReplicaTest, AMembersInsertHasItsNameDeviceIdAndAdapterIdWhereverTheRingEnds) {
  constexpr U32 kCapacity = 4096, kInsert = 4 + 22 + 1 + 4 + 2 + 1 + 8 + 1;
  struct Case {
    AttributeId id;
    std::function<Ptr<Kiv::Entity>(Ucd9012ControllerDir&)> add;
  };
  Case const cases[] = {
      {Ucd9012ControllerDir::powerControllerId,
       [](auto& d) { return Ptr<Kiv::Entity>(d.powerControllerIs("pq", SmbusDeviceId(0x5a))); }},
      {Ucd9012ControllerDir::ucd9032PowerControllerId,
       [](auto& d) {
         return Ptr<Kiv::Entity>(d.ucd9032PowerControllerIs("pq", SmbusDeviceId(0x5a)));
       }},
      {Ucd9012ControllerDir::psocPowerControllerId,
       [](auto& d) {
         return Ptr<Kiv::Entity>(d.psocPowerControllerIs("pq", SmbusDeviceId(0x5a)));
       }},
  };
  for (Case const& k : cases) {
    for (U32 split = 0; split < kInsert; ++split) {
      SCOPED_TRACE(testing::Message() << k.id << " split " << split);
      Link link(kCapacity);
      auto const dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
      auto const sa = dir->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
      sa->doSerializeOrphan();
      link.settle();
      // Records nobody takes move the ring's end to `split` bytes before the
      // insert's end (0: the insert starts the ring).
      U32 const at = U32(link.a.out->written() % kCapacity);
      U32 gap = (kCapacity - at + (split ? kCapacity - (kInsert - split) : 0)) % kCapacity;
      if (gap && gap < 28) gap += kCapacity / 2;
      while (gap) {
        U32 const n = gap <= 2000 ? gap : gap - 2000 < 28 ? gap - 28 : 2000;
        gap -= n;
        MsgHeader h;
        h.entityId = 2;
        h.attributeId = 300;
        h.variableSize = 1;
        link.a.out->nextHeaderIs(h);
        link.a.out->transactTokenIs(Token::begin);
        for (U32 i = 0; i < n - 28; ++i)
          link.a.out->putU8(0);
        link.a.out->transactTokenIs(Token::end);
        link.b.in->nextHeader();
        link.b.in->messageDone();
      }
      Kiv::U64 const before = link.a.out->written();
      auto const member = k.add(*dir);
      ASSERT_EQ(link.a.out->written() - before, kInsert);
      auto const child = member->kivNboAttrLogSa(link.a.out);
      ASSERT_TRUE(child);
      ASSERT_TRUE(link.b.in->hasMessage());
      MsgHeader const h = link.b.in->nextHeader();
      EXPECT_EQ(h.entityId, sa->entityId());
      EXPECT_EQ(h.attributeId, k.id);
      EXPECT_EQ(h.variableSize, 1);
      EXPECT_EQ(h.fixedSize, 0u);
      EXPECT_EQ(h.insertMark, MsgHeader::kInsertMark);
      std::vector<U8> value;
      while (link.b.in->remaining())
        value.push_back(link.b.in->nextU8());
      std::vector<U8> expected = {0, 0, 0, 2, 'p', 'q', 0x5a};
      for (int b = 7; b >= 0; --b)
        expected.push_back(U8(child->entityId() >> (8 * b)));
      EXPECT_EQ(value, expected);
      link.b.in->messageDone();
    }
  }
}

TEST(DirectoryReplicaTest, MarkersSweepOnlyTheirCollectionAndAnAbortRemovesNothing) {
  DirReplica r;
  // An insert record ends with the entity id of the member's adapter, so sending 'p2' again by
  // hand needs the id it already has.
  auto const p2 = r.dir->powerController("p2")->kivNboAttrLogSa(r.link.a.out)->entityId();
  r.sa->sendTransactionMarker(Ucd9012ControllerDir::powerControllerId, SA::transactionOpen, 0);
  r.sa->sendTransactionMarker(Ucd9012ControllerDir::powerControllerId, SA::transactionAbort, 0);
  r.link.demuxB()->handleInput();
  EXPECT_TRUE(r.copy()->powerController("p1")); // an abort removes nothing
  // p2 sent again, then the closing marker.
  record(r, Ucd9012ControllerDir::powerControllerId, 151,
         [&](auto& o) { o.putString("p2"), o.putU8(0x12), o.putU64(p2); });
  // No second opening marker was sent. The close removes the members of its collection that were
  // not sent again, so 'p1' goes and 'p2' stays, while the members of the other two collections
  // remain.
  r.sa->sendTransactionMarker(Ucd9012ControllerDir::powerControllerId, SA::transactionClose, 0);
  r.link.demuxB()->handleInput();
  EXPECT_FALSE(r.copy()->powerController("p1"));
  EXPECT_TRUE(r.copy()->powerController("p2"));
  EXPECT_TRUE(r.copy()->ucd9032PowerController("u1"));
  EXPECT_TRUE(r.copy()->psocPowerController("s1"));
}

TEST(DirectoryReplicaTest, MalformedRecordsAndContainers) {
  DirReplica r;
  std::string const before = describe(*r.copy());
  auto const p1 = r.dir->powerController("p1")->kivNboAttrLogSa(r.link.a.out)->entityId();
  using Out = Kiv::NboAttrLog::Out;
  std::function<void(Out&)> const bad[] = {
      [](Out& o) { o.putU16(2), o.putU16(0); },
      [](Out& o) { o.putU16(8), o.putU16(4), o.putU32(258), o.putU32(0), o.putString("x"); },
      [](Out& o) { o.putU16(8), o.putU16(200), o.putU32(258), o.putU32(0), o.putString("x"); },
  };
  // Each malformed payload must raise an error and leave the copy exactly as it was. The valid
  // record further down goes over the same link, so a refused record must not block the ones after
  // it.
  for (auto const& items : bad) {
    record(r, 144, 0, items);
    EXPECT_ANY_THROW(r.link.demuxB()->handleInput());
    EXPECT_EQ(describe(*r.copy()), before);
  }
  // A container holding a foreign id and then 259: the nested insert, its
  // entity id at the offset given.
  record(r, 144, 0, [&](Out& o) {
    o.putU16(12), o.putU16(24), o.putU32(12), o.putU32(259), o.putU32(0);
    o.putString("u9"), o.putU8(0x44), o.putU8(0), o.putU64(p1 + 2);
  });
  // The container is accepted although its first id is unknown to the directory: that part is
  // passed over and the insert nested under 259 is applied.
  r.link.demuxB()->handleInput();
  ASSERT_TRUE(r.copy()->ucd9032PowerController("u9"));
  EXPECT_EQ(r.copy()->ucd9032PowerController("u9")->kivNboAttrLogSa(r.link.b.out)->entityId(),
            p1 + 2);
}

TEST(DirectoryReplicaTest, ARemountLeavesNoMemberAdapterOnTheOldLog) {
  DirReplica r;
  // The ids are collected before the remount, while the members' adapters can still be found
  // through the old log.
  std::vector<Kiv::EntityId> ids;
  for (auto const& m : r.dir->powerControllerMap())
    ids.push_back(const_cast<Ucd9012Controller&>(m).kivNboAttrLogSa(r.link.a.out)->entityId());
  ids.push_back(r.dir->psocPowerController("s1")->kivNboAttrLogSa(r.link.a.out)->entityId());
  Link other;
  r.sa->doRemountSelf(other.a.out);
  for (auto id : ids)
    EXPECT_FALSE(r.link.demuxA()->reactor(id));
  // Empties what is already waiting on side b, so that a message seen at the end could come only
  // from the change that follows.
  logtest::drain(*r.link.b.in);
  r.dir->powerController("p1")->hasWatchdogIs(true);
  // Gives the old log its chance to send. The member has moved with its directory, so nothing may
  // arrive on side b.
  r.link.demuxA()->handleFlowOut();
  EXPECT_FALSE(r.link.b.in->hasMessage());
}

TEST(DirectoryReplicaTest, TheDescriptorAnnouncesAMemberPutIntoAStreamedDirectory) {
  DirReplica r;
  logtest::drain(*r.link.b.in);
  auto const m = Kiv::make<Ucd9032Controller>(Kiv::Name("loose"), SmbusDeviceId(3));
  // Sets the parent directly instead of creating the member through the directory. Announcing it
  // on the log is left to the descriptor's `childAttrLogIs` below.
  m->parentIs(r.dir.ptr());
  Ptr<Kiv::KivAttr const> const attr =
      Ucd9012ControllerDir::_fwkType()->scope()->attr("ucd9032PowerController");
  Ucd9012ControllerDir::_fwkType()->childAttrLogIs(attr, m, r.link.a.out);
  auto const child = m->kivNboAttrLogSa(r.link.a.out);
  ASSERT_TRUE(child);
  ASSERT_TRUE(r.link.b.in->hasMessage());
  MsgHeader const h = r.link.b.in->nextHeader();
  EXPECT_EQ(h.attributeId, Ucd9012ControllerDir::ucd9032PowerControllerId);
  EXPECT_EQ(h.insertMark, 151u);
  // The payload has to be read in the order in which it was written: name, device id, then the
  // entity id of the member's adapter. This is the layout that the marker test writes by hand.
  EXPECT_EQ(r.link.b.in->nextString(), Kiv::String8("loose"));
  EXPECT_EQ(r.link.b.in->nextU8(), 3);
  EXPECT_EQ(r.link.b.in->nextEntityId(), child->entityId());
  // Takes back the parent link that was set by hand, before the member and the directory are
  // destroyed.
  m->parentIs(nullptr);
}

} // namespace
