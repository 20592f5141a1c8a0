// An attribute-log output whose sends fail for good: the peer closed its
// socket (in another process), or the kernel ran out of buffers (ENOBUFS,
// made by a stand-in for send(2) linked into this test). The error is
// raised once, by the call that met it or, where nothing may raise, by the
// next one; the output says so from then on, nothing more is sent or
// tried, nothing stays pending, and a peer still reading sees the end of
// the stream.
#include "Describe.h"
#include "SendFault.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Inventory;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::NboAttrLog::Demuxer;
using Kiv::NboAttrLog::Endpoint;
using Clock = std::chrono::steady_clock;

constexpr char kEnobufs[] = "attribute-log send failed: ENOBUFS (No buffer space available)";

// True when `f` raised the send error; any other error fails the test.
template <class F> bool raised(F const& f) {
  try {
    f();
  } catch (Kiv::AttrLogSendException const&) {
    return true;
  }
  return false;
}

Ptr<Ucd9032Controller> controller() {
  auto const c = Kiv::make<Ucd9032Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(9));
  for (Kiv::U8 i = 1; i <= 4; ++i)
    c->railIs(i)->overrideVoutOvLimitIs(Units::Volts(i));
  c->causeIs(1, Cause(watchdog, gpio, 1));
  c->locationIs(Kiv::String8(std::string(3000, 'L')));
  return c;
}

// Passes and flushes of `demux`'s owner until `done` holds; false when it
// never does.
template <class Done> bool pump(Demuxer& demux, Endpoint const& ep, Done const& done) {
  for (auto const deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
    demux.handleFlowOut();
    bool const sent = ep.out->flush(5);
    if (done(sent && !demux.flowOutPending())) return true;
  }
  return false;
}

// An owner of a controller on one end of a socket pair and its copy, in
// this process, on the other: the copy synchronised.
struct SendLink {
  explicit SendLink(Ptr<Ucd9032Controller> owned = controller()) : c(std::move(owned)) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    owner = Kiv::NboAttrLog::fdConnection(sv[0], sv[0], "copy");
    copy = Kiv::NboAttrLog::fdConnection(sv[1], sv[1], "owner");
    ownerDemux = Demuxer::demuxerIs(owner.in, owner.out);
    copyDemux = Demuxer::demuxerIs(copy.in, copy.out);
    sa = c->kivNboAttrLogSaIs(0, 0, owner.out, nullptr);
    sa->doSerializeOrphan();
    EXPECT_TRUE(pump(*ownerDemux, owner, [&](bool idle) {
      copyRead();
      return idle && copyDemux->state() == Demuxer::stateSynced;
    }));
  }
  ~SendLink() {
    pelmoraSendFaultIs(-1, 0);
    Kiv::NboAttrLog::demuxDel(owner.in.ptr());
    Kiv::NboAttrLog::demuxDel(copy.in.ptr());
  }
  void copyRead() {
    while (copy.in->hasMessage())
      copyDemux->handleInput();
  }
  int ownerFd() const { return sv[0]; }
  Ucd9032Controller* copyOf() const {
    Ptr<Kiv::StreamAdapter> const a = copyDemux->reactor(sa->entityId());
    return a ? dynamic_cast<Ucd9032Controller*>(a->kivNotifierEntity()) : nullptr;
  }

  int sv[2] = {-1, -1};
  Endpoint owner, copy;
  Ptr<Demuxer> ownerDemux, copyDemux;
  Ptr<Ucd9032Controller> c;
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
};

// ENOBUFS met by each kind of call that sends: raised by it, or by the
// next call when it may not raise; then 2,000 changes with passes and
// flushes raise nothing, try no send and leave nothing pending, and the
// copy, still reading, sees its input end in step.
TEST(SendFaultTest, AFailedSendIsRaisedOnceAndNothingMoreIsTried) {
  struct Case {
    char const* name;
    std::function<void(SendLink&)> prepare; // before the failure
    std::function<void(SendLink&)> meet;    // meets it
    bool meetRaises;
  } const cases[] = {
      {"a change sent on its own",
       {},
       [](SendLink& l) { l.c->pollingEnabledIs(!l.c->pollingEnabled()); },
       false},
      {"the end of a batch",
       {},
       [](SendLink& l) {
         Kiv::ConnectionOutBatchAnchor const burst(l.owner.out.ptr());
         l.c->reloadCauseSortKeyIs(5);
         l.c->hasWatchdogIs(true);
       },
       false},
      {"flush()",
       [](SendLink& l) {
         // The change's own send finds the socket full: it waits.
         pelmoraSendFaultIs(l.ownerFd(), EAGAIN);
         l.c->reloadCauseSortKeyIs(6);
         EXPECT_LT(l.owner.out->freeSpace(), l.owner.out->capacity());
       },
       [](SendLink& l) { l.owner.out->flush(100); }, true},
      {"handleFlowOut()",
       [](SendLink& l) {
         // A text goes only from a pass.
         l.c->locationIs("rack 9");
         EXPECT_TRUE(l.ownerDemux->flowOutPending());
       },
       [](SendLink& l) { l.ownerDemux->handleFlowOut(); }, true},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    SendLink l;
    ASSERT_EQ(l.copyDemux->state(), Demuxer::stateSynced);
    if (k.prepare) k.prepare(l);
    pelmoraSendFaultIs(l.ownerFd(), ENOBUFS);
    EXPECT_EQ(raised([&] { k.meet(l); }), k.meetRaises);
    // The state says so at once, raised or not.
    EXPECT_TRUE(l.owner.out->ended());
    EXPECT_EQ(l.owner.out->fault(), Kiv::String8(kEnobufs));
    U32 const calls = pelmoraSendCalls(l.ownerFd());
    U32 raises = k.meetRaises;
    // The next call says it when the call that met it could not.
    raises += raised([&] { l.ownerDemux->handleFlowOut(); });
    EXPECT_EQ(raises, 1u);
    for (int i = 0; i < 2000; ++i) {
      l.c->reloadCauseSortKeyIs(U32(100 + i));
      l.c->locationIs(Kiv::String8("rack " + std::to_string(i)));
      raises += raised([&] { l.ownerDemux->handleFlowOut(); });
      raises += raised([&] { EXPECT_FALSE(l.owner.out->flush(5)); });
      ASSERT_FALSE(l.ownerDemux->flowOutPending()) << "after change " << i;
    }
    EXPECT_EQ(raises, 1u);
    EXPECT_EQ(pelmoraSendCalls(l.ownerFd()), calls);
    EXPECT_TRUE(l.owner.out->peerClosed());
    // The copy sees the end of the stream, at a record's end.
    pelmoraSendFaultIs(-1, 0);
    for (int i = 0; i < 200 && !l.copy.in->ended(); ++i) {
      l.copy.in->awaitMessage(10);
      l.copyRead();
    }
    EXPECT_TRUE(l.copy.in->ended());
    EXPECT_TRUE(l.copy.in->inStep());
  }
}

// What the user does once a send failed: takes the old endpoint out of
// service, connects again, and attaches and announces the model there as
// at the start. The new copy gets everything, the changes the old
// connection lost among them.
TEST(SendFaultTest, AfterAFailedSendTheOwnerConnectsAgainAndResends) {
  SendLink l;
  pelmoraSendFaultIs(l.ownerFd(), ENOBUFS);
  l.c->reloadCauseSortKeyIs(77);
  EXPECT_TRUE(raised([&] { l.owner.out->flush(); }));
  l.c->locationIs("moved");
  l.c->causeIs(2, Cause(overTemp, mon, 2));
  pelmoraSendFaultIs(-1, 0);
  Kiv::NboAttrLog::demuxDel(l.owner.in.ptr());
  l.sa = nullptr;

  SendLink again(l.c);
  ASSERT_EQ(again.copyDemux->state(), Demuxer::stateSynced);
  ASSERT_NE(again.copyOf(), nullptr);
  EXPECT_EQ(logtest::describe(*again.copyOf()), logtest::describe(*l.c));
  EXPECT_FALSE(again.owner.out->ended());
}

// The peer reads the whole dump in its own process and goes, closing its
// socket. The owner then makes 2,000 changes with passes and flushes: the
// first pass raises EPIPE (or ECONNRESET) once, no SIGPIPE ends the
// process, and nothing stays pending or is sent again.
TEST(SendFaultTest, APeerThatClosedItsSocketIsReportedOnce) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(sv[0]);
    int code = 3;
    {
      auto ep = Kiv::NboAttrLog::fdConnection(sv[1], sv[1], "owner");
      Ptr<Demuxer> const demux = Demuxer::demuxerIs(ep.in, ep.out);
      for (auto const deadline = Clock::now() + std::chrono::seconds(10);
           Clock::now() < deadline && code;) {
        ep.in->awaitMessage(10);
        demux->handleInput();
        if (demux->state() == Demuxer::stateSynced && !ep.in->hasMessage()) code = 0;
      }
      Kiv::NboAttrLog::demuxDel(ep.in.ptr());
    }
    _exit(code);
  }
  close(sv[1]);
  int const fd = sv[0];
  auto ep = Kiv::NboAttrLog::fdConnection(fd, fd, "copy");
  Ptr<Demuxer> const demux = Demuxer::demuxerIs(ep.in, ep.out);
  Ptr<Ucd9032Controller> const c = controller();
  c->kivNboAttrLogSaIs(0, 0, ep.out, nullptr)->doSerializeOrphan();
  int status = -1;
  EXPECT_TRUE(pump(*demux, ep, [&](bool) { return waitpid(child, &status, WNOHANG) == child; }));
  if (status == -1) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer never synchronised";
  EXPECT_FALSE(ep.out->ended());

  int raises = 0, raisedAt = -1;
  U32 calls = 0;
  for (int i = 0; i < 2000; ++i) {
    c->reloadCauseSortKeyIs(U32(i + 1));
    bool now = raised([&] { demux->handleFlowOut(); });
    now = raised([&] { ep.out->flush(5); }) || now;
    if (now && raisedAt < 0) {
      raisedAt = i;
      calls = pelmoraSendCalls(fd);
    }
    raises += now;
    if (raisedAt >= 0) {
      ASSERT_FALSE(demux->flowOutPending()) << "after change " << i;
    }
  }
  EXPECT_EQ(raises, 1);
  // Met by the first change's own send, said by the pass after it.
  EXPECT_EQ(raisedAt, 0);
  EXPECT_EQ(pelmoraSendCalls(fd), calls);
  EXPECT_TRUE(ep.out->ended());
  std::string const fault(ep.out->fault().view());
  EXPECT_TRUE(fault == "attribute-log send failed: EPIPE (Broken pipe)" ||
              fault == "attribute-log send failed: ECONNRESET (Connection reset by peer)")
      << fault;
  Kiv::NboAttrLog::demuxDel(ep.in.ptr());
}

} // namespace
