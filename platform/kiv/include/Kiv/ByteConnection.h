// The reading side of a byte connection.
#pragma once

#include <Kiv/ByteRing.h>
#include <Kiv/String8.h>
#include <Kiv/Transport.h>
#include <Kiv/internal/Nbo.h>

#include <bit>
#include <cstring>

namespace Kiv {

class ConnectionInSizeAnchor;

namespace ByteConnection {

// The reading side of a byte connection: whole messages, as a
// Connection::Out writes them, read one at a time. Reading is bounded by
// the current message (and by any ConnectionInSizeAnchor open on it):
// reading past the bound raises the attribute-log record error and reads
// nothing. The bytes are outside input; the readers check what they can.
// Once the framing itself is broken (a length this input can never hold, a
// stream that ends inside a message, a record whose header or tokens are
// wrong) the input is out of step for good: the message boundaries that
// follow cannot be trusted, so nothing more is read from it.
// Positions count from the start of the current message, its 4-byte length
// included.
class In : public PtrInterface {
public:
  // Reads from `ring`, which the writer shares (in memory) or which
  // `transport` fills (may be null).
  In(ValidPtr<ByteRing> ring, Ptr<Transport> transport);
  ~In() override;

  // True when a whole message after the current one has arrived. A length
  // that can never fit this input's ring, or a transport that closed inside
  // a message, puts the input out of step instead (see faultCheck).
  bool hasMessage() {
    // The transport is asked only once the ring holds no whole message: the
    // records of one read are handled without a call each.
    if (!outOfStep_ && wholeMessageAt(end_)) [[likely]]
      return true;
    return hasMessageFill();
  }
  // Waits at most `timeoutMs` for hasMessage(); false when none came, or
  // when the stream ended.
  bool awaitMessage(int timeoutMs);
  // Releases the current message and starts the next; returns its length
  // field. Raises the attribute-log record error when none has arrived
  // whole, when the stream ended inside one, or when one cannot fit this
  // input's ring (after which the stream is out of step for good).
  U32 nextMessage() {
    if (outOfStep_) [[unlikely]]
      return nextMessageFill();
    messageDone();
    U32 const have = ring_->committed();
    U32 const length = have >= kLengthSize ? lengthAt(0) : 0;
    if (have < kLengthSize || have - kLengthSize < length) [[unlikely]]
      return nextMessageFill();
    end_ = limit_ = kLengthSize + length;
    pos_ = kLengthSize;
    span_ = ring_->span(0, end_);
    return length;
  }
  // nextMessage for a message that has arrived whole and lies in one piece
  // of the ring: its bytes in place, its length field first. Null when it
  // is not so (or the input is out of step), having started none; the
  // current message is released either way.
  U8 const* nextMessageInPlace() noexcept {
    messageDone();
    U32 const have = ring_->committed();
    if (outOfStep_ || have < kLengthSize) [[unlikely]]
      return nullptr;
    U8 const* at = ring_->frontSpan(kLengthSize);
    if (!at) [[unlikely]]
      return nullptr;
    U32 const length = nbo::load<U32>(at);
    // Whole, so kLengthSize + length stays below the ring's capacity.
    if (have - kLengthSize < length || !(at = ring_->frontSpan(kLengthSize + length)))
      return nullptr;
    end_ = limit_ = kLengthSize + length;
    pos_ = kLengthSize;
    span_ = at;
    return at;
  }
  // Releases the current message; its bytes may be reused from now on.
  void messageDone() noexcept {
    if (end_) {
      ring_->consume(end_);
      consumed_ += end_;
      end_ = pos_ = limit_ = 0;
      span_ = nullptr;
    }
    ++serial_;
  }
  // True once no message can come any more: the transport has closed with
  // none left whole, or the stream is out of step. An in-memory input does
  // not end unless it is out of step.
  bool ended();
  // Raises, once, the record error that put the input out of step while no
  // record was being read; nothing otherwise.
  void faultCheck();
  // False once the framing broke: nothing more is read. Tells an input that
  // ended broken from one whose writer closed it, and fault() says why,
  // whether or not faultCheck has raised it yet.
  bool inStep() const noexcept { return !outOfStep_; }
  String8 const& fault() const noexcept { return fault_; }
  // Bytes of the messages released so far: how far the reader has read.
  U64 consumed() const noexcept { return consumed_; }

  // Bytes left before the current bound.
  U32 remaining() const noexcept { return limit_ - pos_; }
  U32 position() const noexcept { return pos_; }
  // Moves the read position within the current bound, backwards included.
  void positionIs(U32 position) {
    if (position > limit_) [[unlikely]]
      positionFault();
    pos_ = position;
  }
  void skip(U32 n);

  // Inline: a record is read a few bytes at a time.
  U8 nextU8() { return nextNumber<U8>(); }
  U16 nextU16() { return nextNumber<U16>(); }
  U32 nextU32() { return nextNumber<U32>(); }
  U64 nextU64() { return nextNumber<U64>(); }
  int nextint() { return static_cast<int>(nextU32()); }
  // One byte, 0 or 1; any other value is a record error.
  bool nextbool() {
    need(1);
    U8 b;
    bytesAt(pos_, &b, 1);
    if (b > 1) [[unlikely]]
      boolFault();
    ++pos_;
    return b == 1;
  }
  double nextdouble() { return std::bit_cast<double>(nextU64()); }

protected:
  // The length field in front of every message.
  static constexpr U32 kLengthSize = 4;
  // Copies the next `n` bytes out and moves past them, after checking
  // they are within the bound.
  void bytes(U8* out, U32 n) {
    need(n);
    bytesAt(pos_, out, n);
    pos_ += n;
  }
  // The bytes at `position` of the current message, bound or no bound.
  void bytesAt(U32 position, U8* out, U32 n) const noexcept {
    if (span_) [[likely]]
      std::memcpy(out, span_ + position, n);
    else
      ring_->peek(position, out, n);
  }
  // The whole current message in place, its length field included, when it
  // lies in one piece of the ring; else null.
  U8 const* messageSpan() const noexcept { return span_; }
  void bytesAtIs(U32 position, U8 const* bytes, U32 n);
  // The end of the current message.
  U32 messageEnd() const noexcept { return end_; }
  void limitIs(U32 limit) noexcept { limit_ = limit; }
  U32 limit() const noexcept { return limit_; }
  void need(U32 n) const {
    if (n > remaining()) [[unlikely]]
      pastEnd();
  }
  // Puts the input out of step for good and raises the record error `why`.
  [[noreturn]] void stepLost(String8 const& why);

private:
  friend class Kiv::ConnectionInSizeAnchor;
  template <class N> N nextNumber() {
    U8 b[sizeof(N)];
    bytes(b, sizeof(N));
    return nbo::load<N>(b);
  }
  [[noreturn]] static void pastEnd();
  [[noreturn]] static void positionFault();
  [[noreturn]] static void boolFault();
  // Takes what the transport has; true when anything came.
  void fill();
  // The length field of the message at `offset`, which the ring holds.
  U32 lengthAt(U32 offset) const noexcept {
    U8 b[kLengthSize];
    ring_->peek(offset, b, kLengthSize);
    return nbo::load<U32>(b);
  }
  bool wholeMessageAt(U32 offset) const noexcept {
    U32 const have = ring_->committed();
    if (have < offset || have - offset < kLengthSize) return false;
    return have - offset - kLengthSize >= lengthAt(offset);
  }
  // hasMessage and nextMessage once the ring holds no whole message (or
  // the input is out of step).
  bool hasMessageFill();
  U32 nextMessageFill();
  // Finds, without reading it, whether the next message can never come whole.
  void frameCheck();

  Ptr<ByteRing> ring_;
  Ptr<Transport> transport_;
  U32 end_ = 0; // 0: no current message
  // The current message in place when it lies in one piece of the ring, as
  // nearly every one does: its values are read without the ring's wrap.
  // The ring never moves a message that has not been released.
  U8 const* span_ = nullptr;
  U32 pos_ = 0;
  U32 limit_ = 0;
  U32 serial_ = 0; // counts messages, so an anchor never outlives its own
  U64 consumed_ = 0;
  String8 fault_; // why the input went out of step
  bool outOfStep_ = false;
  bool faultReported_ = false;
};

} // namespace ByteConnection

// Bounds reading from an input to its next `n` bytes for the anchor's
// scope (never widening the bound in force), then restores the bound.
class ConnectionInSizeAnchor {
public:
  ConnectionInSizeAnchor(ByteConnection::In* in, U32 n) noexcept;
  ~ConnectionInSizeAnchor();
  ConnectionInSizeAnchor(ConnectionInSizeAnchor const&) = delete;
  ConnectionInSizeAnchor& operator=(ConnectionInSizeAnchor const&) = delete;

private:
  ByteConnection::In* in_;
  U32 limit_;
  U32 serial_;
};

} // namespace Kiv
