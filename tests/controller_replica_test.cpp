// Copies of controllers kept through the attribute log: every change and
// collection arrives, resynchronisation sweeps what the owner lost, and a
// copy's own changes reach the owner.
#include "Describe.h"
#include "Kinds.h"
#include "LogLink.h"
#include "Replica.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Inventory/VoltageRailKivNboAttrLogSa.h>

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
using BaseAdapter = Ucd9012ControllerBase::KivNboAttrLogSa;
using logtest::Replica;

template <class K> class ReplicaKindTest : public testing::Test {};
using Kinds = testsupport::ControllerKinds;
TYPED_TEST_SUITE(ReplicaKindTest, Kinds);

TYPED_TEST(ReplicaKindTest, TheCopyFollowsEveryChangeAndSendsNothingBack) {
  Replica<TypeParam> r;
  ASSERT_NE(r.copy(), nullptr);
  EXPECT_EQ(describe(*r.copy()), describe(*r.owner));
  // Two empty descriptions would also compare equal, so this check gives the comparison above its
  // meaning.
  EXPECT_FALSE(describe(*r.copy()).empty());

  auto& o = *r.owner;
  o.hasWatchdogIs(true);
  o.isMainControllerIs(true);
  o.reloadCauseSortKeyIs(77);
  o.shutdownEnabledIs(false);
  o.pollingEnabledIs(false);
  o.inMainPowerDomainIs(true);
  o.kernelPanicEepromIs(nullptr);
  o.locationIs("rack 4");
  o.railDel(2);
  // One statement creates a rail and changes it. The copy can apply the limit only once the insert
  // has bound rail 8's adapter to its entity id, so the final comparison also covers that order.
  o.railIs(8)->overridePowerGoodOffIs(Units::Volts(0.5));
  o.rail(1)->overrideVoutOvLimitIs(Units::Volts(12.5));
  o.causeDel(4);
  o.causeIs(11, Cause(plxError, other, 3));
  o.psocCauseDel(1);
  o.pageFaultCauseIs(2, PageFaultCause(lower, 6, 1));
  o.externalVoltageRailIs(8, ExternalVoltageRail(4, 1));
  // Both values are taken after the setters and before the log is settled, so an equal version
  // afterwards shows that settling itself did not write to the owner.
  Kiv::U32 const before = r.link.demuxA()->recordsDropped();
  U32 const version = o.version();
  r.link.settle();
  EXPECT_EQ(describe(*r.copy()), describe(o));
  EXPECT_EQ(o.version(), version);
  EXPECT_EQ(r.link.demuxA()->recordsDropped(), before);
  EXPECT_FALSE(r.link.a.in->hasMessage());
}

TEST(ReplicaTest, AResynchronisationRemovesOnTheCopyWhatTheOwnerNoLongerHas) {
  Replica<> r;
  // Lost on the way: the owner's adapter does not send these removals.
  r.sa->kivFlagIs(SA::kSilenced, true);
  // The setters still change the owner while its adapter is silenced. The removals are not kept
  // for later either: lifting the flag and settling leaves the two sides different, which the next
  // check needs to show before the resynchronisation can prove anything.
  r.owner->railDel(2);
  r.owner->causeDel(9);
  r.owner->externalVoltageRailDel(7);
  r.sa->kivFlagIs(SA::kSilenced, false);
  r.link.settle();
  EXPECT_NE(describe(*r.copy()), describe(*r.owner));

  // Asks for a full resend of an adapter that is already connected. A resend carries no removals
  // for entries lost earlier, so the copy has to drop whatever the resent collections did not
  // confirm.
  r.link.demuxA()->createFlowOut(
      r.sa, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")), false, 0);
  r.link.settle();
  EXPECT_EQ(describe(*r.copy()), describe(*r.owner));
  EXPECT_FALSE(r.copy()->rail(2));
}

// What the README promises a loop: a scalar goes before its setter
// returns, a text only with the next flow-out pass.
TEST(ReplicaTest, ATextWaitsForTheNextFlowOutPass) {
  Replica<Ucd9012Controller> r;
  auto const arrived = [&] {
    int n = 0;
    for (; r.link.b.in->hasMessage(); ++n) {
      r.link.b.in->nextMessage();
      r.link.b.in->messageDone();
    }
    return n;
  };
  r.owner->pollingEnabledIs(false);
  EXPECT_EQ(arrived(), 1);
  for (auto const& change : std::vector<std::function<void()>>{
           [&] { r.owner->locationIs("rack 2"); }, [&] { r.owner->descriptionIs("spare"); },
           [&] { r.owner->rail(1)->descriptionIs("core"); }}) {
    change();
    EXPECT_EQ(arrived(), 0);
    r.link.demuxA()->handleFlowOut();
    EXPECT_EQ(arrived(), 1);
  }
}

TEST(ReplicaTest, AnAppliedRailInsertClearsTheRailsDeletionMark) {
  Replica<> r;
  std::vector<Ptr<VoltageRail>> const rails{r.copy()->rail(1), r.copy()->rail(3)};
  for (auto const& rail : rails)
    rail->kivMarkedForDeletionIs(true);
  r.link.demuxA()->createFlowOut(
      r.sa, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")), false, 0);
  r.link.settle();
  for (auto const& rail : rails) {
    EXPECT_EQ(r.copy()->rail(rail->id()), rail) << "the same rail, found again";
    EXPECT_FALSE(rail->kivMarkedForDeletion()) << "rail " << int(rail->id());
  }
  EXPECT_EQ(describe(*r.copy()), describe(*r.owner));
}

// An owner's resend, and each opening of a collection's resend, goes after
// word of how far the owner had read its copy's records, when that moved:
// the copy keeps a member of its own whose insert the owner had not read.
TEST(ReplicaTest, AnOwnersResendOpensAfterWordOfHowFarItHadRead) {
  Replica<> r;
  Kiv::ConnectDesc const connection(Kiv::EntityUriPath(""), Kiv::EntityUriPath(""));
  auto& in = *r.link.b.in;
  r.copy()->reloadCauseSortKeyIs(5);
  EXPECT_EQ(r.link.demuxA()->handleInput(), 1u);
  r.link.demuxA()->createFlowOut(r.sa, connection, false, 0);
  MsgHeader h = in.nextHeader();
  EXPECT_EQ(h.entityId, Kiv::NboAttrLog::kProgressEntityId);
  EXPECT_EQ(h.attributeId, Kiv::NboAttrLog::kProgressAttrId);
  EXPECT_EQ(in.nextU64(), r.link.a.in->consumed());
  h = in.nextHeader();
  EXPECT_EQ(h.attributeId, SA::kSyncModeAttrId);
  EXPECT_EQ(in.nextU32(), U32(SA::syncModeResync));
  EXPECT_FALSE(in.hasMessage());
  in.messageDone();
  // Read more since: the pass's first opening marker says so first; the
  // other records of the pass do not.
  r.copy()->hasWatchdogIs(true);
  EXPECT_EQ(r.link.demuxA()->handleInput(), 1u);
  r.link.demuxA()->handleFlowOut();
  int progress = 0, opens = 0;
  bool firstOpenSaid = false;
  while (in.hasMessage()) {
    h = in.nextHeader();
    if (h.entityId == Kiv::NboAttrLog::kProgressEntityId) {
      EXPECT_EQ(in.nextU64(), r.link.a.in->consumed());
      ++progress;
    } else if (h.attributeId == SA::kTransactionAttrId) {
      in.nextint();
      if (in.nextU32() != SA::transactionOpen) continue;
      firstOpenSaid = firstOpenSaid || (opens == 0 && progress == 1);
      ++opens;
    }
  }
  in.messageDone();
  EXPECT_EQ(progress, 1);
  EXPECT_TRUE(firstOpenSaid);
  EXPECT_GT(opens, 1);
  r.link.settle();
  EXPECT_EQ(describe(*r.copy()), describe(*r.owner));
}

// A rail the copy made, which the owner then lost: the owner's resend
// removes it from the copy, also when it starts behind another record on an
// output one message long, where the word of how far the owner had read
// cannot go beside a message of the largest size, and when the copy changes
// the rail as the resend starts: the owner had read the rail's insert.
TEST(ReplicaTest, AResynchronisationRemovesARailTheCopyMadeAndTheOwnerLost) {
  for (U32 const capacity : {1024u, 65536u}) {
    for (bool const changed : {false, true}) {
      SCOPED_TRACE(std::to_string(capacity) + (changed ? ", changed on the copy" : ""));
      Replica<> r(capacity, 1024);
      r.copy()->railIs(50)->overrideVoutOvLimitIs(Units::Volts(5));
      r.link.settle();
      ASSERT_TRUE(r.owner->rail(50));
      r.sa->kivFlagIs(SA::kSilenced, true);
      r.owner->railDel(50);
      r.sa->kivFlagIs(SA::kSilenced, false);
      // Announced again: its root record, then the resend.
      r.sa->doSerializeOrphan();
      if (changed) r.copy()->rail(50)->overrideVoutUvLimitIs(Units::Volts(1));
      r.link.settle();
      EXPECT_FALSE(r.copy()->rail(50));
      EXPECT_EQ(describe(*r.copy()), describe(*r.owner));
    }
  }
}

TEST(ReplicaTest, SyncModeRecordsFrameAFullSendAndDriveTheCopysSynchronisation) {
  Replica<> r;
  using Demuxer = Kiv::NboAttrLog::Demuxer;
  EXPECT_EQ(r.link.demuxB()->state(), Demuxer::stateSynced);
  // A rail the owner never had, added on the copy unseen.
  r.copySa()->kivFlagIs(SA::kSilenced, true);
  // Silenced, the copy's adapter does not pass rail 50 to the owner as a write-update. The owner
  // therefore never inserts it, and the copy must remove it when the collection closes.
  r.copy()->railIs(50);
  r.link.demuxA()->createFlowOut(
      r.sa, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")), false, 0);
  // The copy takes the resync record alone: it is synchronising, each
  // bound rail is stale until confirmed, and a silenced adapter stays so.
  EXPECT_EQ(r.link.demuxB()->handleInput(), 1u);
  EXPECT_EQ(r.link.demuxB()->state(), Demuxer::stateSynchronising);
  EXPECT_EQ(r.copySa()->syncMode(), SA::syncModeResync);
  EXPECT_TRUE(r.copySa()->kivFlag(SA::kSilenced));
  // The flag has to be lifted by hand, since the resync record leaves it set.
  r.copySa()->kivFlagIs(SA::kSilenced, false);
  EXPECT_TRUE(r.copy()->rail(1)->kivNboAttrLogSa(r.link.b.out)->kivFlag(SA::kStale));
  r.link.settle();
  EXPECT_EQ(r.link.demuxB()->state(), Demuxer::stateSynced);
  EXPECT_EQ(r.copySa()->syncMode(), SA::syncModeUpdate);
  EXPECT_FALSE(r.copy()->rail(1)->kivNboAttrLogSa(r.link.b.out)->kivFlag(SA::kStale));
  EXPECT_FALSE(r.copy()->rail(50));
  EXPECT_EQ(describe(*r.copy()), describe(*r.owner));
}

// A copy's change made while its owner resends everything, before the
// owner's first pass of the resend: before or after the copy has read the
// resync record, and so before it has read what the pass sends. Each change
// reaches the owner, which decides, and ends on both sides.
TEST(ReplicaTest, ACopysChangeDuringAResendEndsOnBothSides) {
  using C = Ucd9032Controller;
  struct Case {
    char const* what;
    std::function<void(C&)> make;
    std::function<bool(C&)> holds;
  };
  Case const cases[] = {
      {"a rail's limit", [](C& c) { c.rail(2)->overrideVoutOvLimitIs(Units::Volts(7.5)); },
       [](C& c) { return c.rail(2)->overrideVoutOvLimit() == Units::Volts(7.5); }},
      {"a rail's sensor attribute", [](C& c) { c.rail(1)->expectedVoltageIs(Units::Volts(9)); },
       [](C& c) { return c.rail(1)->expectedVoltage() == Units::Volts(9); }},
      {"a scalar", [](C& c) { c.reloadCauseSortKeyIs(5); },
       [](C& c) { return c.reloadCauseSortKey() == 5; }},
      {"location", [](C& c) { c.locationIs("written on the copy"); },
       [](C& c) { return c.location() == Kiv::String8("written on the copy"); }},
      {"description", [](C& c) { c.descriptionIs("written on the copy"); },
       [](C& c) { return c.description() == Kiv::String8("written on the copy"); }},
      {"a cause entry", [](C& c) { c.causeIs(4, Cause(reboot, mon, 99)); },
       [](C& c) { return c.cause(4) == Cause(reboot, mon, 99); }},
  };
  for (Case const& c : cases) {
    for (bool afterResync : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (afterResync ? " after" : " before") +
                   " the copy read the resync record");
      Replica<C> r;
      r.link.demuxA()->createFlowOut(
          r.sa, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")), false, 0);
      if (afterResync) {
        EXPECT_EQ(r.link.demuxB()->handleInput(), 1u);
      }
      c.make(*r.copy());
      // The owner's pass, then the copy reads it before its own pass.
      r.link.demuxA()->handleFlowOut();
      r.link.demuxB()->handleInput();
      r.link.settle();
      EXPECT_TRUE(c.holds(*r.owner));
      EXPECT_EQ(describe(*r.copy()), describe(*r.owner));
    }
  }
}

// Stops polling on a copy when it is told that one of its rails went.
struct StopsPollingOnARailRemoved : Ucd9032Controller::Notifiee {
  Ucd9032Controller* copy = nullptr;
  void onRail(U8 id) override {
    if (!copy->rail(id)) copy->pollingEnabledIs(false);
  }
};

// A resync's end sweeps what its dumps did not confirm; a change an
// observer of the copy makes as it hears of a removal reaches the owner.
TEST(ReplicaTest, AChangeAnObserverMakesOnACopyAsAResyncEndsReachesTheOwner) {
  Replica<> r;
  auto observer = Kiv::make<StopsPollingOnARailRemoved>();
  observer->copy = r.copy();
  observer->isRegisteredNotifieeIs(true);
  observer->notifierIs(Ptr<Kiv::PtrInterface const>(r.copy()));
  // The owner's resync and its update with no dump between: every rail of
  // the copy goes when the update ends the resync.
  for (SA::SyncMode mode : {SA::syncModeResync, SA::syncModeUpdate})
    logtest::record(*r.link.a.out, r.sa->entityId(), SA::kSyncModeAttrId, 4,
                    [&](auto& out) { out.putU32(mode); });
  r.link.demuxB()->handleInput();
  EXPECT_FALSE(r.copy()->rail(1));
  EXPECT_FALSE(r.copy()->pollingEnabled());
  r.link.settle();
  EXPECT_FALSE(r.owner->pollingEnabled());
  observer->notifierIs(nullptr);
}

TEST(ReplicaTest, APausedDumpResumesAtItsBookmarkWithoutASecondOpening) {
  // The log is kept small so that the rail collection does not fit into one pass; the check on
  // `paused` fails if a change in sizes ever makes it fit.
  Replica<> r(2048, 256);
  // Ids 10 to 39 are 30 rails on top of the three that `Replica` starts with, 33 in all.
  for (U8 id = 10; id < 40; ++id)
    r.owner->railIs(id);
  r.link.settle();
  // A full resend, read here rather than by the copy.
  r.link.demuxA()->createFlowOut(
      r.sa, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")), false, 0);
  int opens = 0, closes = 0, inserts = 0, paused = 0;
  bool removed = false;
  auto read = [&] {
    while (r.link.b.in->hasMessage()) {
      MsgHeader const h = r.link.b.in->nextHeader();
      if (h.entityId != r.sa->entityId()) continue;
      // A marker's value is the collection's id, its type and a further word. `nextint` is
      // evaluated only for markers and consumes the id, so the `nextU32` that follows reads the
      // type, where 0 is an opening. Markers of other collections fall through, and their unread
      // rest is passed over by the next `nextHeader`.
      if (h.attributeId == SA::kTransactionAttrId && r.link.b.in->nextint() == 644) {
        (r.link.b.in->nextU32() == 0 ? opens : closes) += 1;
      } else if (h.attributeId == 644) {
        ++inserts;
      }
    }
  };
  // Passes are run one at a time, because settling would hide the pauses. The loop ends at the
  // closing marker; the limit of 50 keeps a dump that never closes from hanging the test.
  for (int pass = 0; pass < 50 && closes == 0; ++pass) {
    r.link.demuxA()->handleFlowOut();
    // The flow state is tested for null first, as an adapter may have none. The dump counts as
    // paused inside the rails only when the attribute to resume at and the bookmark both name the
    // rail collection.
    if (r.sa->flowOut() && r.sa->flowOut()->resumeAttrId() == Ucd9012ControllerBase::railId &&
        r.sa->flowOut()->bookmark() == Ucd9012ControllerBase::railId) {
      ++paused;
      if (!removed) {
        // Meanwhile a rail and a cause go on the owner.
        r.owner->railDel(39);
        // The removals fall between two passes of one dump, so resuming has to cope with a rail
        // map that is smaller than when the dump paused. Removal records carry the negated id and
        // are not counted as inserts.
        r.owner->causeDel(4);
        removed = true;
      }
    }
    read();
  }
  EXPECT_GT(paused, 0);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(inserts, 3 + 30 - 1); // every rail but the one removed, once
}

TEST(ReplicaTest, ACopysWriteUpdateIsAppliedOnTheOwnerAndNotEchoed) {
  Replica<> r;
  U32 const version = r.owner->version();
  r.copy()->pollingEnabledIs(false);
  r.link.demuxA()->handleInput();
  EXPECT_FALSE(r.owner->pollingEnabled());
  // Exactly one step shows that the update was applied once, without a second change from an echo.
  EXPECT_EQ(r.owner->version(), version + 1);
  EXPECT_FALSE(r.sa->kivFlag(SA::kApplying));
  EXPECT_FALSE(r.link.b.in->hasMessage());

  // The same record from a separate input: consumed, and the owner's
  // current value goes out instead.
  auto side = Kiv::NboAttrLog::memoryConnection("x", "y");
  // The side record says true while the owner holds false, so applying it by mistake would show in
  // both the value and the version.
  MsgHeader h;
  h.entityId = r.sa->entityId();
  h.attributeId = Ucd9012ControllerBase::pollingEnabledId;
  h.fixedSize = 1;
  side.first.out->nextHeaderIs(h);
  side.first.out->transactTokenIs(Token::begin);
  side.first.out->putU8(1);
  side.first.out->transactTokenIs(Token::end);
  // The header has to be taken first: `handleAttrDeserialization` gets the attribute id as an
  // argument and reads only the value from the input.
  side.second.in->nextHeader();
  r.sa->handleAttrDeserialization(h.attributeId, 0, 1, side.second.in);
  EXPECT_FALSE(r.owner->pollingEnabled());
  EXPECT_EQ(r.owner->version(), version + 1);
  ASSERT_TRUE(r.link.b.in->hasMessage());
  EXPECT_EQ(r.link.b.in->nextHeader().attributeId, Ucd9012ControllerBase::pollingEnabledId);
  EXPECT_EQ(r.link.b.in->nextbool(), false);
}

TEST(ReplicaTest, AWriteUpdateIsRefusedWhileApplyingAndByAReadOnlyOwner) {
  Replica<> r;
  r.sa->kivFlagIs(SA::kApplying, true);
  r.copy()->hasWatchdogIs(true);
  try {
    r.link.demuxA()->handleInput();
    ADD_FAILURE() << "no error";
  } catch (Kiv::InternalException const& e) {
    EXPECT_EQ(e.what(), std::string("entity reactor is already active"));
  }
  // The refused record must not clear a flag it did not set. It still belongs to the application
  // in progress, here played by the test, which clears it on the next line.
  EXPECT_TRUE(r.sa->kivFlag(SA::kApplying));
  r.sa->kivFlagIs(SA::kApplying, false);
  EXPECT_FALSE(r.owner->hasWatchdog());

  r.sa->kivFlagIs(SA::kReadOnlyIn, true);
  r.copy()->isMainControllerIs(true);
  try {
    r.link.demuxA()->handleInput();
    ADD_FAILURE() << "no error";
  } catch (Kiv::InternalException const& e) {
    EXPECT_EQ(e.what(), "write-update from readonly proxy: " +
                            std::string(r.owner->fullName().view()) + " peerName: b");
  }
  // Here the flag was clear beforehand, so the refusal must not leave it set; otherwise later
  // updates would fail as if one were still active.
  EXPECT_FALSE(r.sa->kivFlag(SA::kApplying));
  EXPECT_FALSE(r.owner->isMainController());
}

// Counts an owner's `location` notifications.
struct LocationCount : Ucd9032Controller::Notifiee {
  // The test compares this with 0 while pieces are still arriving and with 1 once the text is
  // whole.
  int n = 0;
  void onLocation() override { ++n; }
};

TEST(ReplicaTest, ALocationInThreePiecesIsAppliedOnce) {
  // With messages limited to 160, a text of 300 characters cannot go in one record.
  Replica<> r(4096, 160);
  auto count = Kiv::make<LocationCount>();
  count->isRegisteredNotifieeIs(true);
  count->notifierIs(r.owner);
  std::string const text(300, 'z');
  r.copy()->locationIs(Kiv::String8(text));
  int records = 0;
  while (r.owner->location().view() != text && records < 10) {
    // A text is sent by the flow pass and not by the setter, so the copy's side needs a pass
    // before the owner has anything to read. The limit of 10 records ends the loop if the text
    // never arrives whole.
    r.link.demuxB()->handleFlowOut();
    records += static_cast<int>(r.link.demuxA()->handleInput());
    if (records < 3) {
      EXPECT_EQ(count->n, 0);
    }
  }
  EXPECT_EQ(records, 3);
  EXPECT_EQ(count->n, 1);
  // The state that gathers the pieces is released with the last one.
  EXPECT_FALSE(r.link.demuxA()->flowIn(r.sa->entityId()));
  count->notifierIs(nullptr);
}

// Writes one record under `entity` onto `out`: `items` fills its value.
template <class Items>
void record(Kiv::NboAttrLog::Out& out, Kiv::EntityId entity, AttributeId id, Items items) {
  MsgHeader h;
  h.entityId = entity;
  h.attributeId = id;
  // Marks the value as having no declared size, so `items` may write any length, including the
  // malformed ones below.
  h.variableSize = 1;
  out.nextHeaderIs(h);
  out.transactTokenIs(Token::begin);
  items(out);
  out.transactTokenIs(Token::end);
}

// Writes a transaction marker of collection `id` under `entity` onto `out`.
void marker(Kiv::NboAttrLog::Out& out, Kiv::EntityId entity, AttributeId id,
            SA::AttrTransactionType type) {
  MsgHeader h;
  h.entityId = entity;
  h.attributeId = SA::kTransactionAttrId;
  // Three words of four bytes: collection id, type and a zero.
  h.fixedSize = 12;
  out.nextHeaderIs(h);
  out.transactTokenIs(Token::begin);
  out.putU32(static_cast<U32>(id)), out.putU32(type), out.putU32(0);
  out.transactTokenIs(Token::end);
}

// Markers frame changes that are applied: one from an input the copy does
// not apply from, or a copy's marker at a read-only owner, sweeps nothing.
TEST(ReplicaTest, ATransactionMarkerCountsOnlyWhereItsChangesAreApplied) {
  Replica<> r;
  std::string const copy = describe(*r.copy());
  logtest::Link other;
  // The copy's adapter is made reachable under the same entity id through a second log. An opening
  // and a closing with no insert between them would empty the cause collection if they counted.
  other.demuxB()->reactorIs(r.sa->entityId(), r.copySa());
  for (auto type : {SA::transactionOpen, SA::transactionClose})
    marker(*other.a.out, r.sa->entityId(), Ucd9012ControllerBase::causeId, type);
  other.demuxB()->handleInput();
  EXPECT_EQ(describe(*r.copy()), copy);
  other.demuxB()->reactorDel(r.sa->entityId());

  std::string const owner = describe(*r.owner);
  r.sa->kivFlagIs(SA::kReadOnlyIn, true);
  // Written straight to the output, past the copy's adapter. Each marker is refused on its own, so
  // the closing one must throw as well and not pass as the end of a transaction that was never
  // opened.
  marker(*r.link.b.out, r.copySa()->entityId(), Ucd9012ControllerBase::causeId,
         SA::transactionOpen);
  EXPECT_THROW(r.link.demuxA()->handleInput(), Kiv::InternalException);
  marker(*r.link.b.out, r.copySa()->entityId(), Ucd9012ControllerBase::causeId,
         SA::transactionClose);
  EXPECT_THROW(r.link.demuxA()->handleInput(), Kiv::InternalException);
  EXPECT_EQ(describe(*r.owner), owner);
  EXPECT_FALSE(r.sa->kivFlag(SA::kApplying));
}

TEST(ReplicaTest, MalformedRecordsLeaveTheCopyUnchanged) {
  Replica<> r;
  std::string const before = describe(*r.copy());
  U32 const version = r.copy()->version();
  Kiv::EntityId const e = r.sa->entityId();
  using Out = Kiv::NboAttrLog::Out;
  struct Case {
    char const* what;
    AttributeId id;
    std::function<void(Out&)> items;
  };
  // A container starts with two 16-bit numbers, its length and the position of the entity id,
  // followed by 32-bit attribute ids. The length covers this header and the ids: 4 + 4 = 8 for one
  // id. So 3 is shorter than the header, 6 leaves half an id, and 40 exceeds the bytes written.
  // The cause of kind 3 has its full 17 bytes, so it must fail on the value and not for want of
  // data.
  Case const cases[] = {
      {"container length below its header", 144,
       [](Out& o) { o.putU16(3), o.putU16(0), o.putU32(644); }},
      {"container length not whole ids", 144,
       [](Out& o) { o.putU16(6), o.putU16(0), o.putU32(644); }},
      {"container length past the record", 144,
       [](Out& o) { o.putU16(40), o.putU16(0), o.putU32(644); }},
      {"container entity id before the list's end", 144,
       [](Out& o) {
         // The list ends at byte 8, so an entity id at position 6 would lie inside the attribute
         // ids.
         o.putU16(8), o.putU16(6), o.putU32(644), o.putU32(0), o.putU8(5), o.putU64(9);
       }},
      {"a value entry cut short", 650, [](Out& o) { o.putU32(4), o.putU32(1); }},
      {"a cause of kind 3", 650,
       [](Out& o) { o.putU32(4), o.putU32(1), o.putU32(3), o.putU32(1), o.putU8(0); }},
  };
  for (auto const& c : cases) {
    record(*r.link.a.out, e, c.id, c.items);
    EXPECT_ANY_THROW(r.link.demuxB()->handleInput()) << c.what;
    EXPECT_EQ(describe(*r.copy()), before) << c.what;
    // The version also catches a change that was made and then undone, which equal descriptions
    // would miss.
    EXPECT_EQ(r.copy()->version(), version) << c.what;
    EXPECT_FALSE(r.copySa()->kivFlag(SA::kApplying)) << c.what;
  }
  // A well formed container of a rail insert is taken as the insert.
  record(*r.link.a.out, e, 144, [&](Out& o) {
    // Two ids give a length of 4 + 2 * 4 = 12. The next word ends at 16 and the rail's key at 17,
    // which is where the entity id starts.
    o.putU16(12), o.putU16(17), o.putU32(650), o.putU32(644), o.putU32(0), o.putU8(6);
    o.putU64(r.sa->entityId() + 2);
  });
  r.link.demuxB()->handleInput();
  ASSERT_TRUE(r.copy()->rail(6));
  EXPECT_EQ(r.copy()->rail(6)->kivNboAttrLogSa(r.link.b.out)->entityId(), r.sa->entityId() + 2);
}

TEST(ReplicaTest, ARemountLeavesNoRailAdapterOnTheOldLog) {
  Replica<> r;
  // The ids are collected before the remount, while the rails' adapters can still be found through
  // the old output.
  auto const railIds = [&] {
    std::vector<Kiv::EntityId> ids;
    for (auto const& rail : r.owner->railMap())
      ids.push_back(const_cast<VoltageRail&>(rail).kivNboAttrLogSa(r.link.a.out)->entityId());
    return ids;
  }();
  Link other;
  r.sa->doRemountSelf(other.a.out);
  for (auto id : railIds)
    EXPECT_FALSE(r.link.demuxA()->reactor(id));
  // Empties the old log, so that a message found below can only come from the change to the rail
  // that follows.
  logtest::drain(*r.link.b.in);
  r.owner->rail(1)->overrideVoutOvLimitIs(Units::Volts(3));
  r.link.demuxA()->handleFlowOut();
  EXPECT_FALSE(r.link.b.in->hasMessage());
  // `other` is declared after `r` and is destroyed first; a null output takes the adapter off that
  // log before then.
  r.sa->doRemountSelf(nullptr);
  EXPECT_FALSE(r.sa->nboAttrLogOut());
}

} // namespace
