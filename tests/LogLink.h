// What the attribute-log tests share: two sides joined in memory, and
// reading what one side wrote.
#pragma once

#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>
#include <Kiv/StreamAdapter.h>

#include <gtest/gtest.h>

#include <vector>

namespace logtest {

// Two sides joined in memory; each side's adapters are served by the
// demultiplexer of its input, which builds the entities that root records
// announce on the same side's output.
struct Link {
  explicit Link(Kiv::U32 capacity = Kiv::Connection::Out::kDefaultCapacity,
                Kiv::U32 maxMessage = Kiv::Connection::Out::kDefaultMaxMessageSize) {
    auto sides = Kiv::NboAttrLog::memoryConnection("a", "b", capacity, maxMessage);
    a = sides.first;
    b = sides.second;
    Kiv::NboAttrLog::Demuxer::demuxerIs(a.in, a.out);
    Kiv::NboAttrLog::Demuxer::demuxerIs(b.in, b.out);
  }
  ~Link() {
    Kiv::NboAttrLog::demuxDel(a.in.ptr());
    Kiv::NboAttrLog::demuxDel(b.in.ptr());
  }
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demuxA() const { return Kiv::demuxFor(a.in.ptr()); }
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demuxB() const { return Kiv::demuxFor(b.in.ptr()); }

  // Side a's flow-out passes, until they send nothing more.
  void flushA() {
    for (int i = 0; i < 100; ++i) {
      Kiv::U32 const before = a.out->freeSpace();
      demuxA()->handleFlowOut();
      if (a.out->freeSpace() == before) return;
    }
    ADD_FAILURE() << "side a keeps sending";
  }

  // Passes and reads on both sides until nothing moves any more.
  void settle() {
    for (int i = 0; i < 200; ++i) {
      Kiv::U32 const room = a.out->freeSpace() + b.out->freeSpace();
      demuxA()->handleFlowOut();
      demuxB()->handleFlowOut();
      Kiv::U32 const handled = demuxB()->handleInput() + demuxA()->handleInput();
      if (!handled && room == a.out->freeSpace() + b.out->freeSpace()) return;
    }
    ADD_FAILURE() << "the link does not settle";
  }

  Kiv::NboAttrLog::Endpoint a, b;
};

// Writes records nobody reads until `out` lacks room for a whole message.
inline void fill(Kiv::NboAttrLog::Out& out) {
  while (out.hasSufficientBuffer()) {
    Kiv::NboAttrLog::MsgHeader h;
    h.entityId = 2; // no adapter's: a reader drops them
    h.attributeId = 300;
    h.variableSize = 1;
    out.nextHeaderIs(h);
    out.transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
    for (int i = 0; i < 16; ++i)
      out.putU32(0);
    out.transactTokenIs(Kiv::Connection::Out::TransactToken::end);
  }
}

// Reads and drops every record that has arrived on `in`.
inline void drain(Kiv::NboAttrLog::In& in) {
  while (in.hasMessage())
    in.nextHeader();
}

} // namespace logtest
