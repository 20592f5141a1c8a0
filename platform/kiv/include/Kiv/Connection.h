// The writing side of a byte connection.
#pragma once

#include <Kiv/ByteRing.h>
#include <Kiv/String8.h>
#include <Kiv/Transport.h>
#include <Kiv/internal/Nbo.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Kiv {

namespace ByteConnection {
class In;
}

class ConnectionOutBatchAnchor;

namespace Connection {

// The writing side of a byte connection. It writes whole messages into a
// bounded ring: a message is staged while it is built and becomes visible
// to the reader (or goes to the transport) only when its closing token is
// written, so a message that does not fit is refused whole and one left
// unfinished never leaves. On the wire each message is its length (a
// 32-bit number), then its bytes; numbers go in network byte order.
//
// With a transport, a message completed while no batch is open on the
// output (see ConnectionOutBatchAnchor) is handed to it at once. One
// completed inside a batch waits in the ring, so that the messages of a
// burst share their writes: they go when the outermost batch closes, and
// sooner once the ring's free room falls below batchRoom() (so waiting
// never makes a writer find too little room), or when a message does not
// fit. What the transport does not take waits for the next flush().
//
// Once the transport's sending side closes for good while messages wait (a
// send failed: the peer has gone, ENOBUFS, ...) the output has ended:
// nothing more is sent or attempted, what waited and every message
// completed from then on is dropped, and the error is raised once (see
// faultCheck). The connection is over: the client connects again.
class Out : public PtrInterface {
public:
  // Frames a message's payload: `begin` opens it, `end` closes and sends
  // the message.
  enum class TransactToken : U8 { begin = 1, end = 3 };

  static constexpr U32 kDefaultCapacity = 65536;
  static constexpr U32 kDefaultMaxMessageSize = 32768;
  static constexpr U32 kLengthSize = 4;
  // A string piece: where it starts in its text (a U32), the size of the
  // whole text (a U32) and how many characters it carries (a U16), then the
  // characters. The offset lets the reader tell the rest of a text from a
  // new text of the same length.
  static constexpr U32 kPieceHeaderSize = 10;
  // A piece is cut to one message anyway; its count fits 16 bits.
  static constexpr U32 kMaxPieceCount = 0xffff;

  // Writes into `ring`, which the reader shares (in memory) or which
  // `transport` drains (may be null). `connectionIn` is the input of the
  // same connection, reading the other direction (may be null).
  // `maxMessageSize` is kept at most the ring's capacity.
  Out(ValidPtr<ByteRing> ring, Ptr<Transport> transport, Ptr<ByteConnection::In> connectionIn,
      U32 maxMessageSize = kDefaultMaxMessageSize);
  ~Out() override;

  U32 capacity() const noexcept { return ring_->capacity(); }
  // Bytes that can still be written before a message is refused.
  U32 freeSpace() const noexcept { return ring_->freeSpace(); }
  // The size writers keep a message within; string pieces are cut to it.
  U32 maxMessageSize() const noexcept { return maxMessageSize_; }
  // True while a message of maxMessageSize() still fits.
  bool hasSufficientBuffer() const noexcept { return freeSpace() >= maxMessageSize_; }
  // The free room that messages waiting in a batch leave at least: no less
  // than any writer asks for before it writes.
  U32 batchRoom() const noexcept { return batchRoom_; }
  // True while a batch is open.
  bool batched() const noexcept { return batches_ != 0; }

  // The input of this connection: what the peer writes back.
  Ptr<ByteConnection::In> const& connectionIn() const noexcept { return connectionIn_; }
  Ptr<Transport> const& transport() const noexcept { return transport_; }
  // True once the transport can take nothing more: the peer has gone, or a
  // send failed.
  bool peerClosed() const noexcept { return transport_ && transport_->closed(true); }

  // True once the output has ended (see the class comment): nothing more
  // goes, hasSufficientBuffer() holds, and the adapters writing here have
  // nothing pending. fault() says what failed ("attribute-log send failed:
  // EPIPE (Broken pipe)"), whether or not faultCheck has raised it yet.
  bool ended() const noexcept { return ended_; }
  String8 const& fault() const noexcept { return fault_; }
  // Raises, once, the error that ended the output: the framework's
  // AttrLogSendException with fault()'s text; nothing otherwise. flush()
  // and the demultiplexer's handleFlowOut() call it, so a send that fails
  // where nothing may raise (a change's own send inside its notification,
  // the end of a batch, handleInput()'s answers) is raised by the next of
  // them.
  void faultCheck();

  // Hands complete messages to the transport. With `timeoutMs` above 0 it
  // waits up to that long for the transport to take them all. True when
  // none is left waiting (always, in memory, where the reader takes them);
  // false at once once the output has ended, after raising its error if
  // nothing has raised it yet.
  bool flush(int timeoutMs = 0);

  // True while a message is being built.
  bool inMessage() const noexcept { return state_ != State::idle; }
  // Bytes of the messages completed so far: where the next one starts in
  // the stream.
  U64 written() const noexcept { return written_; }
  // Bytes written since the `begin` token.
  U32 payloadSize() const noexcept;

  // `begin` opens the payload, right after the message's header; `end`
  // completes the message and makes it visible. Tokens out of that order,
  // and other values, are internal errors.
  void transactTokenIs(TransactToken token);

  // Payload items. Outside an open payload they are internal errors; an
  // item that does not fit drops the whole message and raises the
  // attribute-log record error, or RecordTooLargeException when the message
  // could never fit, however much room were made.
  void putU8(U8 v) { putBytes(&v, 1); }
  void putU16(U16 v) { putNumber(v); }
  void putU32(U32 v) { putNumber(v); }
  void putU64(U64 v) { putNumber(v); }
  void putBytes(U8 const* bytes, U32 n) {
    payloadCheck();
    append(bytes, n);
  }
  // A whole text: its length, then its characters.
  void putString(String8 const& text);
  // One piece of the cursor's text: the characters from `cursor` on, as
  // many as keep the message within maxMessageSize() (at least one while
  // any is left, at most kMaxPieceCount), and leaves `cursor` after the
  // last one written. The text ends at its size, NUL bytes and all. A
  // cursor outside its text is an internal error.
  void putPiece(String8::IteratorConst& cursor);
  // How many characters putPiece writes from `cursor` (inside its text) in
  // a message of which `staged` bytes precede the piece.
  U32 pieceCount(String8::IteratorConst const& cursor, U32 staged) const noexcept {
    U32 const used = staged + kPieceHeaderSize + 1;
    U32 const room = maxMessageSize_ > used ? maxMessageSize_ - used : 0;
    U32 const left = static_cast<U32>(cursor.textSize()) - static_cast<U32>(cursor.offset());
    return std::min({left, std::max<U32>(room, 1), kMaxPieceCount});
  }
  // The header of a piece of `count` characters from `cursor` at `b`.
  static void pieceHeaderStore(U8* b, String8::IteratorConst const& cursor, U32 count) noexcept {
    nbo::store(b, static_cast<U32>(cursor.offset()));
    nbo::store(b + 4, static_cast<U32>(cursor.textSize()));
    nbo::store(b + 8, static_cast<U16>(count));
  }

protected:
  enum class State : U8 { idle, header, payload };

  // Starts a message, dropping one left unfinished; the header follows.
  void messageBegin();
  // The same with the message's first N bytes, which `fill(U8*)` writes:
  // straight into the ring when they fit there in one piece, so that no
  // copy of them is made. The length field is filled in when the message
  // completes.
  template <std::size_t N, class Fill> void messageBegin(Fill&& fill) {
    messageDrop();
    state_ = State::header;
    if (U8* at = ring_->stageSpan(kLengthSize + N)) {
      std::memset(at, 0, kLengthSize);
      fill(at + kLengthSize);
      return;
    }
    U8 b[kLengthSize + N] = {};
    fill(b + kLengthSize);
    append(b, sizeof b);
  }
  // A whole message of `n` bytes, which `fill(U8*)` writes straight into
  // the ring, completed at once: a small record as one store, with none of
  // the item-by-item steps. It drops a message left unfinished, as
  // messageBegin does. False, writing nothing, unless the message fits the
  // free room in one piece: the caller then writes it item by item, which
  // makes room or tells why there is none.
  template <class Fill> bool messageOut(U32 n, Fill&& fill) {
    messageDrop();
    U8* at = ring_->stageSpan(kLengthSize + n);
    if (!at) return false;
    nbo::store(at, n);
    fill(at + kLengthSize);
    messageComplete();
    return true;
  }
  // A run of whole messages of `n` bytes in all, which `fill(U8*)` writes
  // straight into the ring, length fields and all, completed at once: what
  // messageOut does for one, for a run that the reader then takes one by
  // one. False, writing nothing, unless the run fits the free room in one
  // piece.
  template <class Fill> bool messagesOut(U32 n, Fill&& fill) {
    messageDrop();
    U8* at = ring_->stageSpan(n);
    if (!at) return false;
    fill(at);
    messageComplete();
    return true;
  }
  void headerBytesIs(U8 const* bytes, U32 n) { append(bytes, n); }
  // The staged message's size so far, its length field included.
  U32 stagedSize() const noexcept { return ring_->staged(); }
  void stagedAtIs(U32 offset, U8 const* bytes, U32 n) noexcept {
    ring_->stagedAtIs(offset, bytes, n);
  }
  State state() const noexcept { return state_; }
  void payloadCheck() const {
    if (state_ != State::payload) payloadFault();
  }
  // Drops the message being built.
  void messageDrop() noexcept {
    ring_->stagedDrop();
    state_ = State::idle;
  }
  // Runs before a message is completed; raising refuses it.
  virtual void beforeCommit() {}
  // Kept between maxMessageSize() and the capacity.
  void batchRoomIs(U32 room) noexcept;

private:
  friend class Kiv::ConnectionOutBatchAnchor;
  // Stages `n` bytes; inline while the ring takes them, which it nearly
  // always does.
  void append(U8 const* bytes, U32 n) {
    if (!ring_->stage(bytes, n)) appendFull(bytes, n);
  }
  void appendFull(U8 const* bytes, U32 n);
  // Makes the staged message visible, and hands it to the transport unless
  // a batch keeps it.
  void messageComplete() {
    written_ += ring_->staged();
    ring_->commit();
    state_ = State::idle;
    // Ended: it can go nowhere, and its room goes back at once.
    if (ended_) [[unlikely]]
      return ring_->consume(ring_->committed());
    // In a batch the message waits while the room left is all any writer
    // asks for; the room checks then answer as if it had been sent at once.
    if (transport_ && (!batches_ || ring_->freeSpace() < batchRoom_)) sendWaiting(0);
  }
  // flush() without raising: what the writers and a batch's end call.
  bool sendWaiting(int timeoutMs);
  // The transport's sending side closed while messages waited.
  void sendLost();
  [[noreturn]] static void payloadFault();
  // A number in network byte order, at its own width.
  template <class N> void putNumber(N v) {
    U8 b[sizeof(N)];
    for (std::size_t i = 0; i < sizeof(N); ++i)
      b[i] = static_cast<U8>(v >> (8 * (sizeof(N) - 1 - i)));
    putBytes(b, sizeof(N));
  }

  Ptr<ByteRing> ring_;
  Ptr<Transport> transport_;
  Ptr<ByteConnection::In> connectionIn_;
  U32 maxMessageSize_;
  U32 batchRoom_;
  U32 batches_ = 0;
  U32 payloadStart_ = 0;
  U64 written_ = 0;
  String8 fault_; // why the output ended
  State state_ = State::idle;
  bool ended_ = false;
  bool faultReported_ = false;
};

} // namespace Connection

// Opens a batch on an output for the anchor's scope (nothing when null):
// the messages completed meanwhile share their writes, and the outermost
// batch hands what waits to the transport when it closes. The
// demultiplexer opens one for each handleInput() and handleFlowOut(), and
// an adapter for each dump; a client opens one around a burst of changes.
class ConnectionOutBatchAnchor {
public:
  explicit ConnectionOutBatchAnchor(Connection::Out* out) noexcept;
  ~ConnectionOutBatchAnchor();
  ConnectionOutBatchAnchor(ConnectionOutBatchAnchor const&) = delete;
  ConnectionOutBatchAnchor& operator=(ConnectionOutBatchAnchor const&) = delete;

private:
  Ptr<Connection::Out> out_;
};

// Writes one string piece from `cursor` (Connection::Out::putPiece).
Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out,
                                       String8::IteratorConst& cursor);
Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out,
                                       Connection::Out::TransactToken token);

} // namespace Kiv
