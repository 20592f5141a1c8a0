// Changes replicated between two processes over a socket pair: the owner
// makes N scalar changes on M controllers, the replica in another process
// applies them, and the time runs until the replica has applied the last.
// The baseline sends the same changes as protobuf records over the same
// kind of socket pair, in 64 KiB writes, parsed and applied to plain
// structs on the other side.
#include "BenchTable.h"
#include "Plain.h"
#include "baseline.pb.h"

#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Inventory;
using Clock = std::chrono::steady_clock;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

constexpr int kWaitMs = 10000;
constexpr std::size_t kWrite = 65536; // the baseline's write size

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The changes and controllers of a run; a brief run keeps them small.
struct Size {
  int changes, controllers;
};
Size sizeOf(benchmark::State const& state) {
  Size s{int(state.range(0)), int(state.range(1))};
  if (bench::brief()) s = {std::min(s.changes, 2000), std::min(s.controllers, 20)};
  return s;
}

bool readByte(int fd, char expect) {
  char c = 0;
  while (read(fd, &c, 1) < 0 && errno == EINTR) {}
  return c == expect;
}
void writeByte(int fd, char c) {
  while (write(fd, &c, 1) < 0 && errno == EINTR) {}
}

// An owner and a replica in two processes: a socket pair between them for
// the data, and two pipes for the replica to say where it is and for the
// owner to let it go.
class Processes {
public:
  // Runs `replica(socket, toOwner)` in a child process.
  template <class Replica> explicit Processes(Replica&& replica) {
    int said[2], go[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv_) != 0 || pipe(said) != 0 || pipe(go) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(sv_[0]);
      close(said[0]);
      close(go[1]);
      int const status = replica(sv_[1], said[1]);
      // Held until the owner has taken its figure and lets go.
      char c;
      while (read(go[0], &c, 1) < 0 && errno == EINTR) {}
      _exit(status);
    }
    close(sv_[1]);
    close(said[1]);
    close(go[0]);
    said_ = said[0];
    go_ = go[1];
  }
  ~Processes() {
    if (go_ >= 0) close(go_);
    int status = 0;
    if (child_ > 0) waitpid(child_, &status, 0);
    if (said_ >= 0) close(said_);
  }
  bool ok() const noexcept { return child_ > 0; }
  // The owner's end of the socket pair, for it to take over.
  int socket() const noexcept { return sv_[0]; }
  // What the replica says: 'R' ready, 'D' done, 'E' failed.
  int said() const noexcept { return said_; }

private:
  int sv_[2] = {-1, -1};
  int said_ = -1, go_ = -1;
  pid_t child_ = -1;
};

// ---- the library

// Takes an input out of service when it goes.
struct Served {
  Kiv::NboAttrLog::In* in;
  ~Served() { Kiv::NboAttrLog::demuxDel(in); }
};

// Builds the copy of the owner's directory and applies the changes.
int libReplica(int sock, int toOwner, Size size) {
  auto ep = Kiv::NboAttrLog::fdConnection(sock, sock, "owner");
  auto const demux = Kiv::NboAttrLog::Demuxer::demuxerIs(ep.in, ep.out);
  Served const served{ep.in.ptr()};
  // The loop of the example: reads what came, passes, flushes. A stream
  // that ends or stays silent gives up.
  int applied = 0;
  auto const step = [&] {
    if (!ep.in->awaitMessage(kWaitMs)) return false;
    applied += int(demux->handleInput());
    demux->handleFlowOut();
    ep.out->flush();
    return true;
  };
  while (demux->state() != Kiv::NboAttrLog::Demuxer::stateSynced)
    if (!step()) return writeByte(toOwner, 'E'), 1;
  writeByte(toOwner, 'R');
  applied = 0;
  while (applied < size.changes)
    if (!step()) return writeByte(toOwner, 'E'), 1;
  writeByte(toOwner, 'D');
  return 0;
}

void BM_SocketLib(benchmark::State& state) {
  Size const size = sizeOf(state);
  for (auto _ : state) {
    Processes p([&](int sock, int toOwner) { return libReplica(sock, toOwner, size); });
    if (!p.ok()) return state.SkipWithError("no replica");
    auto ep = Kiv::NboAttrLog::fdConnection(p.socket(), p.socket(), "replica");
    auto const demux = Kiv::NboAttrLog::Demuxer::demuxerIs(ep.in, ep.out);
    Served const served{ep.in.ptr()};
    auto dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
    std::vector<Kiv::Ptr<Ucd9012ControllerBase>> controllers;
    for (int i = 0; i < size.controllers; ++i) {
      auto c = dir->powerControllerIs(Kiv::Name(bench::memberName(i)), Hardware::SmbusDeviceId(1));
      bench::fill(*c, i);
      controllers.push_back(c);
    }
    dir->kivNboAttrLogSaIs(0, 0, ep.out, nullptr)->doSerializeOrphan();
    for (int i = 0; demux->flowOutPending() || !ep.out->flush(); ++i) {
      if (i == 100000) return state.SkipWithError("the dump does not go");
      demux->handleFlowOut();
      ep.out->flush(5);
    }
    if (!readByte(p.said(), 'R')) return state.SkipWithError("no copy on the replica");
    auto const t0 = Clock::now();
    {
      // One burst: its records share their writes.
      Kiv::ConnectionOutBatchAnchor const burst(ep.out.ptr());
      for (int i = 0; i < size.changes; ++i) {
        // A change meeting a full output would wait in the flow-out state
        // and merge with the next of its attribute: every change here goes
        // as its own record.
        while (!ep.out->hasSufficientBuffer() && !ep.out->peerClosed()) {
          ep.out->flush();
          ep.out->transport()->await(true, kWaitMs);
        }
        auto& c = *controllers[std::size_t(i % size.controllers)];
        c.pollingEnabledIs(!c.pollingEnabled());
      }
    }
    ep.out->flush(kWaitMs);
    bool const done = readByte(p.said(), 'D');
    state.SetIterationTime(since(t0));
    if (!done) return state.SkipWithError("the replica did not apply every change");
  }
  state.counters["items"] = size.changes;
}
BENCHMARK(BM_SocketLib)->Args({200000, 100})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketLib)->Args({1000000, 1000})->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the baseline

// Parses the records as they come, a 64 KiB read at a time, and applies
// each to its plain controller.
int baseReplica(int sock, int toOwner, Size size) {
  std::vector<bench::PlainController> copies(std::size_t(size.controllers));
  writeByte(toOwner, 'R');
  std::vector<std::uint8_t> buffer(2 * kWrite);
  std::size_t have = 0;
  pelmora::bench::Record r;
  for (int applied = 0; applied < size.changes;) {
    ssize_t const got = read(sock, buffer.data() + have, buffer.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return writeByte(toOwner, 'E'), 1;
    have += std::size_t(got);
    CodedInputStream in(buffer.data(), int(have));
    std::size_t used = 0;
    for (;;) {
      std::uint32_t n = 0;
      if (!in.ReadVarint32(&n) || in.BytesUntilLimit() < int(n)) break;
      auto const limit = in.PushLimit(int(n));
      if (!r.ParseFromCodedStream(&in)) return writeByte(toOwner, 'E'), 1;
      in.PopLimit(limit);
      used = std::size_t(in.CurrentPosition());
      auto& c = copies[std::size_t(r.entity_id())];
      if (r.value() != c.pollingEnabled) {
        c.pollingEnabled = r.value();
        ++c.version;
      }
      ++applied;
    }
    std::memmove(buffer.data(), buffer.data() + used, have - used);
    have -= used;
  }
  writeByte(toOwner, 'D');
  return 0;
}

bool writeAll(int fd, std::uint8_t const* p, std::size_t n) {
  while (n) {
    ssize_t const put = send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= std::size_t(put);
  }
  return true;
}

void BM_SocketBase(benchmark::State& state) {
  Size const size = sizeOf(state);
  for (auto _ : state) {
    Processes p([&](int sock, int toOwner) { return baseReplica(sock, toOwner, size); });
    if (!p.ok()) return state.SkipWithError("no replica");
    std::vector<bench::PlainController> controllers(std::size_t(size.controllers));
    for (int i = 0; i < size.controllers; ++i)
      bench::fill(controllers[std::size_t(i)], i);
    pelmora::bench::Record r;
    r.set_attribute_id(Ucd9012ControllerBase::pollingEnabledId);
    r.set_fixed_size(1);
    std::vector<std::uint8_t> buffer(kWrite);
    if (!readByte(p.said(), 'R')) return state.SkipWithError("no replica");
    auto const t0 = Clock::now();
    std::uint8_t* at = buffer.data();
    bool sent = true;
    for (int i = 0; i < size.changes && sent; ++i) {
      auto const k = std::size_t(i % size.controllers);
      auto& c = controllers[k];
      c.pollingEnabled = !c.pollingEnabled;
      ++c.version;
      r.set_entity_id(k);
      r.set_value(c.pollingEnabled);
      auto const n = static_cast<std::uint32_t>(r.ByteSizeLong());
      if (std::size_t(buffer.data() + buffer.size() - at) < n + 5) {
        sent = writeAll(p.socket(), buffer.data(), std::size_t(at - buffer.data()));
        at = buffer.data();
      }
      at = CodedOutputStream::WriteVarint32ToArray(n, at);
      at = r.SerializeWithCachedSizesToArray(at);
    }
    sent = sent && writeAll(p.socket(), buffer.data(), std::size_t(at - buffer.data()));
    bool const done = sent && readByte(p.said(), 'D');
    state.SetIterationTime(since(t0));
    close(p.socket());
    if (!done) return state.SkipWithError("the replica did not apply every change");
  }
  state.counters["items"] = size.changes;
}
BENCHMARK(BM_SocketBase)->Args({200000, 100})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketBase)->Args({1000000, 1000})->UseManualTime()->Unit(benchmark::kMillisecond);

int const rows = [] {
  char const* const baseline = "protobuf over a socket pair, 64 KiB writes, parsed as they come";
  bench::row({"changes replicated between two processes over a socket pair, 200,000 on 100 "
              "controllers made in one batch, records/s",
              {"BM_SocketLib/200000/100/manual_time"},
              {"BM_SocketBase/200000/100/manual_time"},
              baseline,
              0,
              0,
              1.0 / 3});
  bench::row({"the same, 1,000,000 on 1,000 controllers, records/s",
              {"BM_SocketLib/1000000/1000/manual_time"},
              {"BM_SocketBase/1000000/1000/manual_time"},
              baseline,
              0,
              0,
              1.0 / 3});
  return 0;
}();

} // namespace
