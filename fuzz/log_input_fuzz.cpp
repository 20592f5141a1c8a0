// The attribute-log readers on outside bytes: every scalar reader, texts,
// payload sections, string pieces, bounds and the four value-type
// decoders, on a record built around the input or on the raw input itself
// (length fields and headers included).
//
// Input: a mode byte (0x80: raw), an operation count, the operations (one
// byte each: the reader in the low five bits, a parameter above), then the
// value bytes (in raw mode: the byte stream).
#include "FuzzSupport.h"

#include <Inventory/CauseLog.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLogConnection.h>
#include <Kiv/String8Iterator.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace {

using Kiv::U16;
using Kiv::U32;
using Kiv::U64;
using Kiv::U8;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::MsgHeader;
using Token = Kiv::Connection::Out::TransactToken;
using fuzz::Bytes;

// Where a record's value starts: after the length, the header and token 1.
constexpr U32 kValueStart = 4 + MsgHeader::kWireSize + 1;

Bytes bigEndian(U64 v, unsigned width) {
  Bytes b(width);
  for (unsigned i = width; i-- > 0; v >>= 8)
    b[i] = U8(v & 0xff);
  return b;
}

// One record with header `h` and the value `write(out)` puts, as the
// bytes of the message on the wire.
template <class Write> Bytes message(MsgHeader const& h, Write&& write) {
  static auto const pair = Kiv::NboAttrLog::memoryConnection("fuzz", "peer");
  auto const& out = pair.first.out;
  auto const& in = pair.second.in;
  out->nextHeaderIs(h);
  out->transactTokenIs(Token::begin);
  write(out);
  out->transactTokenIs(Token::end);
  in->nextHeader();
  Bytes value(in->remaining());
  for (auto& b : value)
    b = in->nextU8();
  Bytes m = bigEndian(MsgHeader::kWireSize + 2 + value.size(), 4);
  for (auto const& part :
       {bigEndian(h.entityId, 8), bigEndian(U32(h.attributeId), 4), bigEndian(h.variableSize, 1),
        bigEndian(h.fixedSize, 4), bigEndian(h.insertMark, 4), bigEndian(h.lastField, 1)})
    m.insert(m.end(), part.begin(), part.end());
  m.push_back(U8(Token::begin));
  m.insert(m.end(), value.begin(), value.end());
  m.push_back(U8(Token::end));
  return m;
}

MsgHeader variableHeader() {
  MsgHeader h;
  h.entityId = 5;
  h.attributeId = 650;
  h.variableSize = 1;
  return h;
}

// The log encoding of `v`, by the library's own writer.
template <class V> Bytes encoded(V const& v) {
  Bytes const m =
      message(variableHeader(), [&](auto const& out) { Inventory::operator<<(out, v); });
  return Bytes(m.begin() + kValueStart, m.end() - 1);
}

// The readers run over one record whose value is `value`.
class Reader {
public:
  Reader(In& in, Bytes const& value) : in_(in), value_(value) {}

  void run(U8 const* ops, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      op(ops[i], ops + i + 1, n - i - 1);
  }

private:
  // The value bytes from message position `at`.
  Bytes slice(U32 at, U32 n) const {
    FUZZ_CHECK(at >= kValueStart && at - kValueStart + n <= value_.size());
    return Bytes(value_.begin() + (at - kValueStart), value_.begin() + (at - kValueStart + n));
  }
  // Reading is bounded by the value, and only ever by less.
  void bounded() const {
    FUZZ_CHECK(in_.position() >= kValueStart);
    FUZZ_CHECK(in_.position() - kValueStart + in_.remaining() <= value_.size());
  }

  // A reader that fails raises the record error and moves nothing; one
  // that succeeds moved by its width over exactly the bytes it returns.
  template <class Read, class Check> void reader(Read&& read, Check&& check) {
    U32 const at = in_.position();
    U32 const remaining = in_.remaining();
    try {
      auto const v = read();
      check(v, at);
    } catch (Kiv::AttrLogRecordException const&) {
      FUZZ_CHECK(in_.position() == at);
      FUZZ_CHECK(in_.remaining() == remaining);
    }
    bounded();
  }

  template <class T, class R> void number(T (R::*read)(), unsigned width) {
    reader([&] { return (in_.*read)(); },
           [&](T v, U32 at) {
             FUZZ_CHECK(in_.position() == at + width);
             U64 bits;
             if constexpr (std::is_same_v<T, double>)
               bits = std::bit_cast<U64>(v);
             else
               bits = static_cast<U64>(static_cast<std::make_unsigned_t<T>>(v));
             FUZZ_CHECK(bigEndian(bits, width) == slice(at, width));
           });
  }

  // A value type: what it read encodes back to exactly those bytes. A
  // value it cannot take is the record or the range error, read within
  // the record.
  template <class V> void value() {
    U32 const at = in_.position();
    try {
      V const v(&in_, Kiv::StreamBogon{});
      Bytes const back = encoded(v);
      FUZZ_CHECK(in_.position() == at + back.size());
      FUZZ_CHECK(back == slice(at, U32(back.size())));
    } catch (Kiv::AttrLogRecordException const&) {
    } catch (Kiv::RangeException const&) {}
    bounded();
  }

  void text(bool typeId) {
    reader([&] { return typeId ? in_.nextTypeId().name().string() : in_.nextString(); },
           [&](Kiv::String8 const& s, U32 at) {
             Bytes const length = slice(at, 4);
             FUZZ_CHECK(length == bigEndian(s.size(), 4));
             FUZZ_CHECK(in_.position() == at + 4 + s.size());
             Bytes const chars = slice(at + 4, U32(s.size()));
             FUZZ_CHECK(s.view() == std::string_view(reinterpret_cast<char const*>(chars.data()),
                                                     chars.size()));
           });
  }

  void section() {
    reader([&] { return in_.nextPayloadSection(); },
           [&](Kiv::NboAttrLog::PayloadSection s, U32 at) {
             FUZZ_CHECK(in_.position() == at + 5);
             FUZZ_CHECK(slice(at, 5) == [&] {
               Bytes b{s.number};
               Bytes const n = bigEndian(s.size, 4);
               b.insert(b.end(), n.begin(), n.end());
               return b;
             }());
             FUZZ_CHECK(s.size <= in_.remaining());
           });
  }

  // A piece taken or refused; a refused one leaves the text as it was.
  void piece() {
    U32 const received = text_.received();
    U32 const size = text_.size();
    bool const complete = text_.complete();
    U32 const at = in_.position();
    try {
      bool const done = in_.nextStringPiece(text_);
      FUZZ_CHECK(done == text_.complete());
      Bytes const head = slice(at, Kiv::Connection::Out::kPieceHeaderSize);
      U32 const count = U32(head[8]) << 8 | head[9];
      FUZZ_CHECK(in_.position() == at + Kiv::Connection::Out::kPieceHeaderSize + count);
      FUZZ_CHECK(text_.received() <= text_.size());
    } catch (Kiv::AttrLogRecordException const&) {
      FUZZ_CHECK(in_.position() == at);
      FUZZ_CHECK(text_.received() == received && text_.size() == size &&
                 text_.complete() == complete);
    }
    bounded();
  }

  void op(U8 code, U8 const* rest, std::size_t restCount) {
    U32 const param = code >> 5;
    switch (code & 0x1f) {
      case 0:
        return number(&In::nextU8, 1);
      case 1:
        return number(&In::nextU16, 2);
      case 2:
        return number(&In::nextU32, 4);
      case 3:
        return number(&In::nextU64, 8);
      case 4:
        return number(&In::nextint, 4);
      case 5:
        return number(&In::nextdouble, 8);
      case 6:
        return number(&In::nextEntityId, 8);
      case 7:
        return reader([&] { return in_.nextbool(); },
                      [&](bool v, U32 at) {
                        FUZZ_CHECK(in_.position() == at + 1);
                        FUZZ_CHECK(slice(at, 1) == Bytes{U8(v)});
                      });
      case 8:
        return text(false);
      case 9:
        return text(true);
      case 10:
        return section();
      case 11:
        return piece();
      case 12:
        return value<Inventory::Cause>();
      case 13:
        return value<Inventory::PsocCause>();
      case 14:
        return value<Inventory::PageFaultCause>();
      case 15:
        return value<Inventory::ExternalVoltageRail>();
      case 16: {
        U32 const to = kValueStart + param * 3;
        return reader(
            [&] {
              in_.positionIs(to);
              return 0;
            },
            [&](int, U32) { FUZZ_CHECK(in_.position() == to); });
      }
      case 17:
        return reader(
            [&] {
              in_.skip(param * 2);
              return 0;
            },
            [&](int, U32 at) { FUZZ_CHECK(in_.position() == at + param * 2); });
      case 18: {
        // The next operation under a bound of `param` bytes; the bound in
        // force comes back after it.
        U32 const end = in_.position() + in_.remaining();
        {
          Kiv::ConnectionInSizeAnchor const bound(&in_, param);
          FUZZ_CHECK(in_.remaining() <= param || in_.remaining() == end - in_.position());
          if (restCount) op(rest[0], rest + 1, restCount - 1);
        }
        if (in_.position() <= end) FUZZ_CHECK(in_.position() + in_.remaining() == end);
        return bounded();
      }
      default:
        return;
    }
  }

  In& in_;
  Bytes const& value_;
  Kiv::String8::Iterator text_;
};

void fuzzRecord(U8 const* ops, std::size_t opCount, U8 const* data, std::size_t size) {
  if (size > 60000) return;
  Bytes const value(data, data + size);
  Bytes const m = message(variableHeader(), [&](auto const& out) {
    if (size) out->putBytes(value.data(), U32(size));
  });
  fuzz::RawIn raw(std::max<U32>(64, U32(m.size())));
  FUZZ_CHECK(raw.push(m.data(), m.size()));
  MsgHeader const h = raw.in->nextHeader();
  FUZZ_CHECK(h == variableHeader());
  FUZZ_CHECK(raw.in->remaining() == size);
  Reader(*raw.in, value).run(ops, opCount);
}

// The bytes as another process might send them: each message is read, or
// refused whole with the input still in step for the next.
void fuzzStream(U8 const* ops, std::size_t opCount, U8 const* data, std::size_t size) {
  fuzz::RawIn raw(std::max<U32>(64, U32(size)));
  if (!raw.push(data, size)) return;
  std::vector<Bytes> const pieces = fuzz::messages(data, size);
  for (Bytes const& piece : pieces) {
    if (!raw.in->hasMessage()) break;
    try {
      MsgHeader const h = raw.in->nextHeader();
      FUZZ_CHECK(h.variableSize <= 1 && h.lastField == 0);
      FUZZ_CHECK(h.variableSize == 1 || raw.in->remaining() == h.fixedSize);
      FUZZ_CHECK(piece.size() == kValueStart + raw.in->remaining() + 1);
      Bytes const value(piece.begin() + kValueStart, piece.end() - 1);
      Reader(*raw.in, value).run(ops, opCount);
    } catch (Kiv::AttrLogRecordException const&) {
      // Refused whole: nothing of it can be read.
      FUZZ_CHECK(raw.in->remaining() == 0);
      if (raw.in->ended()) break;
    }
  }
}

void writeSeeds(char const* dir) {
  using namespace Inventory;
  auto seed = [&](std::string const& name, Bytes const& ops, Bytes const& value, bool raw = false) {
    Bytes s{U8(raw ? 0x80 : 0), U8(ops.size())};
    s.insert(s.end(), ops.begin(), ops.end());
    s.insert(s.end(), value.begin(), value.end());
    fuzz::writeSeed(dir, name, s);
  };
  seed("cause", {12, 12}, encoded(Cause(systemWatchdog, mon, 77)));
  seed("psoc-cause", {13}, encoded(PsocCause(fansMissing, 65535, true)));
  seed("page-fault-cause", {14}, encoded(PageFaultCause(cpu, 5, 0xff00)));
  seed("external-rail", {15, 15}, encoded(ExternalVoltageRail(3, 9)));
  auto valueOf = [](auto&& write) {
    Bytes const m = message(variableHeader(), write);
    return Bytes(m.begin() + kValueStart, m.end() - 1);
  };
  seed("scalars", {0, 1, 2, 3, 4, 5, 6, 7, 7}, Bytes(40, 1));
  seed("texts", {8, 9, 0x20 | 16, 8}, valueOf([](auto const& out) {
         out->putString("Inventory::VoltageRail"), out->putString("");
       }));
  Kiv::String8 const long_(std::string(300, 'x'));
  seed("pieces", {11, 11, 0x40 | 18, 11}, valueOf([&](auto const& out) {
         auto cursor = long_.begin();
         out->putPiece(cursor);
       }));
  seed("sections", {10, 8, 10, 0x20 | 18, 0, 10, 6},
       valueOf([](Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
         out->currentPayloadSectionIs(1);
         out->putString("Inventory::Ucd9032Controller");
         out->currentPayloadSectionIs(3);
         out->putString("ctl");
         out->putU8(0x34);
         out->currentPayloadSectionIs(4);
         out->putU64(0x1234567812345679ull);
       }));
  MsgHeader fixed;
  fixed.entityId = 9;
  fixed.attributeId = 654;
  fixed.fixedSize = 1;
  Bytes stream = message(fixed, [](auto const& out) { out->putU8(1); });
  Bytes const second = message(variableHeader(), [](auto const& out) {
    Inventory::operator<<(out, Cause(watchdog, gpio, 7));
  });
  stream.insert(stream.end(), second.begin(), second.end());
  seed("stream", {7, 12, 2}, stream, true);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::seedsIfAsked(writeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, std::size_t size) {
  if (size < 2) return 0;
  bool const raw = data[0] & 0x80;
  std::size_t const opCount = std::min<std::size_t>(data[1], std::min<std::size_t>(48, size - 2));
  U8 const* ops = data + 2;
  U8 const* rest = ops + opCount;
  std::size_t const restSize = size - 2 - opCount;
  Kiv::Expect const expected(Kiv::ExceptionIds::any);
  if (raw)
    fuzzStream(ops, opCount, rest, restSize);
  else
    fuzzRecord(ops, opCount, rest, restSize);
  return 0;
}
