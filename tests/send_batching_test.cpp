// When the bytes of an attribute-log output leave over a socket: a change
// made on its own goes at once, while the records of a burst, a dump, a
// flow-out pass or the answers written while input is applied share their
// writes; and the reader takes the records of one read without a call to
// its transport each. Sends and receives are counted by the transport.
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace Inventory;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using Kiv::NboAttrLog::Demuxer;
using Kiv::NboAttrLog::Endpoint;

// A socket transport that counts the calls made to it.
class CountingTransport : public Kiv::Transport {
public:
  explicit CountingTransport(int fd) : fd_(Kiv::make<Kiv::FdTransport>(fd, fd)) {}
  U32 send(U8 const* bytes, U32 n) override {
    ++sends;
    return fd_->send(bytes, n);
  }
  U32 receive(U8* bytes, U32 n) override {
    ++receives;
    return fd_->receive(bytes, n);
  }
  bool closed(bool sending) const noexcept override { return fd_->closed(sending); }
  bool await(bool sending, int timeoutMs) override { return fd_->await(sending, timeoutMs); }

  U32 sends = 0;
  U32 receives = 0;

private:
  Ptr<Kiv::FdTransport> fd_;
};

struct Side {
  Side(int fd, char const* peer, U32 capacity, U32 maxMessage)
      : transport(Kiv::make<CountingTransport>(fd)) {
    ep.in = Kiv::make<Kiv::NboAttrLog::In>(Kiv::make<Kiv::ByteRing>(capacity), transport);
    ep.out = Kiv::make<Kiv::NboAttrLog::Out>(Kiv::make<Kiv::ByteRing>(capacity), transport, ep.in,
                                             peer, maxMessage);
    demux = Demuxer::demuxerIs(ep.in, ep.out);
  }
  ~Side() { Kiv::NboAttrLog::demuxDel(ep.in.ptr()); }
  // Handles every record that has arrived; the number handled.
  U32 read() {
    U32 n = 0;
    while (ep.in->hasMessage())
      n += demux->handleInput();
    return n;
  }

  Ptr<CountingTransport> transport;
  Endpoint ep;
  Ptr<Demuxer> demux;
};

// A directory of `n` controllers streamed over a socket pair in this
// process to a copy on the other side, which has read the whole dump.
struct Streamed {
  explicit Streamed(int n, U32 capacity = Kiv::Connection::Out::kDefaultCapacity,
                    U32 maxMessage = Kiv::Connection::Out::kDefaultMaxMessageSize)
      : owner(sockets(0), "copy", capacity, maxMessage),
        copy(sv[1], "owner", capacity, maxMessage) {
    for (int i = 0; i < n; ++i) {
      auto c =
          dir->powerControllerIs(Kiv::Name("c" + std::to_string(i)), Hardware::SmbusDeviceId(1));
      for (U8 r = 0; r < 4; ++r)
        c->railIs(r)->expectedVoltageIs(Units::Volts(r));
      c->causeIs(1, Cause(watchdog, gpio, U32(i)));
      controllers.push_back(c);
    }
    sa = dir->kivNboAttrLogSaIs(0, 0, owner.ep.out, nullptr);
    sendsBefore = owner.transport->sends;
    sa->doSerializeOrphan();
    dumpRecords = copy.read();
    // The passes send what the dump left: the closing records of each
    // member's synchronisation, and what a small ring held back.
    for (int i = 0; i < 100 && owner.demux->flowOutPending(); ++i) {
      owner.demux->handleFlowOut();
      dumpRecords += copy.read();
    }
    EXPECT_FALSE(owner.demux->flowOutPending());
    dumpSends = owner.transport->sends - sendsBefore;
  }
  int sockets(int i) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    return sv[i];
  }
  Ucd9012ControllerBase* copyOf(int i) const {
    auto const a = copy.demux->reactor(sa->entityId());
    auto* d = a ? dynamic_cast<Ucd9012ControllerDir*>(a->kivNotifierEntity()) : nullptr;
    return d ? d->powerController(controllers[std::size_t(i)]->name()).ptr() : nullptr;
  }
  U32 sendsSince() const { return owner.transport->sends - sendsBefore; }
  void mark() { sendsBefore = owner.transport->sends; }

  int sv[2] = {-1, -1};
  Side owner, copy;
  Ptr<Ucd9012ControllerDir> dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  std::vector<Ptr<Ucd9012ControllerBase>> controllers;
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
  U32 sendsBefore = 0;
  U32 dumpSends = 0;
  U32 dumpRecords = 0;
};

TEST(SendBatchingTest, AChangeMadeOnItsOwnLeavesAtOnceInOneSend) {
  Streamed s(3);
  ASSERT_NE(s.copyOf(1), nullptr);
  s.mark();
  s.controllers[1]->pollingEnabledIs(false);
  EXPECT_EQ(s.sendsSince(), 1u);
  // Nothing more called on the owner's side: the record is there.
  EXPECT_EQ(s.copy.read(), 1u);
  EXPECT_FALSE(s.copyOf(1)->pollingEnabled());
}

TEST(SendBatchingTest, ABurstInABatchLeavesTogetherWhenTheOutermostBatchCloses) {
  Streamed s(10);
  s.mark();
  {
    Kiv::ConnectionOutBatchAnchor const outer(s.owner.ep.out.ptr());
    {
      Kiv::ConnectionOutBatchAnchor const inner(s.owner.ep.out.ptr());
      for (int i = 0; i < 300; ++i)
        s.controllers[std::size_t(i % 10)]->reloadCauseSortKeyIs(U32(1000 + i));
    }
    EXPECT_EQ(s.sendsSince(), 0u);
    EXPECT_EQ(s.copy.read(), 0u);
    EXPECT_TRUE(s.owner.ep.out->batched());
  }
  EXPECT_FALSE(s.owner.ep.out->batched());
  EXPECT_EQ(s.sendsSince(), 1u);
  U32 const receives = s.copy.transport->receives;
  EXPECT_EQ(s.copy.read(), 300u);
  EXPECT_LE(s.copy.transport->receives - receives, 3u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(s.copyOf(i)->reloadCauseSortKey(), U32(1000 + 290 + i));
}

// The ring holds a tenth of the burst: the batch hands it on as it fills,
// so that no change finds too little room and waits for a pass.
TEST(SendBatchingTest, ABurstLongerThanTheRingSendsEveryChangeInFewWrites) {
  Streamed s(10, 4096, 512);
  constexpr int kChanges = 1500;
  s.mark();
  {
    Kiv::ConnectionOutBatchAnchor const burst(s.owner.ep.out.ptr());
    for (int i = 0; i < kChanges; ++i) {
      auto& c = *s.controllers[std::size_t(i % 10)];
      c.pollingEnabledIs(!c.pollingEnabled());
    }
  }
  EXPECT_FALSE(s.owner.demux->flowOutPending());
  EXPECT_EQ(s.copy.read(), U32(kChanges));
  EXPECT_LE(s.sendsSince(), U32(kChanges / 20));
  EXPECT_GE(s.sendsSince(), 2u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(s.copyOf(i)->pollingEnabled(), s.controllers[std::size_t(i)]->pollingEnabled());
}

TEST(SendBatchingTest, ADumpAndAFlowOutPassShareTheirWrites) {
  Streamed s(40);
  ASSERT_NE(s.copyOf(39), nullptr);
  EXPECT_GT(s.dumpRecords, 40u * 6);
  EXPECT_LE(s.dumpSends * 40, s.dumpRecords) << s.dumpSends << " sends";
  // A full resend, written by the passes.
  s.owner.demux->createFlowOut(
      s.sa, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")), false, 0);
  s.mark();
  U32 passes = 0, records = 0;
  for (; s.owner.demux->flowOutPending() && passes < 100; ++passes) {
    s.owner.demux->handleFlowOut();
    records += s.copy.read();
  }
  EXPECT_FALSE(s.owner.demux->flowOutPending());
  EXPECT_GT(records, 40u * 6);
  EXPECT_LE(s.sendsSince() * 40, records) << s.sendsSince() << " sends in " << passes << " passes";
}

// Each write-update crossed a change of the owner's: applying it, the owner
// sends the value back, and all of those go out together.
TEST(SendBatchingTest, TheAnswersWrittenWhileInputIsAppliedShareTheirWrites) {
  Streamed s(30);
  for (int i = 0; i < 30; ++i)
    s.controllers[std::size_t(i)]->reloadCauseSortKeyIs(U32(100 + i));
  for (int i = 0; i < 30; ++i)
    s.copyOf(i)->reloadCauseSortKeyIs(U32(200 + i));
  s.mark();
  EXPECT_EQ(s.owner.read(), 30u);
  EXPECT_EQ(s.sendsSince(), 1u);
  s.copy.read();
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(s.controllers[std::size_t(i)]->reloadCauseSortKey(), U32(200 + i));
    EXPECT_EQ(s.copyOf(i)->reloadCauseSortKey(), U32(200 + i));
  }
}

// In memory there is nothing to hand on: the reader sees each record as
// soon as it is complete, in a batch or not.
TEST(SendBatchingTest, InMemoryEachRecordIsThereAtOnceInABatchToo) {
  auto [a, b] = Kiv::NboAttrLog::memoryConnection("a", "b");
  Kiv::ConnectionOutBatchAnchor const batch(a.out.ptr());
  a.out->nextHeaderIs({1, 654, 0, 1, 0, 0});
  Kiv::NboAttrLog::operator<<(a.out, Kiv::Connection::Out::TransactToken::begin);
  a.out->putU8(1);
  Kiv::NboAttrLog::operator<<(a.out, Kiv::Connection::Out::TransactToken::end);
  EXPECT_TRUE(b.in->hasMessage());
}

} // namespace
