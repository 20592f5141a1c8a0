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

// Writes records nobody reads until `out` has exactly `room` bytes free.
inline void fillTo(Kiv::NboAttrLog::Out& out, Kiv::U32 room) {
  auto const record = [&](Kiv::U32 bytes) {
    Kiv::NboAttrLog::MsgHeader h;
    h.entityId = 2; // no adapter's: a reader drops them
    h.attributeId = 300;
    h.variableSize = 1;
    out.nextHeaderIs(h);
    out.transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
    std::vector<Kiv::U8> const zeros(bytes);
    if (bytes) out.putBytes(zeros.data(), bytes);
    out.transactTokenIs(Kiv::Connection::Out::TransactToken::end);
  };
  Kiv::U32 const before = out.freeSpace();
  record(0);
  Kiv::U32 const head = before - out.freeSpace(); // what a record takes besides its bytes
  Kiv::U32 const most = out.maxMessageSize() / 2;
  while (out.freeSpace() > room) {
    Kiv::U32 const gap = out.freeSpace() - room;
    ASSERT_GE(gap, head) << "cannot leave exactly " << room << " bytes free";
    Kiv::U32 bytes = gap - head;
    // A gap too small for a record's head is never left behind.
    if (bytes > most) bytes = gap - head - most >= head ? most : most - head;
    record(bytes);
  }
  ASSERT_EQ(out.freeSpace(), room) << "more than " << room << " bytes were taken already";
}

// Writes one record under `entity` onto `out`: a value of `fixedSize`
// bytes, or of variable size when it is 0, which `items` writes.
template <class Items>
void record(Kiv::NboAttrLog::Out& out, Kiv::EntityId entity, Kiv::AttributeId id,
            Kiv::U32 fixedSize, Items const& items) {
  Kiv::NboAttrLog::MsgHeader h;
  h.entityId = entity;
  h.attributeId = id;
  h.variableSize = fixedSize ? 0 : 1;
  h.fixedSize = fixedSize;
  out.nextHeaderIs(h);
  out.transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
  items(out);
  out.transactTokenIs(Kiv::Connection::Out::TransactToken::end);
}

// Reads and drops every record that has arrived on `in`.
inline void drain(Kiv::NboAttrLog::In& in) {
  while (in.hasMessage())
    in.nextHeader();
}

} // namespace logtest
