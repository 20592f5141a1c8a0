// An owner, a relay and a replica, each in its own process: the relay
// forwards both directions between two socket pairs and does one thing
// wrong to the owner's dump (kills the owner, cuts the stream, drops or
// inserts a byte, trickles the bytes). Whatever it does, the replica either
// ends equal to its owner and synchronised, or it knows it is not: an error
// or an ended input, and a state below synchronised. It never hangs, never
// crashes, and applies nothing once the framing of its input broke.
//
// The cases, offsets, inserted bytes and pacing follow one seed
// (PELMORA_RELAY_SEED, default 1). Timing only decides which of the two
// allowed outcomes a kill ends in; both are checked.
#include "Describe.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U64;
using Kiv::U8;
using Kiv::NboAttrLog::Demuxer;
using Clock = std::chrono::steady_clock;

constexpr U32 kCapacity = 8192;
constexpr U32 kMaxMessage = 1024;
// Each process gives up on its own, the later ones after the earlier, so a
// stall shows as the process that stalled; the test then waits a little
// longer before it kills what is left.
constexpr int kOwnerMs = 6000;
constexpr int kRelayMs = 8000;
constexpr int kReplicaMs = 10000;
constexpr int kTestMs = 14000;

U64 envNumber(char const* name, U64 fallback) {
  char const* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// splitmix64: the same numbers from a seed with every compiler and library.
class Rng {
public:
  explicit Rng(U64 seed) : state_(seed) {}
  U64 next() {
    U64 z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  U32 below(U32 n) { return static_cast<U32>(next() % n); }

private:
  U64 state_;
};

U64 seed() { return envNumber("PELMORA_RELAY_SEED", 1); }

// ---- pipes and deadlines

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

int msLeft(Clock::time_point deadline) {
  auto const left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Reads exactly `n` bytes unless the writer goes or the deadline passes.
bool readAll(int fd, void* to, std::size_t n, Clock::time_point deadline) {
  auto* p = static_cast<char*>(to);
  while (n) {
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, msLeft(deadline)) <= 0) return false;
    ssize_t const got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= std::size_t(got);
  }
  return true;
}

void writeAll(int fd, void const* from, std::size_t n) {
  auto const* p = static_cast<char const*>(from);
  while (n) {
    ssize_t const put = write(fd, p, n);
    if (put <= 0) return;
    p += put;
    n -= std::size_t(put);
  }
}

template <class T> void put(int fd, T const& v) { writeAll(fd, &v, sizeof v); }
void putText(int fd, std::string const& s) {
  put(fd, U32(s.size()));
  writeAll(fd, s.data(), s.size());
}
template <class T> bool get(int fd, T& v, Clock::time_point deadline) {
  return readAll(fd, &v, sizeof v, deadline);
}
bool getText(int fd, std::string& s, Clock::time_point deadline) {
  U32 n = 0;
  if (!get(fd, n, deadline)) return false;
  s.assign(n, '\0');
  return readAll(fd, s.data(), n, deadline);
}

// ---- the cases

enum class Fault { none, stretch, killAtByte, killAfterMs, cut, drop, insert };

struct Case {
  Fault fault;
  U64 at; // the owner's byte offset, or for killAfterMs milliseconds into the dump
  U64 seed;
  std::string name;
};

// A failure names its case.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  Rng rng(seed());
  std::vector<Case> all;
  auto add = [&](Fault f, char const* what, U64 at) {
    all.push_back({f, at, rng.next(), std::string(what) + "_" + std::to_string(at)});
  };
  // Offsets anywhere in the first 16 KB of a dump of about 24 KB.
  auto some = [&](Fault f, char const* what, std::vector<U64> at, int more) {
    for (int i = 0; i < more; ++i)
      at.push_back(rng.below(16000));
    for (U64 n : at)
      add(f, what, n);
  };
  add(Fault::none, "none", 0);
  add(Fault::stretch, "stretch", 0);
  add(Fault::stretch, "stretch", 1);
  some(Fault::killAtByte, "killAtByte", {0, 1, 4, 37}, 2);
  for (U64 ms : {0, 1, 2, 4})
    add(Fault::killAfterMs, "killAfterMs", ms);
  // Inside the first length field, at the first header, inside records.
  some(Fault::cut, "cut", {0, 3, 4, 5, 40}, 3);
  some(Fault::drop, "drop", {0, 3, 4, 12}, 4);
  some(Fault::insert, "insert", {0, 4, 9}, 4);
  // Two cases the seed made alike would share a name.
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (all[j].name == all[i].name) all[i].name += "_" + std::to_string(i);
  return all;
}

// ---- the owner

void fill(Ucd9012ControllerBase& c, U8 n) {
  for (U8 id : {1, 2, 3, 4}) {
    auto r = c.railIs(id);
    r->overrideVoutUvLimitIs(Units::Volts(id + n * 0.01));
    r->overrideVoutOvLimitIs(Units::Volts(id + 0.5));
    r->overridePowerGoodOffIs(Units::Volts(id + 0.75));
  }
  c.causeIs(4, Cause(watchdog, gpio, n));
  c.causeIs(9, Cause(systemWatchdog, mon, 8));
  c.psocCauseIs(1, PsocCause(fansMissing, n, true));
  c.pageFaultCauseIs(2, PageFaultCause(cpu, n, 0xff00));
  c.externalVoltageRailIs(7, ExternalVoltageRail(n, 9));
  c.reloadCauseSortKeyIs(100 + n);
  c.pollingEnabledIs(n % 2);
  c.locationIs(Kiv::String8("rack " + std::to_string(n) + " " + std::string(3000, 'L')));
  c.descriptionIs(Kiv::String8("member " + std::to_string(n)));
}

Ptr<Ucd9012ControllerDir> shelf() {
  auto const dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  fill(*dir->powerControllerIs("p1", SmbusDeviceId(0x11)), 1);
  fill(*dir->powerControllerIs("p2", SmbusDeviceId(0x12)), 2);
  fill(*dir->powerControllerIs("p3", SmbusDeviceId(0x13)), 3);
  fill(*dir->ucd9032PowerControllerIs("u1", SmbusDeviceId(0x21)), 4);
  fill(*dir->ucd9032PowerControllerIs("u2", SmbusDeviceId(0x22)), 5);
  fill(*dir->psocPowerControllerIs("s1", SmbusDeviceId(0x31)), 6);
  return dir;
}

// Tells the test the directory's entity id and what it holds, then streams
// it until all is sent or the peer has gone. Exits 3 when it never
// finished.
[[noreturn]] void ownerProcess(int sock, int report) {
  int code = 3;
  {
    Ptr<Ucd9012ControllerDir> const dir = shelf();
    auto ep = Kiv::NboAttrLog::fdConnection(sock, sock, "replica", kCapacity, kMaxMessage);
    Ptr<Demuxer> const demux = Demuxer::demuxerIs(ep.in, ep.out);
    auto const sa = dir->kivNboAttrLogSaIs(0, 0, ep.out, nullptr);
    putText(report, logtest::describe(*dir));
    close(report);
    sa->doSerializeOrphan();
    for (auto const deadline = after(kOwnerMs); Clock::now() < deadline;) {
      // The peer gone is raised once, by whichever call meets it first; the
      // output says so from then on (peerClosed).
      try {
        Kiv::Expect const expected(Kiv::ExceptionIds::attrLogSend);
        demux->handleFlowOut();
      } catch (Kiv::AttrLogSendException const&) {}
      try {
        Kiv::Expect const expected(Kiv::ExceptionIds::any);
        demux->handleInput();
      } catch (Kiv::Exception const&) {}
      bool sent = false;
      try {
        Kiv::Expect const expected(Kiv::ExceptionIds::attrLogSend);
        sent = ep.out->flush(5);
      } catch (Kiv::AttrLogSendException const&) {}
      if ((sent && !demux->flowOutPending()) || ep.out->peerClosed()) {
        code = 0;
        break;
      }
    }
    Kiv::NboAttrLog::demuxDel(ep.in.ptr());
  }
  _exit(code);
}

// ---- the relay

struct RelayReport {
  U64 read = 0;      // bytes taken from the owner
  U64 forwarded = 0; // of them, bytes handed on (not a dropped one, nor an inserted one)
  U8 done = 0;       // the fault happened
  U8 timedOut = 0;
};

void nonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Forwards between the owner (`a`) and the replica (`b`) and does `c` to
// the owner's bytes. Ends once everything the owner sent has gone on and
// the owner has gone, when the replica goes, or at the cut; it closes both
// sides, so each end learns the stream is over.
[[noreturn]] void relayProcess(int a, int b, pid_t owner, Case const& c, int report) {
  std::signal(SIGPIPE, SIG_IGN);
  nonBlocking(a);
  nonBlocking(b);
  Rng rng(c.seed);
  RelayReport r;
  std::string down, up;
  bool ownerOpen = true;
  Clock::time_point firstByte{};
  auto const deadline = after(kRelayMs);
  auto kill = [&] {
    ::kill(owner, SIGKILL);
    r.done = 1;
  };
  if (c.fault == Fault::killAtByte && c.at == 0) kill();
  for (;;) {
    if (Clock::now() >= deadline) {
      r.timedOut = 1;
      break;
    }
    if (c.fault == Fault::killAfterMs && !r.done && r.read &&
        Clock::now() >= firstByte + std::chrono::milliseconds(c.at))
      kill();
    if (c.fault == Fault::cut && r.forwarded >= c.at) {
      r.done = 1;
      break;
    }
    if (!ownerOpen && down.empty()) break;
    bool const reading = ownerOpen && down.size() < 65536;
    pollfd p[2] = {{reading || !up.empty() ? a : -1,
                    short((reading ? POLLIN : 0) | (up.empty() ? 0 : POLLOUT)), 0},
                   {b, short(POLLIN | (down.empty() ? 0 : POLLOUT)), 0}};
    bool const timed = c.fault == Fault::killAfterMs && !r.done;
    if (poll(p, 2, timed ? 1 : 10) < 0 && errno != EINTR) break;
    char buf[65536];
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t const n = read(a, buf, sizeof buf);
      if (n > 0) {
        if (!r.read) firstByte = Clock::now();
        down.append(buf, std::size_t(n));
        r.read += U64(n);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ownerOpen = false;
      }
    }
    if (!up.empty() && (p[0].revents & POLLOUT)) {
      ssize_t const n = send(a, up.data(), up.size(), MSG_NOSIGNAL);
      if (n > 0) up.erase(0, std::size_t(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) up.clear(); // the owner has gone
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t const n = read(b, buf, sizeof buf);
      if (n > 0) up.append(buf, std::size_t(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break; // the replica has gone
    }
    if (down.empty() || !(p[1].revents & POLLOUT)) continue;
    bool const pending = !r.done && c.fault != Fault::none && c.fault != Fault::stretch &&
                         c.fault != Fault::killAfterMs;
    if (pending && r.forwarded == c.at) {
      if (c.fault == Fault::drop) {
        down.erase(0, 1);
        r.done = 1;
        continue;
      }
      if (c.fault == Fault::insert) {
        char const extra = char(rng.next());
        if (send(b, &extra, 1, MSG_NOSIGNAL) == 1) r.done = 1;
        continue;
      }
    }
    std::size_t n = down.size();
    if (pending && c.at > r.forwarded) n = std::min<std::size_t>(n, c.at - r.forwarded);
    if (c.fault == Fault::stretch) n = std::min<std::size_t>(n, 1 + rng.below(7));
    ssize_t const sent = send(b, down.data(), n, MSG_NOSIGNAL);
    if (sent > 0) {
      down.erase(0, std::size_t(sent));
      r.forwarded += U64(sent);
      if (c.fault == Fault::killAtByte && !r.done && r.forwarded >= c.at) kill();
      if (c.fault == Fault::stretch) usleep(rng.below(100));
    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
      break; // the replica has gone
    }
  }
  close(a);
  close(b);
  put(report, r);
  _exit(0);
}

// ---- the replica

// What the replica tells the test.
struct Seen {
  std::string text;   // its copy of the directory
  U32 state = 0;      // its demultiplexer's
  bool ended = false; // its input's
  bool timedOut = false;
  U32 errors = 0; // raised by handleInput
  std::string firstError;
  bool stepLost = false;     // the input's framing broke
  U32 errorsAfter = 0;       // raised once it had broken
  U32 handledAfter = 0;      // records handled once it had broken
  bool changedAfter = false; // the copy changed once it had broken
};

// The copy as text, with every entity's version: any change shows.
std::string snapshot(Ucd9012ControllerDir* dir) {
  if (!dir) return "missing\n";
  std::string text = logtest::describe(*dir) + "versions " + std::to_string(dir->version());
  auto members = [&](auto const& map) {
    for (auto const& m : map) {
      text += ' ' + std::to_string(m.version());
      for (auto const& rail : m.railMap())
        text += '/' + std::to_string(rail.version());
    }
  };
  members(dir->powerControllerMap());
  members(dir->ucd9032PowerControllerMap());
  members(dir->psocPowerControllerMap());
  return text + '\n';
}

// Applies what arrives until its input ends, then tells the test what it
// holds.
[[noreturn]] void replicaProcess(int sock, int report) {
  Seen s;
  {
    auto ep = Kiv::NboAttrLog::fdConnection(sock, sock, "owner", kCapacity, kMaxMessage);
    Ptr<Demuxer> const demux = Demuxer::demuxerIs(ep.in, ep.out);
    // The first directory a root record builds is the copy.
    Ptr<Ucd9012ControllerDir> built;
    demux->rootEntityHookIs([&](Ptr<Kiv::Entity> const& e) {
      if (!built) built = Kiv::dynamicPtrCast<Ucd9012ControllerDir>(e);
    });
    auto copy = [&] { return built.ptr(); };
    std::string atFault;
    auto step = [&] {
      U32 handled = 0;
      bool raised = false;
      try {
        Kiv::Expect const expected(Kiv::ExceptionIds::any);
        handled = demux->handleInput();
      } catch (Kiv::Exception const& e) {
        raised = true;
        if (!s.errors++) s.firstError = e.what();
      }
      if (s.stepLost) {
        s.handledAfter += handled;
        s.errorsAfter += raised;
      } else if (!ep.in->inStep()) {
        // What this call handled came before the fault.
        s.stepLost = true;
        atFault = snapshot(copy());
      }
    };
    auto const deadline = after(kReplicaMs);
    for (;;) {
      if (Clock::now() >= deadline) {
        s.timedOut = true;
        break;
      }
      ep.in->awaitMessage(20);
      step();
      demux->handleFlowOut();
      ep.out->flush();
      if (ep.in->ended()) break;
    }
    step(); // anything the end left to say
    s.ended = ep.in->ended();
    s.state = demux->state();
    Ucd9012ControllerDir* const d = copy();
    s.text = d ? logtest::describe(*d) : "missing\n";
    if (s.stepLost) s.changedAfter = snapshot(d) != atFault;
    Kiv::NboAttrLog::demuxDel(ep.in.ptr());
  }
  putText(report, s.text);
  put(report, s.state);
  U8 const flags[] = {s.ended, s.timedOut, s.stepLost, s.changedAfter};
  writeAll(report, flags, sizeof flags);
  put(report, s.errors);
  putText(report, s.firstError);
  put(report, s.errorsAfter);
  put(report, s.handledAfter);
  _exit(0);
}

bool getSeen(int fd, Seen& s, Clock::time_point deadline) {
  U8 flags[4] = {};
  bool const ok = getText(fd, s.text, deadline) && get(fd, s.state, deadline) &&
                  readAll(fd, flags, sizeof flags, deadline) && get(fd, s.errors, deadline) &&
                  getText(fd, s.firstError, deadline) && get(fd, s.errorsAfter, deadline) &&
                  get(fd, s.handledAfter, deadline);
  s.ended = flags[0];
  s.timedOut = flags[1];
  s.stepLost = flags[2];
  s.changedAfter = flags[3];
  return ok;
}

// ---- the test

struct Process {
  pid_t pid = -1;
  int status = 0;
  bool done = false;
};

// Waits for every process until the deadline, then kills what is left.
void reap(std::vector<Process*> const& all, Clock::time_point deadline) {
  for (;;) {
    bool waiting = false;
    for (Process* p : all)
      if (!p->done && p->pid > 0) {
        if (waitpid(p->pid, &p->status, WNOHANG) == p->pid)
          p->done = true;
        else
          waiting = true;
      }
    if (!waiting) return;
    if (Clock::now() >= deadline) break;
    usleep(1000);
  }
  for (Process* p : all)
    if (!p->done && p->pid > 0) {
      kill(p->pid, SIGKILL);
      waitpid(p->pid, &p->status, 0);
    }
}

std::string how(Process const& p) {
  if (!p.done) return "did not finish in time";
  if (WIFSIGNALED(p.status)) return "killed by signal " + std::to_string(WTERMSIG(p.status));
  return "exited " + std::to_string(WEXITSTATUS(p.status));
}

bool exitedWith(Process const& p, int code) {
  return p.done && WIFEXITED(p.status) && WEXITSTATUS(p.status) == code;
}

class RelayFaultTest : public testing::TestWithParam<Case> {};

TEST_P(RelayFaultTest, TheReplicaEqualsItsOwnerOrKnowsItDoesNot) {
  Case const& c = GetParam();
  SCOPED_TRACE("PELMORA_RELAY_SEED=" + std::to_string(seed()) + " case " + c.name);
  auto const deadline = after(kTestMs);
  Process owner, relay, replica;

  int a[2], ownerReport[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(pipe(ownerReport), 0);
  // A small buffer, so that the owner runs out of room and its dump pauses.
  int const small = 4096;
  setsockopt(a[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  owner.pid = fork();
  ASSERT_GE(owner.pid, 0);
  if (owner.pid == 0) {
    close(a[1]);
    close(ownerReport[0]);
    ownerProcess(a[0], ownerReport[1]);
  }
  close(a[0]);
  close(ownerReport[1]);
  std::string ownerText;
  bool const told = getText(ownerReport[0], ownerText, deadline);
  close(ownerReport[0]);

  int b[2], relayReport[2], replicaReport[2];
  bool const made = told && socketpair(AF_UNIX, SOCK_STREAM, 0, b) == 0 && pipe(relayReport) == 0 &&
                    pipe(replicaReport) == 0;
  if (made) {
    relay.pid = fork();
    if (relay.pid == 0) {
      close(b[1]);
      close(relayReport[0]);
      close(replicaReport[0]);
      close(replicaReport[1]);
      relayProcess(a[1], b[0], owner.pid, c, relayReport[1]);
    }
    // Only the relay holds these: each end sees the other close.
    close(a[1]);
    close(b[0]);
    close(relayReport[1]);
    replica.pid = fork();
    if (replica.pid == 0) {
      close(relayReport[0]);
      close(replicaReport[0]);
      replicaProcess(b[1], replicaReport[1]);
    }
    close(b[1]);
    close(replicaReport[1]);
  } else {
    close(a[1]);
  }

  Seen seen;
  RelayReport relayed;
  bool heard = false, relayTold = false;
  if (made) {
    heard = getSeen(replicaReport[0], seen, deadline);
    relayTold = get(relayReport[0], relayed, deadline);
    close(replicaReport[0]);
    close(relayReport[0]);
  }
  reap({&owner, &relay, &replica}, deadline);
  ASSERT_TRUE(told) << "the owner told nothing; it " << how(owner);
  ASSERT_TRUE(made) << "no relay or replica";

  // Nobody crashed or hung.
  EXPECT_TRUE(exitedWith(replica, 0)) << "the replica " << how(replica);
  EXPECT_TRUE(exitedWith(relay, 0)) << "the relay " << how(relay);
  bool const killed =
      relayed.done && (c.fault == Fault::killAtByte || c.fault == Fault::killAfterMs);
  bool const ownerKilled =
      owner.done && WIFSIGNALED(owner.status) && WTERMSIG(owner.status) == SIGKILL;
  EXPECT_TRUE(exitedWith(owner, 0) || (killed && ownerKilled)) << "the owner " << how(owner);
  ASSERT_TRUE(heard) << "the replica told nothing";
  ASSERT_TRUE(relayTold) << "the relay told nothing";
  EXPECT_FALSE(relayed.timedOut) << "the relay never saw the stream end";
  EXPECT_FALSE(seen.timedOut) << "the replica's input never ended";

  bool const equal = seen.text == ownerText;
  bool const synced = seen.state == Demuxer::stateSynced;
  std::string const what = "state " + std::to_string(seen.state) + ", ended " +
                           std::to_string(seen.ended) + ", " + std::to_string(seen.errors) +
                           " errors (first: '" + seen.firstError + "'), relay read " +
                           std::to_string(relayed.read) + " forwarded " +
                           std::to_string(relayed.forwarded) + ", replica holds:\n" + seen.text;
  // Equal and synchronised, or it knows it may not be.
  EXPECT_TRUE((equal && synced) || (!synced && (seen.errors || seen.ended))) << what;
  switch (c.fault) {
    case Fault::none:
    case Fault::stretch:
      EXPECT_TRUE(equal) << what;
      EXPECT_TRUE(synced) << what;
      EXPECT_EQ(seen.errors, 0u) << what;
      break;
    case Fault::killAtByte:
    case Fault::killAfterMs:
      EXPECT_TRUE(seen.ended) << what;
      break;
    case Fault::cut:
      EXPECT_TRUE(seen.ended) << what;
      // The owner sent more than went on: the send cannot have arrived whole.
      if (relayed.read > relayed.forwarded) {
        EXPECT_FALSE(synced) << what;
      }
      break;
    case Fault::drop:
    case Fault::insert:
      // The framing broke: said once, and the input ended.
      if (relayed.done) {
        EXPECT_TRUE(seen.stepLost) << what;
        EXPECT_GT(seen.errors, 0u) << what;
        EXPECT_TRUE(seen.ended) << what;
        EXPECT_FALSE(synced) << what;
      }
      break;
  }
  // Nothing applied, and nothing raised again, once the framing broke.
  EXPECT_EQ(seen.handledAfter, 0u) << what;
  EXPECT_FALSE(seen.changedAfter) << what;
  EXPECT_EQ(seen.errorsAfter, 0u) << what;
  if (seen.stepLost) {
    EXPECT_TRUE(seen.ended) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, RelayFaultTest, testing::ValuesIn(cases()),
                         [](testing::TestParamInfo<Case> const& info) { return info.param.name; });

} // namespace
