// Two attribute-log sides joined in memory, as the log benchmarks use them:
// each side's adapters are served by the demultiplexer of its input.
#pragma once

#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>
#include <Kiv/StreamAdapter.h>

namespace bench {

struct Link {
  explicit Link(Kiv::U32 capacity = Kiv::Connection::Out::kDefaultCapacity) {
    auto sides = Kiv::NboAttrLog::memoryConnection("a", "b", capacity);
    a = sides.first;
    b = sides.second;
    demuxA = Kiv::NboAttrLog::Demuxer::demuxerIs(a.in, a.out);
    demuxB = Kiv::NboAttrLog::Demuxer::demuxerIs(b.in, b.out);
  }
  ~Link() {
    demuxA = demuxB = nullptr;
    Kiv::NboAttrLog::demuxDel(a.in.ptr());
    Kiv::NboAttrLog::demuxDel(b.in.ptr());
  }
  Link(Link const&) = delete;
  Link& operator=(Link const&) = delete;

  // Passes and reads on both sides until nothing moves any more.
  void settle() {
    for (;;) {
      Kiv::U32 const room = a.out->freeSpace() + b.out->freeSpace();
      demuxA->handleFlowOut();
      demuxB->handleFlowOut();
      Kiv::U32 const handled = demuxB->handleInput() + demuxA->handleInput();
      if (!handled && room == a.out->freeSpace() + b.out->freeSpace()) return;
    }
  }

  // Drops every record that reached side b, reading only their headers.
  Kiv::U32 discardB() {
    Kiv::U32 n = 0;
    while (b.in->hasMessage()) {
      b.in->nextHeader();
      ++n;
    }
    b.in->messageDone();
    return n;
  }

  Kiv::NboAttrLog::Endpoint a, b;
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demuxA, demuxB;
};

} // namespace bench
