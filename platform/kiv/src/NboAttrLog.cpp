#include <Kiv/internal/Nbo.h>

#include <Kiv/Demuxer.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>
#include <bit>
#include <string>

namespace Kiv::NboAttrLog {

namespace {

using Token = Connection::Out::TransactToken;
constexpr U32 kLengthSize = Connection::Out::kLengthSize;
constexpr U32 kPayloadStart = kLengthSize + MsgHeader::kWireSize + 1; // after token 1

// What a header must satisfy, written or read; null when it does.
char const* headerFault(MsgHeader const& h) noexcept {
  if (h.variableSize > 1) return "bad variable-size flag";
  if (h.variableSize == 1 && h.fixedSize != 0) return "fixed size on a variable-size record";
  if (h.lastField != 0) return "last header field not 0";
  return nullptr;
}

} // namespace

// ---- Out

namespace {
// A progress record, whole.
constexpr U32 kProgressSize = kLengthSize + MsgHeader::kWireSize + 2 + 8;

// A message of the largest size still leaves room for a progress record in
// front of it, unless the ring is too small to spare it.
U32 maxMessageFor(ByteRing const& ring, U32 maxMessageSize) noexcept {
  U32 const capacity = ring.capacity();
  return capacity >= 2 * kProgressSize ? std::min(maxMessageSize, capacity - kProgressSize)
                                       : maxMessageSize;
}
} // namespace

Out::Out(ValidPtr<ByteRing> ring, Ptr<Transport> transport, Ptr<ByteConnection::In> connectionIn,
         String8 peerName, U32 maxMessageSize)
    : Connection::Out(ring, std::move(transport), std::move(connectionIn),
                      maxMessageFor(*ring, maxMessageSize)),
      peerName_(std::move(peerName)), reverseLog_(dynamicPtrCast<In>(this->connectionIn())) {
  // A copy writes a progress record in front of a change of the largest size.
  batchRoomIs(this->maxMessageSize() + kProgressSize);
}

Out::~Out() = default;

void Out::nextHeaderIs(MsgHeader const& h) {
  if (char const* fault = headerFault(h)) throwInternalException(String8("attribute-log ") + fault);
  sectionAt_ = 0;
  // The header is written in place, with the message's length field.
  messageBegin<MsgHeader::kWireSize>([&h](U8* b) { headerStore(b, h); });
  header_ = h;
}

void Out::progressOut() {
  Ptr<ByteConnection::In> const& in = connectionIn();
  if (!in || in->consumed() == progressSent_) return;
  // Never at the cost of the room a writer counted on for its record. Left
  // out, it only makes the peer think less was read: it sends back a change
  // it need not have, never one less.
  if (freeSpace() < kProgressSize + maxMessageSize()) return;
  progressWrite(in->consumed());
}

bool Out::progressBeforeOut(U32 valueSize) {
  Ptr<ByteConnection::In> const& in = connectionIn();
  if (!in || in->consumed() == progressSent_) return true;
  if (freeSpace() < 2 * kProgressSize + valueSize) return false;
  progressWrite(in->consumed());
  return true;
}

void Out::progressWrite(U64 read) {
  if (!recordOut<8, 8>(kProgressEntityId, kProgressAttrId, 0,
                       [&](U8* at) { nbo::store(at, read); })) {
    MsgHeader h;
    h.entityId = kProgressEntityId;
    h.attributeId = kProgressAttrId;
    h.fixedSize = 8;
    nextHeaderIs(h);
    transactTokenIs(Token::begin);
    putU64(read);
    transactTokenIs(Token::end);
  }
  progressSent_ = read;
}

void Out::sectionClose() noexcept {
  if (!sectionAt_) return;
  U8 b[4];
  nbo::store(b, stagedSize() - sectionAt_ - 4);
  stagedAtIs(sectionAt_, b, 4);
  sectionAt_ = 0;
}

void Out::currentPayloadSectionIs(U8 section) {
  payloadCheck();
  sectionClose();
  putU8(section);
  putU32(0); // its size, filled in when it closes
  sectionAt_ = stagedSize() - 4;
}

void Out::beforeCommit() {
  sectionClose();
  if (header_.variableSize == 0 && payloadSize() != header_.fixedSize)
    throwInternalException("attribute-log value is not of the record's fixed size");
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, Token token) {
  out->transactTokenIs(token);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned char v) {
  out->putU8(v);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned short v) {
  out->putU16(v);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned int v) {
  out->putU32(v);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, int v) {
  out->putU32(static_cast<U32>(v));
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, double v) {
  out->putU64(std::bit_cast<U64>(v));
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, EntityId const& v) {
  out->putU64(v);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, String8 const& v) {
  out->putString(v);
  return out;
}

Ptr<Out> const& operator<<(Ptr<Out> const& out, TypeId const& v) {
  out->putString(v.name().string());
  return out;
}

// ---- In

// One entry of the entity table.
class In::EntityEntry : public PtrInterface {
public:
  EntityEntry(EntityId id, Ptr<Entity> entity) noexcept : id_(id), entity_(std::move(entity)) {}
  EntityKey fwkKey() const noexcept { return {id_}; }
  Entity* entity() const noexcept { return entity_.ptr(); }
  void entityIs(Ptr<Entity> const& e) noexcept { entity_ = e; }

private:
  EntityId id_;
  Ptr<Entity> entity_;
};

In::In(ValidPtr<ByteRing> ring, Ptr<Transport> transport)
    : ByteConnection::In(std::move(ring), std::move(transport)) {}

In::~In() = default;

void In::recordReject(char const* why) {
  // A record whose framing is wrong puts every boundary after it in doubt:
  // nothing more is read from this input.
  limitIs(position());
  stepLost(String8("malformed attribute-log record: ") + why);
}

MsgHeader const& In::headerChecked(U32 length) {
  header_ = MsgHeader();
  limitIs(position()); // nothing readable until the layout is checked
  if (length < MsgHeader::kWireSize + 2) recordReject("shorter than a header");
  // Read in place when the record lies in one piece of the ring, as nearly
  // every one does.
  U8 copy[MsgHeader::kWireSize + 1];
  U8 const* whole = messageSpan();
  U8 const* b = whole ? whole + kLengthSize : copy;
  if (!whole) bytesAt(kLengthSize, copy, sizeof copy);
  MsgHeader h;
  h.entityId = nbo::load<U64>(b);
  h.attributeId = static_cast<AttributeId>(nbo::load<U32>(b + 8));
  h.variableSize = b[12];
  h.fixedSize = nbo::load<U32>(b + 13);
  h.insertMark = nbo::load<U32>(b + 17);
  h.lastField = b[21];
  if (char const* fault = headerFault(h)) recordReject(fault);
  U8 close;
  if (whole)
    close = whole[messageEnd() - 1];
  else
    bytesAt(messageEnd() - 1, &close, 1);
  if (b[MsgHeader::kWireSize] != U8(Token::begin) || close != U8(Token::end))
    recordReject("transaction tokens missing");
  U32 const valueSize = messageEnd() - 1 - kPayloadStart;
  if (h.variableSize == 0 && valueSize != h.fixedSize) recordReject("value not of its fixed size");
  header_ = h;
  limitIs(messageEnd() - 1);
  positionIs(kPayloadStart);
  return header_;
}

String8 In::nextString() {
  U32 const n = nextU32();
  if (n > remaining()) {
    positionIs(position() - 4);
    throwAttrLogRecordException("attribute-log string longer than its record");
  }
  std::string text(n, '\0');
  bytes(reinterpret_cast<U8*>(text.data()), n);
  return String8(std::string_view(text));
}

PayloadSection In::nextPayloadSection() {
  need(5);
  PayloadSection s;
  s.number = nextU8();
  s.size = nextU32();
  if (s.size > remaining()) {
    positionIs(position() - 5);
    throwAttrLogRecordException("attribute-log payload section longer than its record");
  }
  return s;
}

bool In::pieceIn(String8::Iterator& text, bool held) {
  need(Connection::Out::kPieceHeaderSize);
  U32 const start = position();
  U32 const offset = nextU32();
  U32 const size = nextU32();
  U32 const count = nextU16();
  char const* fault = nullptr;
  if (offset > size || count > size - offset)
    fault = "attribute-log string piece outside its text";
  else if (count > remaining())
    fault = "attribute-log string piece longer than its record";
  if (fault) {
    positionIs(start);
    throwAttrLogRecordException(fault);
  }
  // Checked before anything is taken: what a text says of its size, and
  // what the unfinished texts would hold with this piece.
  U64 const before = held ? text.received() : 0;
  U32 const after = text.receivedAfter(offset, size, count);
  if (size > textLimit_)
    fault = "attribute-log text longer than the input's text limit";
  else if (after < size && textsHeld_ - before + after > textLimit_)
    fault = "attribute-log unfinished texts past the input's text limit";
  if (fault) {
    positionIs(start);
    stepLost(fault);
  }
  std::string piece(count, '\0');
  bytes(reinterpret_cast<U8*>(piece.data()), count);
  text.pieceIs(offset, size, piece);
  if (held) textsHeld_ = textsHeld_ - before + text.received();
  return text.complete();
}

void In::entityIdAtIs(U32 position, EntityId id) {
  // Within the value: the record's framing stays as it was read.
  if (position < kPayloadStart || position > messageEnd() - 1 || messageEnd() - 1 - position < 8)
    throwAttrLogRecordException("entity id written outside an attribute-log value");
  U8 b[8];
  nbo::store(b, id);
  bytesAtIs(position, b, 8);
}

Entity* In::entityEntered(EntityId id) const noexcept {
  EntityEntry const* e = entities_.find(EntityKey{id});
  return e ? e->entity() : nullptr;
}

Entity* In::entity(EntityId id) const noexcept {
  if (Entity* e = entityEntered(id)) return e;
  // Most entities are named by their adapters: no entry of their own.
  StreamAdapter const* a = demux_ ? demux_->kept(id) : nullptr;
  return a && !a->isWeakReference() ? const_cast<Entity*>(a->kivNotifierEntity()) : nullptr;
}

void In::entityIs(EntityId id, Ptr<Entity> const& entity) {
  if (!entity) return entityDel(id);
  if (EntityEntry* e = entities_.find(EntityKey{id})) {
    e->entityIs(entity);
    return;
  }
  entities_.insert(make<EntityEntry>(id, entity).ptr());
}

void In::entityDel(EntityId id) noexcept { entities_.remove(EntityKey{id}); }

} // namespace Kiv::NboAttrLog
