/*
 * Cuts an incoming byte stream into length-prefixed records and reads big-endian values out of the
 * current one. Bytes go from the transport, if there is one, into the ring, and nextMessage frames
 * the record at the ring's front. The typed readers then move pos_ up to limit_, while end_ marks
 * where the next record starts. A framing fault sets outOfStep_, after which no further record is
 * delivered.
 */
#include <Kiv/internal/Nbo.h>

#include <Kiv/ByteConnection.h>
#include <Kiv/Connection.h>
#include <Kiv/Exception.h>

#include <bit>
#include <chrono>

namespace Kiv::ByteConnection {

namespace {
constexpr U32 kLengthSize = Connection::Out::kLengthSize;
} // namespace

In::In(ValidPtr<ByteRing> ring, Ptr<Transport> transport)
    : ring_(std::move(ring)), transport_(std::move(transport)) {}

In::~In() = default;

// Goes round again only when the transport filled the whole span offered; a full ring ends the
// loop with n at 0.
void In::fill() {
  if (!transport_) return;
  for (;;) {
    U32 n;
    U8* at = ring_->back(n);
    if (n == 0) return;
    U32 const got = transport_->receive(at, n);
    ring_->received(got);
    // Less than asked for: nothing more has come yet. Asking again would
    // only cost a call that finds nothing.
    if (got < n) return;
  }
}

bool In::wholeMessageAt(U32 offset) const noexcept {
  U32 const have = ring_->committed();
  // Tested in this order so that neither unsigned subtraction can wrap. With a 4-byte prefix, 10
  // bytes held at offset 0 make a whole message of length 6, but not of length 7.
  if (have < offset || have - offset < kLengthSize) return false;
  U8 b[kLengthSize];
  ring_->peek(offset, b, kLengthSize);
  U32 const length = nbo::load<U32>(b);
  return have - offset - kLengthSize >= length;
}

bool In::hasMessage() {
  if (outOfStep_) return false;
  // The transport is asked only once the ring holds no whole message: the
  // records of one read are handled without a call each.
  if (wholeMessageAt(end_)) return true;
  fill();
  if (wholeMessageAt(end_)) return true;
  frameCheck();
  return false;
}

// Only records the fault, so that polling through hasMessage does not raise; nextMessage raises it
// later.
void In::frameCheck() {
  U32 const have = ring_->committed() - end_;
  if (have >= kLengthSize) {
    U8 b[kLengthSize];
    ring_->peek(end_, b, kLengthSize);
    // Its end can never be found: the reader would wait for ever.
    if (nbo::load<U32>(b) > ring_->capacity() - kLengthSize) {
      fault_ = "attribute-log record longer than the input buffer";
      outOfStep_ = true;
      return;
    }
  }
  // Bytes left over after the close can never become a whole record. With none left, the stream
  // ended between records, which is no fault.
  if (have && transport_ && transport_->closed(false)) {
    fault_ = "attribute log ended inside a record";
    outOfStep_ = true;
  }
}

void In::faultCheck() {
  if (!outOfStep_ || faultReported_) return;
  faultReported_ = true;
  throwAttrLogRecordException(fault_);
}

// Raises the fault itself, hence marks it reported: faultCheck will not raise it a second time.
void In::stepLost(String8 const& why) {
  outOfStep_ = true;
  fault_ = why;
  faultReported_ = true;
  throwAttrLogRecordException(why);
}

bool In::awaitMessage(int timeoutMs) {
  // A fixed deadline, so that wake-ups bringing only part of a record do not lengthen the wait.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (hasMessage()) return true;
    if (!transport_ || outOfStep_ || transport_->closed(false)) return false;
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    transport_->await(false, static_cast<int>(left.count()));
  }
}

bool In::ended() {
  if (outOfStep_) return true;
  // A whole record still in the ring counts as not ended, even when the transport has closed.
  return transport_ && !hasMessage() && transport_->closed(false);
}

// Drops the whole record, unread bytes included. The new serial tells a ConnectionInSizeAnchor
// still alive that its saved limit is out of date.
void In::messageDone() noexcept {
  ring_->consume(end_);
  consumed_ += end_;
  end_ = pos_ = limit_ = 0;
  ++serial_;
}

U32 In::nextMessage() {
  if (outOfStep_) {
    faultCheck();
    throwAttrLogRecordException("attribute log out of step");
  }
  // The previous record goes first, even if no new one is found. For a length of 12 after a 4-byte
  // prefix, pos_ becomes 4 and end_ and limit_ 16.
  messageDone();
  if (!wholeMessageAt(0)) fill();
  U32 const have = ring_->committed();
  if (have >= kLengthSize) {
    U8 b[kLengthSize];
    ring_->peek(0, b, kLengthSize);
    U32 const length = nbo::load<U32>(b);
    if (have - kLengthSize >= length) {
      end_ = limit_ = kLengthSize + length;
      pos_ = kLengthSize;
      return length;
    }
  }
  frameCheck();
  faultCheck();
  throwAttrLogRecordException("no whole attribute-log record has arrived");
}

void In::need(U32 n) const {
  if (n > remaining()) throwAttrLogRecordException("read past the end of an attribute-log record");
}

// Positions count from the start of the record, its length prefix included.
void In::positionIs(U32 position) {
  if (position > limit_)
    throwAttrLogRecordException("position past the end of an attribute-log record");
  pos_ = position;
}

void In::skip(U32 n) {
  need(n);
  pos_ += n;
}

void In::bytes(U8* out, U32 n) {
  need(n);
  ring_->peek(pos_, out, n);
  pos_ += n;
}

void In::bytesAtIs(U32 position, U8 const* bytes, U32 n) {
  // Bounded by end_, not limit_, so an anchor's narrower limit does not apply here; pos_ stays
  // put.
  if (position > end_ || n > end_ - position)
    throwAttrLogRecordException("write past the end of an attribute-log record");
  ring_->poke(position, bytes, n);
}

U8 In::nextU8() {
  U8 b;
  bytes(&b, 1);
  return b;
}

U16 In::nextU16() {
  U8 b[2];
  bytes(b, 2);
  return nbo::load<U16>(b);
}

U32 In::nextU32() {
  U8 b[4];
  bytes(b, 4);
  return nbo::load<U32>(b);
}

U64 In::nextU64() {
  U8 b[8];
  bytes(b, 8);
  return nbo::load<U64>(b);
}

int In::nextint() { return static_cast<int>(nextU32()); }

bool In::nextbool() {
  need(1);
  U8 b;
  // Peeked before pos_ moves: a malformed value is left unconsumed.
  ring_->peek(pos_, &b, 1);
  if (b > 1) throwAttrLogRecordException("malformed bool in an attribute-log record");
  ++pos_;
  return b == 1;
}

double In::nextdouble() { return std::bit_cast<double>(nextU64()); }

} // namespace Kiv::ByteConnection

namespace Kiv {

ConnectionInSizeAnchor::ConnectionInSizeAnchor(ByteConnection::In* in, U32 n) noexcept
    : in_(in), limit_(in->limit_), serial_(in->serial_) {
  // Can only narrow: with pos_ 10 and limit_ 30, an n of 8 sets limit_ to 18, while an n of 50
  // changes nothing.
  if (n < in->remaining()) in->limit_ = in->pos_ + n;
}

ConnectionInSizeAnchor::~ConnectionInSizeAnchor() {
  // Once another record has begun, the saved limit would be wrong for it.
  if (in_->serial_ == serial_) in_->limit_ = limit_;
}

} // namespace Kiv
