// An attribute-log stream that goes wrong between two processes' sockets:
// one that ends inside a record, a length the reader can never hold, a byte
// dropped or inserted, and waits under a periodic signal. The reader says
// so once, reads nothing more, and never waits for ever.
#include "Describe.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Inventory;
using Kiv::U32;
using Kiv::U8;
using Kiv::NboAttrLog::Demuxer;
using Bytes = std::vector<U8>;

constexpr U32 kRing = 65536;

// What an owner of a controller with some state writes to its socket when
// it announces it: the whole stream, lengths and all.
Bytes ownerStream() {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Bytes bytes;
  {
    auto ep = Kiv::NboAttrLog::fdConnection(sv[0], sv[0], "copy", kRing);
    auto const demux = Demuxer::demuxerIs(ep.in, ep.out);
    auto const c = Kiv::make<Ucd9032Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(9));
    for (U8 i = 0; i < 8; ++i) {
      c->railIs(i)->overrideVoutOvLimitIs(Units::Volts(i));
      c->causeIs(i, Cause(watchdog, gpio, i));
    }
    c->locationIs(Kiv::String8(std::string(3000, 'L')));
    c->kivNboAttrLogSaIs(0, 0, ep.out, nullptr)->doSerializeOrphan();
    for (int i = 0; i < 100 && (demux->flowOutPending() || !ep.out->flush()); ++i) {
      demux->handleFlowOut();
      ep.out->flush(100);
    }
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    U8 buffer[4096];
    for (ssize_t n; (n = read(sv[1], buffer, sizeof buffer)) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + n);
    Kiv::NboAttrLog::demuxDel(ep.in.ptr());
  }
  close(sv[1]);
  return bytes;
}

// A reader on one end of a socket whose other end has sent `bytes` and is
// closed (unless `keepOpen`), with a demultiplexer that builds the copy.
struct Reader {
  Reader(Bytes const& bytes, U32 ring = kRing, bool keepOpen = false) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(write(sv[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    if (!keepOpen) {
      close(sv[1]);
      sv[1] = -1;
    }
    ep = Kiv::NboAttrLog::fdConnection(sv[0], sv[0], "owner", ring);
    demux = Demuxer::demuxerIs(ep.in, ep.out);
  }
  ~Reader() {
    Kiv::NboAttrLog::demuxDel(ep.in.ptr());
    if (sv[1] >= 0) close(sv[1]);
  }
  // Reads until the input has nothing more: the records handled and the
  // errors raised, in order.
  void readAll() {
    for (int i = 0; i < 100; ++i) {
      try {
        U32 const n = demux->handleInput();
        handled.push_back(n);
        if (!n && !ep.in->hasMessage()) return;
      } catch (Kiv::AttrLogRecordException const& e) {
        errors.push_back(e.what());
        handled.push_back(0);
      }
    }
    ADD_FAILURE() << "the input keeps going";
  }

  int sv[2] = {-1, -1};
  Kiv::NboAttrLog::Endpoint ep;
  Kiv::Ptr<Demuxer> demux;
  std::vector<U32> handled;
  std::vector<std::string> errors;
};

TEST(StreamFaultTest, TheWholeStreamBuildsTheCopyAndSynchronises) {
  Reader r(ownerStream());
  r.readAll();
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.demux->state(), Demuxer::stateSynced);
  EXPECT_TRUE(r.ep.in->ended()); // the owner closed after its whole send
  EXPECT_TRUE(r.ep.in->inStep());
}

TEST(StreamFaultTest, AStreamEndingInsideARecordIsSaidOnce) {
  Bytes bytes = ownerStream();
  bytes.resize(bytes.size() - 3);
  Reader r(bytes);
  r.readAll();
  r.readAll();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "attribute log ended inside a record");
  EXPECT_TRUE(r.ep.in->ended());
  EXPECT_NE(r.demux->state(), Demuxer::stateSynced);
  // A loop that stops on ended() can still tell why.
  EXPECT_FALSE(r.ep.in->inStep());
  EXPECT_EQ(r.ep.in->fault(), Kiv::String8("attribute log ended inside a record"));
}

// Ten bytes: a length of 4,096 on a ring of 1,024, and the start of its
// record. The writer is still there: the reader must not wait for the rest.
TEST(StreamFaultTest, ALengthTheInputCanNeverHoldIsSaidAtOnce) {
  Reader r({0, 0, 0x10, 0, 0, 0, 0, 0, 0, 1}, 1024, true);
  r.readAll();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "attribute-log record longer than the input buffer");
  EXPECT_TRUE(r.ep.in->ended());
  EXPECT_EQ(r.demux->state(), Demuxer::stateConnecting);
}

// A byte lost or added: the records after it stand at the wrong places, so
// once the framing is found wrong nothing more of the input is applied.
TEST(StreamFaultTest, AfterAFramingErrorNothingMoreIsApplied) {
  Bytes const whole = ownerStream();
  for (std::size_t const at : {std::size_t(200), whole.size() / 3, whole.size() / 2}) {
    for (bool const drop : {true, false}) {
      SCOPED_TRACE(std::string(drop ? "drop" : "insert") + " at " + std::to_string(at));
      Bytes bytes = whole;
      if (drop)
        bytes.erase(bytes.begin() + std::ptrdiff_t(at));
      else
        bytes.insert(bytes.begin() + std::ptrdiff_t(at), 0x5a);
      Reader r(bytes);
      r.readAll();
      // A record whose framing still looks right may be refused for what
      // it holds first; the framing error is the last word.
      ASSERT_FALSE(r.errors.empty());
      EXPECT_TRUE(r.ep.in->ended());
      EXPECT_NE(r.demux->state(), Demuxer::stateSynced);
      // The call that raised is the last that handled anything.
      EXPECT_EQ(r.handled.back(), 0u);
      EXPECT_EQ(r.demux->handleInput(), 0u);
    }
  }
}

void onAlarm(int) {}

// A wait for N ms ends after about N ms however often a signal cuts it
// short. Run in a child, so that a wait that never ends fails the test
// instead of hanging it.
TEST(StreamFaultTest, WaitsEndUnderAPeriodicSignal) {
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction sa = {};
    sa.sa_handler = onAlarm; // no SA_RESTART: each signal cuts a wait short
    sigaction(SIGALRM, &sa, nullptr);
    itimerval const every2ms = {{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every2ms, nullptr);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(2);
    auto ep = Kiv::NboAttrLog::fdConnection(sv[0], sv[0], "idle", 1024, 512);
    if (ep.in->awaitMessage(50)) _exit(3);
    // Fill the socket so that a flush has to wait.
    std::vector<U8> const junk(4096, 0);
    while (write(sv[0], junk.data(), junk.size()) > 0) {}
    ep.out->nextHeaderIs({2, 300, 1, 0, 0, 0});
    ep.out->transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
    ep.out->transactTokenIs(Kiv::Connection::Out::TransactToken::end);
    if (ep.out->flush(50)) _exit(4);
    _exit(0);
  }
  int status = 0;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "a wait did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
