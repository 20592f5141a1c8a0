// A whole byte stream from another process, lengths and all, into a
// demultiplexer over a real file-descriptor transport: the input is written
// into the other end of a socket pair in chunks, read as it arrives, and
// then that end is closed. The seeds are a real owner's dump of a directory
// (so the stream's root record builds a copy and the records after it are
// applied to it), that dump broken in its framing, and the dump with a
// text that says it is longer than the reader's text limit.
//
// Beyond the sanitizers: the reader never stalls silently (once the writer
// has closed, a bounded number of handleInput calls either consumes every
// byte or reports the input ended); once the framing broke the input is
// ended, the endpoint connecting, the error said once, and nothing more is
// applied.
//
// Input: the byte stream.
#include "Describe.h"
#include "FuzzSupport.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLogConnection.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace Inventory;
using fuzz::Bytes;
using Hardware::SmbusDeviceId;
using Kiv::EntityId;
using Kiv::Name;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U64;
using Kiv::U8;
using Kiv::NboAttrLog::Demuxer;

// The reader's ring: small, so that a length it can never hold is easy to
// reach. The owner's records stay well inside it.
constexpr U32 kCapacity = 1024;
constexpr U32 kMaxMessage = 256;
// The reader's text limit: small too, so that unfinished texts past it are
// within reach. The owner's texts, all three at once, stay inside it.
constexpr U32 kTextLimit = 1024;

// What a real owner sends for a directory of three members, whole.
Bytes ownerDump() {
  auto const ring = Kiv::make<Kiv::ByteRing>(1u << 20);
  auto const back = Kiv::make<Kiv::NboAttrLog::In>(Kiv::make<Kiv::ByteRing>(1u << 16), nullptr);
  auto const out = Kiv::make<Kiv::NboAttrLog::Out>(ring, nullptr, back, "copy", kMaxMessage);
  Ptr<Demuxer> const demux = Demuxer::demuxerIs(back, out);
  auto const dir = ucd9012ControllerDirFactory(Name("shelf"));
  U8 n = 0;
  for (Ptr<Ucd9012ControllerBase> const& c :
       {Ptr<Ucd9012ControllerBase>(dir->powerControllerIs(Name("p1"), SmbusDeviceId(0x11))),
        Ptr<Ucd9012ControllerBase>(dir->ucd9032PowerControllerIs(Name("u1"), SmbusDeviceId(0x21))),
        Ptr<Ucd9012ControllerBase>(dir->psocPowerControllerIs(Name("s1"), SmbusDeviceId(0x31)))}) {
    ++n;
    c->railIs(1)->overrideVoutOvLimitIs(Units::Volts(n + 0.5));
    c->railIs(2)->overrideVoutUvLimitIs(Units::Volts(n + 0.25));
    c->causeIs(n, Cause(watchdog, gpio, n));
    c->psocCauseIs(1, PsocCause(fansMissing, n, true));
    c->pageFaultCauseIs(2, PageFaultCause(cpu, n, 0xff00));
    c->externalVoltageRailIs(7, ExternalVoltageRail(n, 9));
    // Long enough to go in several pieces.
    c->locationIs(Kiv::String8(std::string(300 + n, 'L')));
  }
  dir->kivNboAttrLogSaIs(0, 0, out, nullptr)->doSerializeOrphan();
  for (int i = 0; i < 1000 && demux->flowOutPending(); ++i)
    demux->handleFlowOut();
  Bytes bytes(ring->committed());
  ring->peek(0, bytes.data(), U32(bytes.size()));
  Kiv::NboAttrLog::demuxDel(back.ptr());
  return bytes;
}

void writeSeeds(char const* dir) {
  Bytes const dump = ownerDump();
  fuzz::writeSeed(dir, "dump", dump);
  // Cut inside a record.
  fuzz::writeSeed(dir, "dump-cut", Bytes(dump.begin(), dump.begin() + dump.size() * 2 / 3));
  Bytes dropped = dump;
  dropped.erase(dropped.begin() + dropped.size() / 2);
  fuzz::writeSeed(dir, "dump-dropped-byte", dropped);
  Bytes inserted = dump;
  inserted.insert(inserted.begin() + inserted.size() / 3, 0x5a);
  fuzz::writeSeed(dir, "dump-inserted-byte", inserted);
  // The first record, then a length of 4096 on the 1024-byte ring.
  Bytes const first = fuzz::messages(dump.data(), dump.size()).front();
  Bytes oversized = first;
  oversized.insert(oversized.end(), {0, 0, 0x10, 0, 1, 2});
  fuzz::writeSeed(dir, "oversized-length", oversized);
  fuzz::writeSeed(dir, "oversized-length-alone", {0, 0, 0x10, 0, 0, 0, 0, 0, 0, 1});
  // The first piece of a location saying its text is almost 4 GiB long.
  Bytes oversizedText = dump;
  for (std::size_t at = 0; at + 37 <= oversizedText.size();) {
    U8* const m = oversizedText.data() + at;
    U32 const length = U32(m[0]) << 24 | U32(m[1]) << 16 | U32(m[2]) << 8 | m[3];
    bool const location = m[12] == 0 && m[13] == 0 && m[14] == 0x02 && m[15] == 0x86; // 646
    bool const first = m[27] == 0 && m[28] == 0 && m[29] == 0 && m[30] == 0;
    if (location && first) {
      m[31] = m[32] = m[33] = 0xff;
      m[34] = 0;
      fuzz::writeSeed(dir, "oversized-text", oversizedText);
      break;
    }
    at += 4 + std::size_t(length);
  }
}

// The entities the stream's records name, as text with their versions:
// anything applied to them shows.
class Watch {
public:
  Watch(Demuxer const& demux, U8 const* data, std::size_t size) : demux_(demux) {
    for (Bytes const& m : fuzz::messages(data, size)) {
      if (m.size() < 12) continue;
      EntityId id = 0;
      for (int i = 4; i < 12; ++i)
        id = id << 8 | m[std::size_t(i)];
      ids_.insert(id);
    }
  }

  std::string text() const {
    std::string t;
    for (EntityId id : ids_) {
      Ptr<Kiv::StreamAdapter> const a = demux_.reactor(id);
      Kiv::Entity* const e = a ? a->kivNotifierEntity() : nullptr;
      if (!e) continue;
      t += std::to_string(id) + " v" + std::to_string(e->version()) + '\n';
      if (auto* d = dynamic_cast<Ucd9012ControllerDir*>(e)) t += logtest::describe(*d);
      if (auto* c = dynamic_cast<Ucd9012ControllerBase*>(e)) t += logtest::describe(*c);
    }
    return t;
  }

private:
  Demuxer const& demux_;
  std::set<EntityId> ids_;
};

// One run: the reader's side of a socket pair, the input written into the
// other side.
class Stream {
public:
  Stream(U8 const* data, std::size_t size) : data_(data), size_(size) {
    int sv[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
    // A small buffer: the writer waits for the reader, which must not wait
    // for ever.
    int const small = 2048;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    writer_ = sv[1];
    ep_ = Kiv::NboAttrLog::fdConnection(sv[0], sv[0], "owner", kCapacity, kMaxMessage);
    ep_.in->textLimitIs(kTextLimit);
    demux_ = Demuxer::demuxerIs(ep_.in, ep_.out);
    watch_.emplace(*demux_, data, size);
  }
  ~Stream() {
    close(writer_);
    Kiv::NboAttrLog::demuxDel(ep_.in.ptr());
  }

  void run() {
    // Chunks of changing sizes, read between them.
    static constexpr std::size_t kChunks[] = {1, 5, 64, 3, 700, 17, 2048};
    std::size_t at = 0;
    for (std::size_t i = 0, idle = 0; at < size_ && !ep_.in->ended(); ++i) {
      std::size_t const n = std::min(kChunks[i % std::size(kChunks)], size_ - at);
      ssize_t const sent = send(writer_, data_ + at, n, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) at += std::size_t(sent);
      drain();
      U64 const read = ep_.in->consumed();
      step();
      // The socket is full and the reader takes nothing: it must have ended.
      idle = sent <= 0 && ep_.in->consumed() == read ? idle + 1 : 0;
      FUZZ_CHECK(idle < 64 || ep_.in->ended());
    }
    shutdown(writer_, SHUT_WR);
    // Each call handles a record at least, or raises on one and lets it go.
    for (std::size_t i = 0; i < size_ / 4 + 16 && !ep_.in->ended(); ++i)
      step();
    // What the end found (ended() may be what found it) is said by the
    // next call.
    step();
    // Never stalls silently: it read everything, or it says it ended.
    FUZZ_CHECK(ep_.in->ended());
    if (ep_.in->inStep()) FUZZ_CHECK(ep_.in->consumed() == size_);
    // A broken framing was said.
    FUZZ_CHECK(ep_.in->inStep() || lost_);
    if (lost_) {
      FUZZ_CHECK(watch_->text() == atFault_);
      FUZZ_CHECK(demux_->state() == Demuxer::stateConnecting);
    }
  }

private:
  // What the reader's side sends back goes nowhere.
  void drain() {
    char sink[4096];
    while (recv(writer_, sink, sizeof sink, MSG_DONTWAIT) > 0) {}
  }

  void step() {
    U32 handled = 0;
    bool raised = false;
    try {
      handled = demux_->handleInput();
    } catch (Kiv::Exception const&) {
      raised = true;
    }
    if (lost_) {
      // Out of step: said once, nothing more read or applied.
      FUZZ_CHECK(handled == 0 && !raised);
      FUZZ_CHECK(ep_.in->ended());
    } else if (!ep_.in->inStep()) {
      FUZZ_CHECK(raised);
      lost_ = true;
      atFault_ = watch_->text();
    }
    try {
      demux_->handleFlowOut();
    } catch (Kiv::Exception const&) {}
  }

  U8 const* data_;
  std::size_t size_;
  int writer_ = -1;
  Kiv::NboAttrLog::Endpoint ep_;
  Ptr<Demuxer> demux_;
  std::optional<Watch> watch_;
  bool lost_ = false;
  std::string atFault_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::seedsIfAsked(writeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, std::size_t size) {
  Kiv::Expect const expected(Kiv::ExceptionIds::any);
  Stream(data, size).run();
  return 0;
}
