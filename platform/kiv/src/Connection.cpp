/*
 * Builds records in the staged part of a ring and sends the committed part through an optional
 * transport. A record runs from messageBegin() through the begin token and the payload to the end
 * token, which fills in the length and completes it; state_ rejects tokens out of order. Sending
 * stores a failure instead of throwing it, and faultCheck() raises it once, so a batch anchor's
 * destructor can send too.
 */
#include <Kiv/internal/Nbo.h>

#include <Kiv/ByteConnection.h>
#include <Kiv/Connection.h>
#include <Kiv/Exception.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Kiv::Connection {

// The initialisers read ring_ and maxMessageSize_, not the parameters, so these members must be
// declared ahead of those that use them.
Out::Out(ValidPtr<ByteRing> ring, Ptr<Transport> transport, Ptr<ByteConnection::In> connectionIn,
         U32 maxMessageSize)
    : ring_(std::move(ring)), transport_(std::move(transport)),
      connectionIn_(std::move(connectionIn)),
      maxMessageSize_(std::min(maxMessageSize, ring_->capacity())), batchRoom_(maxMessageSize_) {}

Out::~Out() { messageDrop(); }

void Out::batchRoomIs(U32 room) noexcept {
  // The constructor keeps maxMessageSize_ within the capacity, as clamp needs. With 1000 and 4000
  // as bounds, 500 becomes 1000 and 9000 becomes 4000.
  batchRoom_ = std::clamp(room, maxMessageSize_, ring_->capacity());
}

bool Out::flush(int timeoutMs) {
  bool const sent = sendWaiting(timeoutMs);
  faultCheck();
  return sent;
}

bool Out::sendWaiting(int timeoutMs) {
  // With no transport this is success, even though committed bytes stay in the ring.
  if (!transport_) return true;
  if (ended_) return false;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // One send may take only part of what front() offers, so the loop goes on until the ring is
    // empty or the transport takes nothing.
    while (ring_->committed()) {
      U32 n;
      U8 const* bytes = ring_->front(n);
      U32 const sent = transport_->send(bytes, n);
      if (sent == 0) break;
      ring_->consume(sent);
    }
    if (ring_->committed() == 0) return true;
    if (transport_->closed(true)) {
      sendLost();
      return false;
    }
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A timeout of 0 still gets one full round of sending and returns here without waiting.
    if (left.count() <= 0) return false;
    transport_->await(true, static_cast<int>(left.count()));
  }
}

void Out::sendLost() {
  ended_ = true;
  if (int const e = transport_->sendError()) {
    // The name is null for an error number the C library does not know, and adding a null pointer
    // to the text must be avoided.
    char const* const name = strerrorname_np(e);
    fault_ = String8("attribute-log send failed: ") + (name ? name : "error") + " (" +
             std::strerror(e) + ")";
  } else {
    fault_ = "attribute-log output closed: nothing more can be sent";
  }
  // What waits can never go: its room goes back to the writers.
  ring_->consume(ring_->committed());
}

void Out::faultCheck() {
  if (!ended_ || faultReported_) return;
  faultReported_ = true;
  throwAttrLogSendException(fault_);
}

U32 Out::payloadSize() const noexcept {
  return state_ == State::payload ? ring_->staged() - payloadStart_ : 0;
}

void Out::messageBegin() {
  // Discards a record left unfinished, so that the new length field stands at staged offset 0,
  // where the end token writes it.
  messageDrop();
  state_ = State::header;
  U8 const length[kLengthSize] = {}; // filled in when the message completes
  append(length, kLengthSize);
}

void Out::payloadFault() { throwInternalException("attribute-log item outside a record"); }

// Either the bytes are staged on the retry, or the whole record is dropped before the throw, so no
// half-built record stays behind.
void Out::appendFull(U8 const* bytes, U32 n) {
  if (n > ring_->capacity() - ring_->staged()) {
    // Not even an empty ring would take it: waiting for room cannot help.
    messageDrop();
    throwRecordTooLargeException("attribute-log record longer than its output can ever carry");
  }
  // What the transport takes now makes room at the front.
  if (transport_ && ring_->committed()) {
    // Called instead of flush(), which could throw a send error here and leave the record staged.
    sendWaiting(0);
    if (ring_->stage(bytes, n)) return;
  }
  messageDrop();
  throwAttrLogRecordException("attribute-log output full: record refused");
}

void Out::transactTokenIs(TransactToken token) {
  U8 const byte = static_cast<U8>(token);
  if (token == TransactToken::begin) {
    if (state_ != State::header) throwInternalException("transaction token 1 out of place");
    append(&byte, 1);
    state_ = State::payload;
    payloadStart_ = ring_->staged();
    return;
  }
  if (token != TransactToken::end) throwInternalException("unknown transaction token");
  if (state_ != State::payload) throwInternalException("transaction token 3 out of place");
  try {
    // Runs while the record is still open, before the closing token and the length are written. If
    // it throws, the record is dropped and the error passed on.
    beforeCommit();
  } catch (...) {
    messageDrop();
    throw;
  }
  append(&byte, 1);
  U8 length[kLengthSize];
  // The stored length counts the closing token but not the prefix itself: 30 staged bytes with a
  // 4-byte prefix give 26.
  nbo::store(length, ring_->staged() - kLengthSize);
  ring_->stagedAtIs(0, length, kLengthSize);
  messageComplete();
}

void Out::putString(String8 const& text) {
  U32 const n = static_cast<U32>(text.size());
  putU32(n);
  append(reinterpret_cast<U8 const*>(text.c_str()), n);
}

void Out::putPiece(String8::IteratorConst& cursor) {
  payloadCheck();
  if (!cursor.inText()) throwInternalException("string piece outside its text");
  // Room for the piece's header and the closing token within one message.
  U32 const count = pieceCount(cursor, ring_->staged());
  U8 b[kPieceHeaderSize];
  pieceHeaderStore(b, cursor, count);
  append(b, kPieceHeaderSize);
  if (count) append(reinterpret_cast<U8 const*>(cursor.ptr()), count);
  // The caller's cursor moves only after both appends, so a refused piece leaves it in place. With
  // a count of 0 only the header is written.
  cursor += count;
}

} // namespace Kiv::Connection

namespace Kiv {

ConnectionOutBatchAnchor::ConnectionOutBatchAnchor(Connection::Out* out) noexcept : out_(out) {
  if (out_) ++out_->batches_;
}

// Anchors nest by count: with two open on one output, the inner one only lowers the count and the
// last to go sends.
ConnectionOutBatchAnchor::~ConnectionOutBatchAnchor() {
  // An error is raised by the next call that may (Out::faultCheck).
  if (out_ && --out_->batches_ == 0) out_->sendWaiting(0);
}

Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out,
                                       String8::IteratorConst& cursor) {
  out->putPiece(cursor);
  return out;
}

Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out,
                                       Connection::Out::TransactToken token) {
  out->transactTokenIs(token);
  return out;
}

} // namespace Kiv
