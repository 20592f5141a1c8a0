// State adapters of the sibling types, streamed over an in-memory attribute log.
#include <Inventory/PowerControllerKivNboAttrLogSa.h>
#include <Inventory/Sensor/VoltageSensorKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::NboAttrLog::Demuxer;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::MsgHeader;
using Kiv::NboAttrLog::Out;
using SA = Kiv::StreamAdapter;
using PcAdapter = PowerController::KivNboAttrLogSa;
using FlowOut = Kiv::NboAttrLog::FlowOut;

// Two sides joined in memory; each side's adapters are served by the
// demultiplexer of its input.
struct Link {
  // Most tests take the default sizes. Those about wrapping, deferral or splitting pass a small
  // ring and message limit, such as 256 and 64, so that the case arises after a few records.
  explicit Link(U32 capacity = Kiv::Connection::Out::kDefaultCapacity,
                U32 maxMessage = Kiv::Connection::Out::kDefaultMaxMessageSize) {
    // The names show up in messages as the peer's: an error raised by an adapter on side a says
    // "peerName: b".
    auto sides = Kiv::NboAttrLog::memoryConnection("a", "b", capacity, maxMessage);
    a = sides.first;
    b = sides.second;
  }
  // The demultiplexers are looked up by raw input pointer, so they are removed here, in the
  // destructor's body, while the endpoints that own those inputs still exist. Tests declare the
  // link first, so that adapters and entities declared after it are destroyed before it.
  ~Link() {
    Kiv::NboAttrLog::demuxDel(a.in.ptr());
    Kiv::NboAttrLog::demuxDel(b.in.ptr());
  }
  Ptr<Demuxer> demuxA() const { return Kiv::demuxFor(a.in.ptr()); }
  Ptr<Demuxer> demuxB() const { return Kiv::demuxFor(b.in.ptr()); }

  Kiv::NboAttrLog::Endpoint a, b;
};

// The device id 0x12 is read back as a byte after the name in the root record test, so the two
// must change together.
Ptr<PowerController> controller(char const* name = "pc") {
  return Kiv::make<PowerController>(name, SmbusDeviceId(0x12));
}

// Asking again for the same entity and output gives back the adapter already there, not a second
// one. The 0 after the bits is the instance argument.
Ptr<Kiv::Entity::KivNboAttrLogSa> attach(Kiv::Entity& e, Ptr<Out> const& out, U32 bits = 0) {
  return e.kivNboAttrLogSaIs(bits, 0, out, nullptr);
}

// The headers of the records waiting on `in`, each record read past; the
// sync-mode records framing a full send are left out.
std::vector<MsgHeader> headers(In& in) {
  std::vector<MsgHeader> h;
  // nextHeader moves on to the following record even if the payload of the last one was not read,
  // so the loop need not know any layout. A sync-mode record is consumed like the others and just
  // not returned. Some tests call this only to empty the input.
  while (in.hasMessage())
    if (MsgHeader const r = in.nextHeader(); r.attributeId != SA::kSyncModeAttrId) h.push_back(r);
  return h;
}

// Writes records nobody reads until the output lacks room.
void fill(Out& out) {
  // The loop ends when the output itself reports a lack of room, so it works for whatever ring
  // size the link was given. Each turn adds one whole record with 32 bytes of payload.
  while (out.hasSufficientBuffer()) {
    MsgHeader h;
    h.entityId = 2; // no adapter's: the reader drops them
    h.attributeId = 300;
    h.variableSize = 1;
    out.nextHeaderIs(h);
    out.transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
    for (int i = 0; i < 8; ++i)
      out.putU32(0);
    out.transactTokenIs(Kiv::Connection::Out::TransactToken::end);
  }
}

// Runs passes and reads on both sides until nothing moves any more.
void settle(Link& link) {
  // Changes can cause answers from the other side, so one exchange may not be enough. The bound of
  // 100 rounds turns an endless exchange of records into a test failure instead of a hang.
  for (int round = 0; round < 100; ++round) {
    link.demuxA()->handleFlowOut();
    link.demuxB()->handleFlowOut();
    // The counts are added, not joined with a logical operator, so both inputs are read in every
    // round even if the first one had records. A sum of 0 means that neither side had anything
    // left to read.
    if (link.demuxB()->handleInput() + link.demuxA()->handleInput() == 0) return;
  }
  ADD_FAILURE() << "the link does not settle";
}

// A copy of `primary`'s entity on side b, bound to its adapter's entity id.
Ptr<Kiv::Entity::KivNboAttrLogSa> bindCopy(Link& link, Kiv::Entity& copy,
                                           Kiv::StreamAdapter const& primary, U32 bits = 0) {
  // The copy's adapter is never started with doThis, so it makes no full send of its own. Taking
  // over the primary's entity id is what makes side b's demultiplexer hand the primary's records
  // to this copy. Callers with no use for the adapter ignore the returned pointer.
  auto sa = attach(copy, link.b.out, bits);
  sa->doEntityIdIs(primary.entityId(), link.demuxB(), true);
  return sa;
}

TEST(StreamAdapterTest, OnlyTheMostDerivedObserverIsRegisteredAndEachChangeIsOneRecord) {
  Link link;
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  // The changes further down are expected as records without any flow-out pass, so the adapter has
  // to be started before them.
  sa->doThis();
  ASSERT_EQ(pc->notifiees().count(), 1u);
  EXPECT_EQ(pc->notifiees().head()->kivRawReactor(), sa.ptr());
  // attach returns the adapter as the entity base's type; the cast both checks that the most
  // derived class was built and gives access to each level's own accessor.
  auto* own = dynamic_cast<PcAdapter*>(sa.ptr());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(pc->notifiees().head(), own->kivNboAttrLogSaAdapter());
  // The lower levels hold no observer of their own.
  EXPECT_FALSE(own->Smbus::Device::KivNboAttrLogSa::kivNboAttrLogSaAdapter());
  EXPECT_FALSE(own->ComponentBase::KivNboAttrLogSa::kivNboAttrLogSaAdapter());

  // One change of each level: one record each, in order.
  pc->uNumIs(3);
  pc->bug30005ExtraDelaysIs(true);
  pc->autoStartPowerProgramIs(true);
  // The full send's sync-mode record also waits on this input, but the helper leaves it out, so
  // exactly the three changes are counted.
  auto const h = headers(*link.b.in);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].attributeId, ComponentBase::uNumId);
  EXPECT_EQ(h[1].attributeId, Smbus::Device::bug30005ExtraDelaysId);
  EXPECT_EQ(h[2].attributeId, PowerController::autoStartPowerProgramId);
  for (auto const& r : h)
    EXPECT_EQ(r.entityId, sa->entityId());
}

// One kind of attribute: how to change it, its record's layout and value.
struct ScalarCase {
  std::string name;
  std::function<void(PowerController&, Sensor::VoltageSensor&)> change;
  // Chooses which of the two entities gets the adapter. The change function receives both, but
  // only the attached one can write to the link.
  bool sensor;
  AttributeId id;
  // Each case uses one of two layouts: variableSize 0 with fixedSize the payload's byte count, as
  // 0 and 2 for the u16, or variableSize 1 with fixedSize 0, as for the volts and the reference.
  Kiv::U8 variableSize;
  U32 fixedSize;
  std::function<void(In&)> value;
};

TEST(StreamAdapterTest, EachScalarKindGoesWithItsLayout) {
  using Sensor::VoltageSensor;
  std::vector<ScalarCase> const cases = {
      {"bool", [](auto& p, auto&) { p.autoStartPowerProgramIs(true); }, false,
       PowerController::autoStartPowerProgramId, 0, 1, [](In& in) { EXPECT_TRUE(in.nextbool()); }},
      {"enum", [](auto& p, auto&) { p.addrSizeIs(Hardware::addrSize2); }, false,
       Smbus::Device::addrSizeId, 0, 4, [](In& in) { EXPECT_EQ(in.nextU32(), 2u); }},
      {"requirement", [](auto& p, auto&) { p.requirementIs(optional); }, false,
       ComponentBase::requirementId, 0, 4, [](In& in) { EXPECT_EQ(in.nextU32(), 1u); }},
      {"u16", [](auto& p, auto&) { p.uNumIs(0x1234); }, false, ComponentBase::uNumId, 0, 2,
       [](In& in) { EXPECT_EQ(in.nextU16(), 0x1234); }},
      {"volts", [](auto&, auto& s) { s.expectedVoltageIs(Units::Volts(3.3)); }, true,
       VoltageSensor::expectedVoltageId, 1, 0, [](In& in) { EXPECT_EQ(in.nextdouble(), 3.3); }},
      {"u8", [](auto&, auto& s) { s.sensorIdIs(200); }, true, VoltageSensor::sensorIdId, 0, 1,
       [](In& in) { EXPECT_EQ(in.nextU8(), 200); }},
      // A pin the peer does not know waits; null then goes as 0 at once.
      {"null reference",
       [](auto& p, auto&) {
         p.resetGpioPinIs(Kiv::make<GpioPin>("pin"));
         p.resetGpioPinIs(nullptr);
       },
       false, PowerController::resetGpioPinId, 1, 0, [](In& in) { EXPECT_EQ(in.nextU64(), 0u); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    auto pc = controller();
    auto sensor = Kiv::make<VoltageSensor>("v");
    // The cast gives both branches of the conditional the common type Kiv::Entity&; the two
    // pointed-to classes do not convert to each other.
    auto sa = attach(c.sensor ? static_cast<Kiv::Entity&>(*sensor) : *pc, link.a.out);
    sa->doThis();
    auto& in = *link.b.in;
    headers(in); // the full send's sync-mode record
    c.change(*pc, *sensor);
    ASSERT_TRUE(in.hasMessage());
    MsgHeader const h = in.nextHeader();
    EXPECT_EQ(h.entityId, sa->entityId());
    EXPECT_EQ(h.attributeId, c.id);
    EXPECT_EQ(h.variableSize, c.variableSize);
    EXPECT_EQ(h.fixedSize, c.fixedSize);
    EXPECT_EQ(h.insertMark, 0u);
    c.value(in);
    // An empty remainder shows that the payload is exactly as wide as the value just read. No
    // further message shows that one change made one record; for the null reference it also shows
    // that the pin set just before it left nothing on the link.
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_FALSE(in.hasMessage());
  }
}

// A small ring read after each change: its records start at every offset,
// so some meet the ring's end and go across it. Each goes whole and alone,
// and the output counts just its bytes.
TEST(StreamAdapterTest, EachChangeGoesWholeWhereverItMeetsTheRingsEnd) {
  // 101 is prime, so a repeated advance that is not a multiple of it passes through every offset
  // before it comes back to its first one. A round capacity could keep hitting the same few
  // offsets.
  Link link(101, 64);
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  auto copy = controller();
  bindCopy(link, *copy, *sa);
  sa->doThis();
  settle(link); // the full send
  // The loop expects every change to be written at once, so nothing may be left over for a
  // flow-out pass when it starts.
  ASSERT_FALSE(link.demuxA()->flowOutPending());
  auto& in = *link.b.in;
  for (U32 i = 0; i < 202; ++i) {
    SCOPED_TRACE(i);
    Kiv::U64 const before = link.a.out->written();
    U32 size = 0;
    U32 value = 0;
    // Three attributes take turns, with payloads of 2, 1 and 4 bytes, so the offset shifts by
    // different amounts. Each turn sets a value other than the current one: i = 0 sets uNum to 1,
    // i = 3 sets it to 4, and the other two attributes flip.
    switch (i % 3) {
      case 0:
        pc->uNumIs(Kiv::U16(i + 1));
        size = 2;
        value = i + 1;
        break;
      case 1:
        pc->autoStartPowerProgramIs(!pc->autoStartPowerProgram());
        size = 1;
        value = pc->autoStartPowerProgram();
        break;
      default:
        pc->addrSizeIs(pc->addrSize() == Hardware::addrSize2 ? Hardware::addrSize4
                                                             : Hardware::addrSize2);
        size = 4;
        value = U32(pc->addrSize());
    }
    // The cost of a record is its payload plus a constant: for uNum it is 4 + 2 + 2 = 8 bytes
    // beyond the header's wire size. Any padding put in at the ring's end, or a second record,
    // would make the difference larger.
    EXPECT_EQ(link.a.out->written() - before, 4 + MsgHeader::kWireSize + 2 + size);
    ASSERT_TRUE(in.hasMessage());
    MsgHeader const h = in.nextHeader();
    EXPECT_EQ(h.entityId, sa->entityId());
    EXPECT_EQ(h.fixedSize, size);
    // The record is read straight from the input, not through the demultiplexer, so the bound copy
    // does not take part in the loop. The payload size selects the matching read, which may itself
    // cross the ring's end.
    EXPECT_EQ(size == 1 ? in.nextU8() : size == 2 ? in.nextU16() : in.nextU32(), value);
    EXPECT_FALSE(in.hasMessage());
    // handleInput is not used here, so the record has to be ended by hand before the next change
    // is written into the small ring.
    in.messageDone();
  }
}

// A copy that has read some of its owner's records tells it how far
// before its own change, so that the owner can tell what crossed.
TEST(StreamAdapterTest, ACopysChangeFollowsWordOfHowFarItHasRead) {
  Link link;
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  sa->doThis();
  auto copy = controller();
  bindCopy(link, *copy, *sa);
  settle(link);
  pc->uNumIs(3);
  // Reading this record moves side b's consumed count past where it stood after settling, so there
  // is news to pass on before the copy's next change.
  EXPECT_EQ(link.demuxB()->handleInput(), 1u);

  copy->uNumIs(4);
  copy->bug30005ExtraDelaysIs(true); // nothing more read since
  auto& in = *link.a.in;
  ASSERT_TRUE(in.hasMessage());
  MsgHeader h = in.nextHeader();
  EXPECT_EQ(h.entityId, Kiv::NboAttrLog::kProgressEntityId);
  EXPECT_EQ(h.attributeId, Kiv::NboAttrLog::kProgressAttrId);
  // The payload is the input's running total of consumed bytes. Nothing is read on side b between
  // the change and this check, so the two numbers can be compared directly.
  EXPECT_EQ(in.nextU64(), link.b.in->consumed());
  h = in.nextHeader();
  EXPECT_EQ(h.attributeId, ComponentBase::uNumId);
  EXPECT_EQ(in.nextU16(), 4);
  EXPECT_EQ(in.nextHeader().attributeId, Smbus::Device::bug30005ExtraDelaysId);
  EXPECT_FALSE(in.hasMessage());
}

TEST(StreamAdapterTest, AFullSendReplicatesEveryStreamedAttribute) {
  Link link;
  auto pc = controller();
  pc->descriptionIs("main board controller");
  pc->apiIs("v2");
  pc->uNumIs(9);
  pc->addrSizeIs(Hardware::addrSize1);
  pc->busTimeoutIs(Hardware::timeout35ms);
  pc->autoStartPowerProgramIs(true);
  pc->controllerStatusIs(5); // not streamed
  // The adapter is attached only after the values are set, so they cannot have gone out as single
  // changes and can reach the copy only through the full send.
  auto sa = attach(*pc, link.a.out);
  auto copy = controller();
  bindCopy(link, *copy, *sa);

  sa->doThis(); // everything is unsent now
  // One pass and one read are enough because the default ring holds the whole state; the tests
  // with small rings have to repeat these steps.
  link.demuxA()->handleFlowOut();
  link.demuxB()->handleInput();
  EXPECT_EQ(copy->description(), Kiv::String8("main board controller"));
  EXPECT_EQ(copy->api(), Kiv::String8("v2"));
  EXPECT_EQ(copy->uNum(), 9);
  EXPECT_EQ(copy->addrSize(), Hardware::addrSize1);
  EXPECT_EQ(copy->busTimeout(), Hardware::timeout35ms);
  EXPECT_TRUE(copy->autoStartPowerProgram());
  EXPECT_EQ(copy->controllerStatus(), 0u);
  // The copy applied it all without sending anything back.
  EXPECT_FALSE(link.a.in->hasMessage());
  EXPECT_FALSE(sa->flowOut()); // nothing left: the state went
}

TEST(StreamAdapterTest, AWriteUpdateIsAppliedThroughTheSettersAndNotSentBack) {
  Link link;
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  sa->doThis();
  auto copy = controller();
  // The records wait in the ring until side b reads, so it is enough to bind the copy after the
  // full send has begun, as long as that comes before handleInput.
  auto copySa = bindCopy(link, *copy, *sa);
  EXPECT_EQ(link.demuxB()->handleInput(), 1u); // the full send's sync-mode record

  pc->addrSizeIs(Hardware::addrSize4);
  EXPECT_EQ(link.demuxB()->handleInput(), 1u);
  EXPECT_EQ(copy->addrSize(), Hardware::addrSize4);
  EXPECT_FALSE(link.a.in->hasMessage());
  // The flag is set while a received value goes through the setter and must be clear again
  // afterwards. If it stayed set, the next write-update would be refused as one arriving during
  // another.
  EXPECT_FALSE(copySa->kivFlag(SA::kApplying));

  // The copy's own change goes the other way, and is not echoed either.
  copy->writeDelayIs(Hardware::delay50ms);
  EXPECT_EQ(link.demuxA()->handleInput(), 1u);
  EXPECT_EQ(pc->writeDelay(), Hardware::delay50ms);
  EXPECT_FALSE(link.b.in->hasMessage());

  // A number the enumeration does not know is counted and used as received.
  copy->readDelayIs(static_cast<Hardware::SmbusDelay>(7));
  link.demuxA()->handleInput();
  // The number 7 comes through unchanged: it is neither clamped nor replaced by a default, and the
  // receiving side's demultiplexer does the counting.
  EXPECT_EQ(static_cast<U32>(pc->readDelay()), 7u);
  EXPECT_EQ(link.demuxA()->unknownEnums(), 1u);
}

// Writes one record of raw items.
void rawRecord(Out& out, Kiv::EntityId id, AttributeId aid, U32 fixedSize,
               std::function<void(Out&)> const& items) {
  // This goes round the adapters and writes whatever the caller puts, so that a record's declared
  // layout and its contents can disagree. The header must be set before the transaction begins,
  // and the items go between begin and end.
  MsgHeader h;
  h.entityId = id;
  h.attributeId = aid;
  // A fixedSize of 0 asks for a variable record, so a description gets variableSize 1, while the
  // 12-byte marker gets variableSize 0 and fixedSize 12.
  h.variableSize = fixedSize ? 0 : 1;
  h.fixedSize = fixedSize;
  out.nextHeaderIs(h);
  out.transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
  items(out);
  out.transactTokenIs(Kiv::Connection::Out::TransactToken::end);
}

TEST(StreamAdapterTest, AMalformedRecordIsAnErrorThatChangesNothing) {
  struct Case {
    char const* name;
    AttributeId aid;
    U32 fixedSize;
    std::function<void(Out&)> items;
  };
  std::vector<Case> const cases = {
      {"short value", ComponentBase::uNumId, 0, [](Out& o) { o.putU8(1); }},
      {"bool not 0 or 1", Smbus::Device::writeNoStopReadCurrentId, 1, [](Out& o) { o.putU8(7); }},
      {"piece longer than its record", ComponentBase::descriptionId, 0,
       [](Out& o) {
         // The record speaks of 50 but carries a single byte of text, so reading as far as
         // announced would run into the next record.
         o.putU32(50);
         o.putU32(50);
         o.putU8('x');
       }},
      {"reference to an unknown entity", PowerController::resetGpioPinId, 0,
       [](Out& o) { o.putU64(12345); }},
      {"marker of an unknown type", SA::kTransactionAttrId, 12,
       [](Out& o) {
         // Three 32-bit values match the declared 12 bytes, so the size check has nothing to
         // object to and only the type 9 is bad.
         o.putU32(ComponentBase::descriptionId);
         o.putU32(9);
         o.putU32(0);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    auto pc = controller();
    // The adapter is not started in this test, so there is no sync-mode record in the stream and
    // the counts below cover just the two raw records.
    auto sa = attach(*pc, link.a.out);
    auto copy = controller();
    bindCopy(link, *copy, *sa);
    U32 const version = copy->version();
    rawRecord(*link.a.out, sa->entityId(), c.aid, c.fixedSize, c.items);
    // This valid record is queued behind the malformed one before anything is read. It can be
    // applied only if the failed record was consumed to its exact end.
    rawRecord(*link.a.out, sa->entityId(), ComponentBase::uNumId, 2, [](Out& o) { o.putU16(8); });
    EXPECT_THROW(link.demuxB()->handleInput(), Kiv::Exception);
    EXPECT_EQ(copy->version(), version);
    // An error in the middle of handling must not leave side b's output inside a half-written
    // message, since later records would then land in it.
    EXPECT_FALSE(link.b.out->inMessage());
    // The stream is still in step: the next record is read whole.
    EXPECT_EQ(link.demuxB()->handleInput(), 1u);
    EXPECT_EQ(copy->uNum(), 8);
  }
}

TEST(StreamAdapterTest, ARecordFromAnotherInputIsConsumedAndAnsweredWithTheCurrentValue) {
  Link link, other;
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  sa->doThis();
  pc->uNumIs(4);
  headers(*link.b.in);

  MsgHeader h;
  h.entityId = sa->entityId();
  h.attributeId = ComponentBase::uNumId;
  h.fixedSize = 2;
  other.a.out->nextHeaderIs(h);
  other.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
  other.a.out->putU16(77);
  other.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::end);
  auto const& in = other.b.in;
  // The header is taken by hand because the adapter is called directly, in the demultiplexer's
  // place. It expects the input to stand at the start of the payload and gets the payload size as
  // an argument.
  in->nextHeader();
  sa->handleAttrDeserialization(ComponentBase::uNumId, 0, in->remaining(), in);
  // The refused payload is still read to its end, so the foreign stream stays in step. The value
  // 77 is thrown away, and the answer carrying 4 goes to the adapter's own output, not to the link
  // the record came from.
  EXPECT_EQ(in->remaining(), 0u);
  EXPECT_EQ(pc->uNum(), 4);
  ASSERT_TRUE(link.b.in->hasMessage());
  EXPECT_EQ(link.b.in->nextHeader().attributeId, ComponentBase::uNumId);
  EXPECT_EQ(link.b.in->nextU16(), 4);
}

TEST(StreamAdapterTest, WriteUpdatesARefusedCopyMayNotTakeAreInternalErrors) {
  Link link;
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  sa->doThis();
  auto copy = controller("copy");
  bindCopy(link, *copy, *sa);
  auto update = [&] {
    // The copy's number grows even when the update is refused, which is why the owner skips
    // values: the calls send 1 (refused), 2, 3 and 4 (refused), and the owner goes from 0 to 2 and
    // then 3.
    copy->uNumIs(copy->uNum() + 1);
    return link.demuxA()->handleInput();
  };

  sa->kivFlagIs(SA::kReadOnlyIn, true);
  try {
    update();
    ADD_FAILURE() << "no error";
  } catch (Kiv::InternalException const& e) {
    EXPECT_STREQ(e.what(), "write-update from readonly proxy: pc peerName: b");
  }
  // The flag is cleared on the error path too, otherwise the updates below would fail for the
  // wrong reason.
  EXPECT_FALSE(sa->kivFlag(SA::kApplying));
  EXPECT_EQ(pc->uNum(), 0);
  // Let through for this attribute, then made writable.
  sa->readOnlyRemoteOkIs(ComponentBase::uNumId, true);
  update();
  EXPECT_EQ(pc->uNum(), 2);
  // The exception for this attribute is taken back first, so that only the write access granted
  // next can let the following update through. Granting it also clears the read-only flag.
  sa->readOnlyRemoteOkIs(ComponentBase::uNumId, false);
  sa->kivWriteAccessIs(true);
  update();
  EXPECT_EQ(pc->uNum(), 3);
  EXPECT_FALSE(sa->kivFlag(SA::kReadOnlyIn));

  // One arriving while another is applied.
  sa->kivFlagIs(SA::kApplying, true);
  EXPECT_THROW(update(), Kiv::InternalException);
  // The refused update did not set this flag, so it must not clear it: it belongs to the
  // application still in progress.
  EXPECT_TRUE(sa->kivFlag(SA::kApplying));
  EXPECT_EQ(pc->uNum(), 3);
}

TEST(StreamAdapterTest, AChangeWithoutRoomIsDeferredAndSentWithItsLatestValue) {
  for (bool flowControlled : {false, true}) {
    SCOPED_TRACE(flowControlled);
    // The ring is small enough to fill quickly but has room for the full send, which must be
    // through before the filling starts.
    Link link(512, 128);
    auto pc = controller();
    auto sa = attach(*pc, link.a.out, flowControlled ? SA::kFlowControlled : 0);
    auto copy = controller();
    bindCopy(link, *copy, *sa);
    sa->doThis();
    settle(link); // the full send

    fill(*link.a.out);
    // Both changes meet a full output. Only a dirty mark is kept, not the value, so the two share
    // one record, and the value is read when that record is written: the copy goes from 0 straight
    // to 6.
    pc->uNumIs(5);
    pc->uNumIs(6);
    auto const fo = dynamic_cast<PcAdapter&>(*sa).flowOut();
    ASSERT_TRUE(fo);
    EXPECT_TRUE(fo->isDirty(ComponentBase::uNumId));
    if (flowControlled) {
      EXPECT_EQ(fo->attrId(), ComponentBase::uNumId);
    }

    EXPECT_EQ(copy->uNum(), 0);
    // The filler records belong to no adapter and are dropped, which frees the ring. Only then can
    // the flow-out pass write the deferred attribute.
    link.demuxB()->handleInput(); // makes room
    link.demuxA()->handleFlowOut();
    EXPECT_EQ(link.demuxB()->handleInput(), 1u);
    EXPECT_EQ(copy->uNum(), 6);
    EXPECT_FALSE(sa->flowOut() && sa->flowOut()->hasDirtyAttributes());
    EXPECT_FALSE(sa->flowOut()); // a drained state goes, with flow control or without
  }
}

TEST(StreamAdapterTest, ALongTextGoesInPiecesAndIsAppliedOnceWhole) {
  // The text is longer than the whole ring, so no single pass can carry it and side b has to read
  // between the passes.
  Link link(256, 64);
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  auto copy = controller();
  auto copySa = bindCopy(link, *copy, *sa);
  sa->doThis();
  settle(link);

  std::string const text(300, 'x');
  pc->serialNumIs(text); // a text goes from the flow-out pass only
  EXPECT_FALSE(link.b.in->hasMessage());
  U32 const version = copy->version();
  int passes = 0;
  // Each turn is one flow-out pass and one read, so passes ends up as the number of turns taken.
  // The limit of 20 ends the loop if the text never completes, and the comparison after it then
  // fails.
  for (; copy->serialNum().view() != text && passes < 20; ++passes) {
    link.demuxA()->handleFlowOut();
    // No piece has been read before the first turn, so there is no receiving state to look for
    // until passes is above 0.
    if (copy->serialNum().view() != text && passes > 0) {
      EXPECT_TRUE(copySa->handlingFlowInFor(ComponentBase::serialNumId));
    }
    link.demuxB()->handleInput();
  }
  EXPECT_EQ(copy->serialNum().view(), text);
  EXPECT_GT(passes, 1);
  // The version grows by one although the text came in several records: the pieces are collected
  // apart from the entity, and the setter runs once at the end.
  EXPECT_EQ(copy->version(), version + 1);
  EXPECT_FALSE(copySa->handlingFlowInFor(ComponentBase::serialNumId));
  EXPECT_FALSE(link.demuxB()->flowIn(copySa->entityId()));
}

// Every collection of a dump opens and closes a flow: an ended one serves
// the next, fresh, but never while someone still holds it.
TEST(StreamAdapterTest, AnEndedFlowStartsTheNextOneAfreshUnlessItIsStillHeld) {
  Link link(256, 64);
  Ptr<Demuxer> const demux = Demuxer::demuxerIs(link.b.in, link.b.out);
  Demuxer& d = *demux;
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> const held = d.flowInIs(7);
  held->aidIs(644);
  d.flowInDel(7);
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> const next = d.flowInIs(9);
  EXPECT_NE(next, held);
  // The flow was ended in the demultiplexer but is still referenced here, so it must keep its own
  // id and attribute while another flow is opened.
  EXPECT_EQ(held->entityId(), 7u);
  EXPECT_EQ(held->aid(), 644);
  {
    Kiv::Ptr<Kiv::NboAttrLog::FlowIn> const f = d.flowIn(9);
    // The flow gets an attribute, an open transaction and an iterator, so that anything carried
    // over into flow 11 would show in the checks below.
    f->aidIs(650);
    f->handlingTransactionIs(true);
    f->kivFlowInIteratorIs(646, Kiv::String8::Iterator());
  }
  d.flowInDel(9);
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> const last = d.flowInIs(11);
  EXPECT_FALSE(d.flowIn(9));
  EXPECT_EQ(d.flowIn(11), last);
  EXPECT_EQ(last->entityId(), 11u);
  EXPECT_EQ(last->aid(), 0);
  EXPECT_FALSE(last->handlingTransaction());
  EXPECT_FALSE(last->hasKivFlowInIterators());
}

TEST(StreamAdapterTest, AnAbortDropsAHalfReceivedText) {
  Link link(256, 64);
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  auto copy = controller();
  auto copySa = bindCopy(link, *copy, *sa);
  sa->doThis();
  settle(link);

  pc->mfgNameIs(std::string(300, 'm'));
  link.demuxA()->handleFlowOut();
  link.demuxB()->handleInput();
  // The 300 characters do not fit the 256-byte ring, so one pass leaves the text half received.
  // The abort below would test nothing if this did not hold.
  ASSERT_TRUE(copySa->handlingFlowInFor(ComponentBase::mfgNameId));
  // The marker is written by hand, so the test covers what the receiver does with it: it drops the
  // pieces collected so far and leaves the attribute as it was.
  sa->sendTransactionMarker(ComponentBase::mfgNameId, SA::transactionAbort, 0);
  link.demuxB()->handleInput();
  EXPECT_FALSE(copySa->handlingFlowInFor(ComponentBase::mfgNameId));
  EXPECT_TRUE(copy->mfgName().empty());
}

TEST(StreamAdapterTest, AReferenceWaitsUntilThePeerKnowsTheEntity) {
  Link link;
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  sa->doThis();
  link.demuxA()->handleFlowOut();
  auto copy = controller();
  bindCopy(link, *copy, *sa);
  link.demuxB()->handleInput();

  auto pin = Kiv::make<GpioPin>("reset");
  pc->resetGpioPinIs(pin);
  EXPECT_FALSE(link.b.in->hasMessage());
  // Waiting for the peer is a normal deferral, not an error: the attribute stays dirty, the failed
  // write is noted in the state, and no notification exception is counted. The pointer is kept so
  // that the same state can be checked after the retry.
  auto const fo = dynamic_cast<PcAdapter&>(*sa).flowOut();
  EXPECT_TRUE(fo->isDirty(PowerController::resetGpioPinId));
  EXPECT_TRUE(fo->kivDataBits() & FlowOut::kWriteFailed);
  EXPECT_EQ(dynamic_cast<Kiv::Entity::KivNboAttrLogSa&>(*sa).kivNotificationExceptions(), 0u);

  // The pin is announced; its copy takes the pin's id on side b.
  auto pinSa = attach(*pin, link.a.out);
  pinSa->doSerializeOrphan();
  auto pinCopy = Kiv::make<GpioPin>("reset");
  // Side b turns the id in a reference into whatever entity is bound to it there, so the pin's
  // copy must be bound before the reference is read.
  bindCopy(link, *pinCopy, *pinSa);
  link.demuxA()->handleFlowOut();
  link.demuxB()->handleInput();
  EXPECT_EQ(copy->resetGpioPin(), pinCopy);
  EXPECT_FALSE(fo->hasDirtyAttributes());

  // A reference to an entity of another type is refused.
  auto bus = Kiv::make<Smbus::Bus>("bus");
  auto busSa = attach(*bus, link.a.out);
  busSa->doSerializeOrphan();
  // The bus's id is deliberately bound to a pin on side b, so the lookup succeeds and only the
  // type check can fail. The bus was announced first, so the reference is sent at once and does
  // not wait.
  bindCopy(link, *Kiv::make<GpioPin>("not a bus"), *busSa);
  pc->upstreamBusIs(bus);
  try {
    link.demuxB()->handleInput();
    ADD_FAILURE() << "no error";
  } catch (Kiv::AttrLogEntityException const& e) {
    EXPECT_STREQ(e.what(), "Entity is the wrong type");
  }
  EXPECT_FALSE(copy->upstreamBus());
}

TEST(StreamAdapterTest, TheRootRecordNamesTheTypesTheNameAndTheDeviceId) {
  Link link;
  auto pc = controller("ctl");
  auto sa = attach(*pc, link.a.out);
  sa->doSerializeOrphan();
  In& in = *link.b.in;
  MsgHeader const h = in.nextHeader();
  // The header names a reserved entity id, because the peer has no adapter yet for the entity
  // being announced. The new entity's own id comes at the end of the payload.
  EXPECT_EQ(h.entityId, SA::kRootEntityId);
  EXPECT_EQ(h.attributeId, SA::kRootAttrId);
  // Each read takes the next item of the payload, so the order is part of what is tested: type
  // names from the most derived to the base, then the constructor values, then the entity id.
  EXPECT_EQ(in.nextPayloadSection().number, 1);
  EXPECT_EQ(in.nextTypeId().name().view(), "Inventory::PowerController");
  EXPECT_EQ(in.nextTypeId().name().view(), "Inventory::Smbus::Device");
  EXPECT_EQ(in.nextTypeId().name().view(), "Inventory::ComponentBase");
  EXPECT_EQ(in.nextPayloadSection().number, 3);
  EXPECT_EQ(in.nextString().view(), "ctl");
  EXPECT_EQ(in.nextU8(), 0x12);
  EXPECT_EQ(in.nextPayloadSection().number, 4);
  EXPECT_EQ(in.nextEntityId(), sa->entityId());
  EXPECT_TRUE(sa->kivFlag(SA::kAnnounced | SA::kConnected));
}

// An entity type that the attribute log can build: from its name.
class Gadget : public Kiv::Entity {
public:
  using Entity::Entity;
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const override { return _fwkType(); }
};

class GadgetType : public Kiv::KivType {
public:
  GadgetType() : KivType("Gadget", nullptr, Kiv::Entity::_fwkType(), {}) {}
  // The name is the only constructor value of this type, so it is all that is taken from the
  // input. A type with more values, such as a device id, would have to read them here in the order
  // they were written.
  Ptr<Kiv::Entity> newEntity(Ptr<In> const& in, Kiv::NotifieeConst::Kiv_BitSet, U32,
                             Kiv::PtrInterface*) const override {
    return Kiv::make<Gadget>(Kiv::Name(in->nextString()));
  }
};

Kiv::KivType* Gadget::_fwkType() {
  // The descriptor is made and registered on the first call and shared by all later ones. Until
  // that call, the name cannot be looked up by a root record.
  static Kiv::KivType* const t = [] {
    auto* g = new GadgetType; // kept for the process, as descriptors are
    Kiv::KivType::typeNodeIs(g, "Test::Gadget");
    return g;
  }();
  return t;
}

TEST(StreamAdapterTest, ARootRecordBuildsTheEntityAndBindsItsAdapter) {
  Link link;
  Demuxer::demuxerIs(link.b.in, link.b.out);
  auto g = Kiv::make<Gadget>("g1");
  auto sa = attach(*g, link.a.out);
  sa->doSerializeOrphan();
  EXPECT_EQ(link.demuxB()->handleInput(), 2u); // the root, then the full send's sync mode
  Kiv::Entity* copy = link.b.in->entity(sa->entityId());
  ASSERT_NE(dynamic_cast<Gadget*>(copy), nullptr);
  EXPECT_EQ(copy->name(), Kiv::Name("g1"));
  auto const copySa = link.demuxB()->reactor(sa->entityId());
  ASSERT_TRUE(copySa);
  EXPECT_EQ(copySa->kivNotifierEntity(), copy);
  EXPECT_TRUE(copySa->kivFlag(SA::kConnected));

  // Announced again, or of a type unknown here: passed over (the unknown
  // one's sync-mode record too).
  sa->doSerializeOrphan();
  // Plain entities have no builder under their type, so side b can make nothing of this
  // announcement and has no adapter for the record that follows it.
  attach(*Kiv::make<Kiv::Entity>("plain"), link.a.out)->doSerializeOrphan();
  EXPECT_EQ(link.demuxB()->handleInput(), 4u);
  // Of the four records, three are dropped: the gadget's repeated root, the plain entity's root
  // and its sync-mode record. The gadget's own sync-mode record still finds the adapter bound
  // earlier.
  EXPECT_EQ(link.demuxB()->recordsDropped(), 3u);
  EXPECT_EQ(link.demuxB()->reactors(), 1u);
}

TEST(StreamAdapterTest, ZombieMarkingActsOnceAndRevivesOnlyTheObserver) {
  Link link;
  auto sensor = Kiv::make<Sensor::VoltageSensor>("v");
  auto sa = attach(*sensor, link.a.out);
  auto const& list = sensor->notifiees();
  sa->kivDoZombieReactors(true);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_TRUE(sa->kivMarkedForDeletion());
  EXPECT_FALSE(sa->hasNotificationActive());
  // The count of modifications shows what the list's length cannot: that the repeated call did not
  // remove and add again but left the list alone.
  U32 const mods = list.modificationCount();
  sa->kivDoZombieReactors(true);
  EXPECT_EQ(list.modificationCount(), mods);

  sa->kivDoZombieReactors(false);
  EXPECT_EQ(list.count(), 1u);
  EXPECT_FALSE(sa->kivMarkedForDeletion());
  // Reviving puts the observer back on the list but does not switch notification on. Switching it
  // on next must not register the observer a second time.
  EXPECT_FALSE(sa->hasNotificationActive());
  sa->hasNotificationActiveIs(true);
  EXPECT_EQ(list.count(), 1u);
  sa->hasNotificationActiveIs(false);
  EXPECT_EQ(list.count(), 0u);
  sa->hasNotificationActiveIs(true);
  EXPECT_EQ(list.count(), 1u);
}

TEST(StreamAdapterTest, TheInstanceArgumentComesBackAsGivenAndTheObserverNamesItsAdapter) {
  Link link;
  for (U32 const n : {0u, 1u, 2u, 3u, 4u, 0xffffffffu}) {
    // A new sensor is needed for each number, since the same entity and output would give back the
    // first adapter with its old instance argument.
    auto sensor = Kiv::make<Sensor::VoltageSensor>("v");
    auto sa = sensor->kivNboAttrLogSaIs(0, n, link.a.out, nullptr);
    EXPECT_EQ(sa->kivInstanceArg(), n);
    auto* const own = static_cast<Sensor::VoltageSensor::KivNboAttrLogSa*>(sa.ptr());
    ASSERT_TRUE(own->kivNboAttrLogSaAdapter());
    EXPECT_EQ(own->kivNboAttrLogSaAdapter()->kivReactor(), sa.ptr());
  }
}

TEST(StreamAdapterTest, DroppingAnAdapterUnregistersItsObserver) {
  Link link;
  auto pc = controller();
  auto sa = attach(*pc, link.a.out);
  EXPECT_EQ(link.demuxA()->reactor(sa->entityId()), sa);
  EXPECT_EQ(pc->kivNboAttrLogSa(link.a.out), sa);
  EXPECT_EQ(attach(*pc, link.a.out), sa); // reused
  // Deleting takes the adapter out of the demultiplexer, so no more records reach it, but it stays
  // on the entity's list of observers until its last reference goes.
  EXPECT_EQ(pc->kivNboAttrLogSaDel(link.a.out), sa);
  EXPECT_FALSE(link.demuxA()->reactor(sa->entityId()));
  EXPECT_EQ(pc->kivNboAttrLogSa(link.a.out), sa); // still listening while it lives
  sa = nullptr;
  EXPECT_FALSE(pc->kivNboAttrLogSa(link.a.out));
  EXPECT_EQ(pc->notifiees().count(), 0u);
  EXPECT_EQ(pc->references(), 1u);
}

TEST(StreamAdapterTest, AWeakAdapterHoldsNoCountAndLetsGoOfItsEntity) {
  Link link;
  auto pc = controller();
  auto strong = attach(*pc, link.b.out);
  // An ordinary adapter counts as a reference to its entity. This is the contrast to the weak one
  // below, and the count must be back at 1 before that part starts.
  EXPECT_GT(pc->references(), 1u);
  strong = nullptr;
  pc->kivNboAttrLogSaDel(link.b.out);
  ASSERT_EQ(pc->references(), 1u);

  auto weak = attach(*pc, link.a.out, SA::kWeakReference);
  EXPECT_EQ(pc->references(), 1u);
  // Its id is there, but the peer was not told of the entity yet.
  EXPECT_EQ(pc->entityId(link.a.out, false, false, true), weak->entityId());
  // The third argument asks for an id that the peer already knows. If it does not, the last
  // argument decides between an exception and an id of 0.
  EXPECT_THROW(pc->entityId(link.a.out, false, true, true), Kiv::EntityIdUnavailableException);
  EXPECT_EQ(pc->entityId(link.a.out, false, true, false), 0u);
  pc = nullptr; // the entity goes while its weak adapter stays
  EXPECT_FALSE(weak->notifier());
  EXPECT_FALSE(link.demuxA()->reactor(weak->entityId()));
}

TEST(StreamAdapterTest, ADemuxerFlowStateComesFromTheAdaptersOwnClass) {
  Link link;
  auto pc = controller();
  auto sa = attach(*pc, link.a.out, SA::kFlowControlled);
  EXPECT_FALSE(sa->flowOut()); // flow-controlled: none until a change is deferred
  auto const fo =
      link.demuxA()->createFlowOut(sa, Kiv::ConnectDesc(), false, PowerController::resetGpioPinId);
  auto const* own = dynamic_cast<PcAdapter::FlowOut const*>(fo.ptr());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(sa->flowOut(), fo);
  // Only the attribute given as the start is marked, and every level of the class keeps its own
  // marks, so the base level is asked separately and has none.
  EXPECT_FALSE(own->isDirty(PowerController::autoStartPowerProgramId));
  EXPECT_TRUE(own->isDirty(PowerController::resetGpioPinId));
  EXPECT_FALSE(own->ComponentBase::KivNboAttrLogSa::FlowOut::isDirty(ComponentBase::apiId));
  // A deferral keeps the state there is.
  EXPECT_EQ(link.demuxA()->createFlowOut(sa, Kiv::ConnectDesc(), false, FlowOut::kMarkNothing), fo);
}

// An adapter whose flow-out state is the framework's plain one.
class PlainStateAdapter : public PcAdapter {
public:
  using PcAdapter::PcAdapter;
  // The state returned here lacks the marks that the adapter's own class would keep, which lets
  // the test below check that the typed accessors look at the state's real class.
  Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Ptr<Out> const& out, Kiv::ConnectDesc const& c, bool b,
                                          AttributeId start) override {
    return Kiv::make<Kiv::NboAttrLog::FlowOut>(out, Ptr<Kiv::StreamAdapter>(this), c, b, start);
  }
};

TEST(StreamAdapterTest, AFlowStateOfAnotherClassIsNotReadAsTheAdapters) {
  Link link;
  auto pc = controller();
  auto sa = Kiv::make<PlainStateAdapter>(0, pc, 0, link.a.out, nullptr);
  sa->doThis();
  // The state exists and the framework's accessor returns it. The typed accessors give null
  // because its class is not theirs; a blind downcast would read members that are not there.
  ASSERT_TRUE(sa->StreamAdapter::flowOut());
  EXPECT_FALSE(sa->flowOut());
  EXPECT_FALSE(sa->ComponentBase::KivNboAttrLogSa::flowOut());
  pc->descriptionIs("marks a dirty bit it has nowhere to keep");
  pc->uNumIs(1);
  // The number is written at once and needs no mark, so it arrives as the one record. The text
  // could go only from a flow-out pass, and none is run here.
  EXPECT_EQ(headers(*link.b.in).size(), 1u);
}

TEST(StreamAdapterTest, SearchesPassOverAdaptersWithoutOutputOrKeptInput) {
  auto pc = controller();
  auto detached = Kiv::make<PcAdapter>(0, pc, 0, nullptr, nullptr);
  // An output whose connection has no input to keep.
  auto lone = Kiv::make<Out>(Kiv::make<Kiv::ByteRing>(1024), nullptr, nullptr, "none");
  auto onLone = attach(*pc, lone);
  ASSERT_EQ(pc->notifiees().count(), 2u);
  // The adapter attached last stands at the head, so the search for a null output has to pass over
  // it to reach the detached one.
  EXPECT_EQ(pc->notifiees().head()->kivRawReactor(), onLone.ptr()); // searched first
  EXPECT_EQ(pc->kivNboAttrLogSa(nullptr), detached);
  EXPECT_FALSE(pc->kivNboAttrLogSaForMsgChannel(detached));
  // Without an input there is no demultiplexer to delete from, so the result is null and the
  // adapter stays registered with the entity.
  EXPECT_FALSE(pc->kivNboAttrLogSaDel(lone));
  EXPECT_EQ(pc->kivNboAttrLogSa(lone), onLone);
}

// A forked child hands out ids of its own, not its parent's next ones: on
// one connection the two would otherwise name different entities alike.
TEST(StreamAdapterTest, AForkedChildGivesOutIdsOfItsOwn) {
  Link link;
  // The parent takes an id before forking, so the child inherits a generator that is already in
  // use, which is the case that matters.
  auto const mine = attach(*controller("p"), link.a.out)->entityId();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child builds its own link and does not touch the one inherited from the parent.
    Link own;
    Kiv::EntityId const id = attach(*controller("c"), own.a.out)->entityId();
    // _exit leaves without running the exit handlers or flushing the stdio buffers inherited from
    // the parent, which could otherwise print test output twice. The id goes back as raw bytes,
    // which works because both processes run the same program.
    _exit(write(p[1], &id, sizeof id) == sizeof id ? 0 : 1);
  }
  Kiv::EntityId theirs = 0;
  EXPECT_EQ(read(p[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  int status = 0;
  waitpid(child, &status, 0);
  close(p[0]);
  close(p[1]);
  // The upper 32 bits tell the two processes apart, so their ids differ whatever the lower halves
  // are. The lowest bit is checked separately: it is still 1 in the child's id.
  EXPECT_NE(theirs >> 32, mine >> 32);
  EXPECT_EQ(theirs & 1, 1u);
}

} // namespace
