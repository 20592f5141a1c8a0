/*
 * Takes length-prefixed records from a byte ring that an optional transport fills. New bytes land
 * at the ring's back, hasMessageFill() looks for a whole record behind the current one, and
 * nextMessageFill() opens the record at the front by setting the read window. A length that can
 * never fit, or a stream closed inside a record, puts the input out of step, and the stored fault
 * is thrown once by faultCheck().
 */
#include <Kiv/internal/Nbo.h>

#include <Kiv/ByteConnection.h>
#include <Kiv/Connection.h>
#include <Kiv/Exception.h>

#include <chrono>

namespace Kiv::ByteConnection {

In::In(ValidPtr<ByteRing> ring, Ptr<Transport> transport)
    : ring_(std::move(ring)), transport_(std::move(transport)) {
  static_assert(kLengthSize == Connection::Out::kLengthSize);
}

In::~In() = default;

void In::fill() {
  if (!transport_) return;
  for (;;) {
    U32 n;
    U8* at = ring_->back(n);
    // Without this stop the loop would never end: with n at 0, got < n cannot hold.
    if (n == 0) return;
    U32 const got = transport_->receive(at, n);
    ring_->received(got);
    // Less than asked for: nothing more has come yet. Asking again would
    // only cost a call that finds nothing.
    if (got < n) return;
  }
}

bool In::hasMessageFill() {
  if (outOfStep_) return false;
  fill();
  if (wholeMessageAt(end_)) return true;
  frameCheck();
  return false;
}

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
  // A close with no bytes left over falls between two records and is no fault.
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

// Throws the reason at once, so it is marked as reported and faultCheck() does not repeat it.
void In::stepLost(String8 const& why) {
  outOfStep_ = true;
  fault_ = why;
  faultReported_ = true;
  throwAttrLogRecordException(why);
}

bool In::awaitMessage(int timeoutMs) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (hasMessage()) return true;
    // Checked after hasMessage(), so whole records already buffered are still delivered once the
    // transport has closed.
    if (!transport_ || outOfStep_ || transport_->closed(false)) return false;
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    transport_->await(false, static_cast<int>(left.count()));
  }
}

bool In::ended() {
  if (outOfStep_) return true;
  return transport_ && !hasMessage() && transport_->closed(false);
}

U32 In::nextMessageFill() {
  if (outOfStep_) {
    faultCheck();
    throwAttrLogRecordException("attribute log out of step");
  }
  fill();
  if (wholeMessageAt(0)) {
    U32 const length = lengthAt(0);
    // Offsets count from the ring's front, prefix included: with a 4-byte prefix and length 20,
    // end_ is 24 and reading starts at 4.
    end_ = limit_ = kLengthSize + length;
    pos_ = kLengthSize;
    span_ = ring_->span(0, end_);
    return length;
  }
  frameCheck();
  faultCheck();
  throwAttrLogRecordException("no whole attribute-log record has arrived");
}

void In::pastEnd() { throwAttrLogRecordException("read past the end of an attribute-log record"); }

void In::boolFault() { throwAttrLogRecordException("malformed bool in an attribute-log record"); }

void In::positionFault() {
  throwAttrLogRecordException("position past the end of an attribute-log record");
}

void In::skip(U32 n) {
  need(n);
  pos_ += n;
}

void In::bytesAtIs(U32 position, U8 const* bytes, U32 n) {
  // Subtracting avoids the wrap that position + n could have. With end_ at 24 and position 20, 4
  // bytes pass and 5 are refused.
  if (position > end_ || n > end_ - position)
    throwAttrLogRecordException("write past the end of an attribute-log record");
  ring_->poke(position, bytes, n);
}

} // namespace Kiv::ByteConnection

namespace Kiv {

// Narrows the read limit but never widens it: at position 10 with limit 50, n = 8 gives 18, while
// n = 100 changes nothing.
ConnectionInSizeAnchor::ConnectionInSizeAnchor(ByteConnection::In* in, U32 n) noexcept
    : in_(in), limit_(in->limit_), serial_(in->serial_) {
  if (n < in->remaining()) in->limit_ = in->pos_ + n;
}

ConnectionInSizeAnchor::~ConnectionInSizeAnchor() {
  // If the serial has moved on, the saved limit belongs to an earlier state and must not be put
  // back.
  if (in_->serial_ == serial_) in_->limit_ = limit_;
}

} // namespace Kiv
