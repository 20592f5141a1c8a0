// The attribute log: records of entity state in network byte order.
#pragma once

#include <Kiv/ByteConnection.h>
#include <Kiv/Connection.h>
#include <Kiv/Entity.h>
#include <Kiv/EntityKey.h>
#include <Kiv/HashMap.h>
#include <Kiv/String8Iterator.h>

#include <concepts>

namespace Kiv {

// Selects the constructors that read a value from an attribute-log input.
struct StreamBogon {};

// Names a type in the attribute log by its full name, as the type tree
// binds it ("Inventory::VoltageRail").
class TypeId {
public:
  TypeId() noexcept = default;
  explicit TypeId(Name fullName) noexcept : name_(std::move(fullName)) {}
  explicit TypeId(char const* fullName) : name_(fullName) {}

  Name const& name() const noexcept { return name_; }
  friend bool operator==(TypeId const&, TypeId const&) noexcept = default;

private:
  Name name_;
};

namespace NboAttrLog {

class Demuxer;

// The header of one record. On the wire: entity id (64 bits), attribute id
// (signed 32), variable-size flag (8), fixed size (32), insert mark (32),
// last field (8). Then the payload: token 1, the value, token 3.
// The framework's own record of how far its writer had read the other
// direction (a U64 of bytes) when it wrote what follows.
inline constexpr EntityId kProgressEntityId = 1;
inline constexpr AttributeId kProgressAttrId = 137;

struct MsgHeader {
  // The insert mark of a record that announces a member entity with its id.
  static constexpr U32 kInsertMark = 151;
  static constexpr U32 kWireSize = 22;

  EntityId entityId = 0;
  AttributeId attributeId = 0;
  // 1: the value has no fixed size, and fixedSize is 0.
  U8 variableSize = 0;
  // With variableSize 0: the size in bytes of the record's single value.
  U32 fixedSize = 0;
  U32 insertMark = 0;
  // Always 0.
  U8 lastField = 0;

  friend bool operator==(MsgHeader const&, MsgHeader const&) noexcept = default;
};

// A section of a record's payload, as currentPayloadSectionIs opened it:
// its number and the size of what follows up to the next section or the
// end of the value.
struct PayloadSection {
  U8 number = 0;
  U32 size = 0;
};

class In;

// An attribute-log output. A record is nextHeaderIs, token 1, its items
// through the operators below, then token 3, which sends it. The record is
// staged until then: one that does not fit is refused whole (the
// attribute-log record error, from the item that did not fit), and one left
// unfinished is dropped by the next nextHeaderIs; the reader never sees a
// part of a record.
class Out : public Connection::Out {
public:
  Out(ValidPtr<ByteRing> ring, Ptr<Transport> transport, Ptr<ByteConnection::In> connectionIn,
      String8 peerName, U32 maxMessageSize = kDefaultMaxMessageSize);
  ~Out() override;

  // The name of the process or endpoint at the other end.
  String8 const& peerName() const noexcept { return peerName_; }
  // The input of write-updates: the connection's input when it is an
  // attribute-log input, else null.
  Ptr<In> const& reverseLog() const noexcept { return reverseLog_; }

  // Starts a record; a header that breaks the layout (flag above 1, a
  // fixed size with flag 1, a last field other than 0) is an internal
  // error and starts nothing.
  void nextHeaderIs(MsgHeader const& header);
  // A whole record of one value in one step: the header of `entityId`,
  // `attributeId` and `insertMark`, of fixed size kFixedSize (0: variable),
  // and the kValueSize bytes that `fill(U8*)` stores. The small record of a
  // scalar goes so without a call per item. False, writing nothing, unless
  // it fits the output's free room in one piece: the caller then writes it
  // item by item (nextHeaderIs and the rest), which makes room, refuses it
  // or raises the error that says why.
  template <U32 kFixedSize, U32 kValueSize, class Fill>
  bool recordOut(EntityId entityId, AttributeId attributeId, U32 insertMark, Fill&& fill) {
    static_assert(kFixedSize == 0 || kFixedSize == kValueSize,
                  "a fixed-size record's value is of its size");
    return recordOut(entityId, attributeId, insertMark, kFixedSize, kValueSize, fill);
  }
  // The same with a value whose size is known only when it is written.
  template <class Fill>
  bool recordOut(EntityId entityId, AttributeId attributeId, U32 insertMark, U32 fixedSize,
                 U32 valueSize, Fill&& fill) {
    sectionAt_ = 0;
    return messageOut(kRecordSize + valueSize, [&](U8* b) {
      recordBodyStore(b, entityId, attributeId, insertMark, fixedSize, valueSize, fill);
    });
  }
  // The bytes of a record of one value of `valueSize` bytes, beside the
  // value: header and tokens.
  static constexpr U32 kRecordSize = MsgHeader::kWireSize + 2;
  // A run of whole records of `n` bytes in all, length fields included,
  // which `fill(U8*)` stores one after another (recordStore), in one step:
  // the reader takes them as if written one by one. False, writing nothing,
  // unless the run fits the output's free room in one piece.
  template <class Fill> bool recordsOut(U32 n, Fill&& fill) {
    sectionAt_ = 0;
    return messagesOut(n, fill);
  }
  // One record of a run at `b`, as recordOut writes it (no insert mark):
  // its length, header, tokens and the `valueSize` bytes `fill(U8*)`
  // stores. Returns where the next record goes.
  template <class Fill>
  static U8* recordStore(U8* b, EntityId entityId, AttributeId attributeId, U32 fixedSize,
                         U32 valueSize, Fill&& fill) {
    nbo::store(b, kRecordSize + valueSize);
    recordBodyStore(b + kLengthSize, entityId, attributeId, 0, fixedSize, valueSize, fill);
    return b + kLengthSize + kRecordSize + valueSize;
  }
  // Opens payload section `section`, closing the one before.
  void currentPayloadSectionIs(U8 section);

  // The adapters writing here that still owe their peer a resync record: a
  // synchronisation's closing record waits for them, so the reader cannot
  // take a part of the send for the whole.
  U32 resyncsOwed() const noexcept { return resyncsOwed_; }
  void resyncsOwedInc(int n) noexcept { resyncsOwed_ += U32(n); }

  // Tells the peer how far this side has read what it sent (the reverse
  // log's consumed bytes) when that has moved since it was last told: a
  // copy does so before each change it sends, so that its owner can tell a
  // change that crossed one of its own records from one made after it.
  void progressOut();
  // The same before a record with a value of `valueSize` bytes that must
  // not go without it (an owner's opening of a resend: its copy then knows
  // which of its own inserts the owner had read). False, writing nothing,
  // when the output lacks room for both.
  bool progressBeforeOut(U32 valueSize);

protected:
  // Closes the open section; a fixed-size record's value must have its size.
  void beforeCommit() override;

private:
  // A record after its length field at `b`: header, tokens, and the value
  // that `fill(U8*)` stores.
  template <class Fill>
  static void recordBodyStore(U8* b, EntityId entityId, AttributeId attributeId, U32 insertMark,
                              U32 fixedSize, U32 valueSize, Fill&& fill) {
    MsgHeader h;
    h.entityId = entityId;
    h.attributeId = attributeId;
    h.variableSize = fixedSize ? 0 : 1;
    h.fixedSize = fixedSize;
    h.insertMark = insertMark;
    headerStore(b, h);
    b[MsgHeader::kWireSize] = U8(TransactToken::begin);
    fill(b + MsgHeader::kWireSize + 1);
    b[MsgHeader::kWireSize + 1 + valueSize] = U8(TransactToken::end);
  }
  // The header's wire form at `b`.
  static void headerStore(U8* b, MsgHeader const& h) noexcept {
    nbo::store(b, h.entityId);
    nbo::store(b + 8, static_cast<U32>(h.attributeId));
    b[12] = h.variableSize;
    nbo::store(b + 13, h.fixedSize);
    nbo::store(b + 17, h.insertMark);
    b[21] = h.lastField;
  }
  void sectionClose() noexcept;
  void progressWrite(U64 read);

  String8 peerName_;
  // Found once: every record read asks for it.
  Ptr<In> reverseLog_;
  MsgHeader header_;
  U32 sectionAt_ = 0; // staged offset of the open section's size, 0: none
  U32 resyncsOwed_ = 0;
  U64 progressSent_ = 0;
};

// An attribute-log input: records read one at a time with nextHeader, then
// their items with the readers (the byte readers of ByteConnection::In
// among them), in the order they were written.
class In : public ByteConnection::In {
public:
  In(ValidPtr<ByteRing> ring, Ptr<Transport> transport);
  ~In() override;

  // Starts the next record when one has arrived whole (see nextMessage) and
  // checks its layout: the header fields as nextHeaderIs demands them,
  // tokens 1 and 3 around the value, and a fixed-size value of its size. A
  // record that fails puts the input out of step. Reading is then bounded
  // by the value, and remaining() is its size. Inline: every record is
  // read so, nearly always in one piece of the ring and well laid out.
  MsgHeader const& nextHeader() {
    if (U8 const* const whole = nextMessageInPlace()) [[likely]]
      return headerIn(whole);
    return headerChecked(nextMessage());
  }
  // nextHeader for a record that has arrived whole in one piece of the
  // ring already: null, having started none, when there is none such (the
  // transport is not asked; nextHeader reads it).
  MsgHeader const* nextHeaderHere() {
    U8 const* const whole = nextMessageInPlace();
    return whole ? &headerIn(whole) : nullptr;
  }
  // The current record's header.
  MsgHeader const& header() const noexcept { return header_; }

  EntityId nextEntityId() { return nextU64(); }
  // A whole text; a length beyond the bound is a record error.
  String8 nextString();
  TypeId nextTypeId() { return TypeId(Name(nextString())); }
  PayloadSection nextPayloadSection();
  // Adds the next string piece to `text` (String8::Iterator::pieceIs); true
  // when `text` is complete. A piece beyond its text or its record is a
  // record error that reads nothing and leaves `text` as it was. A piece of
  // a text that says it is longer than textLimit(), or one that would leave
  // `text` unfinished with more than textLimit() held of unfinished texts
  // (textsHeld() and `text` together), puts the input out of step, reading
  // nothing either.
  bool nextStringPiece(String8::Iterator& text) { return pieceIn(text, false); }

  // The most this input holds of texts that arrive in pieces and are not
  // complete yet, for all its entities together: their sizes and pieces are
  // the peer's, who may never finish one. 16 MiB unless set; a client that
  // knows its longest text may set less. A text that says it is longer, or
  // a piece past it, is a record error that puts the input out of step
  // (fault() says which), like a length the input can never hold.
  static constexpr U32 kDefaultTextLimit = U32{16} << 20;
  U32 textLimit() const noexcept { return textLimit_; }
  void textLimitIs(U32 bytes) noexcept { textLimit_ = bytes; }
  // The characters held now of the texts that the demultiplexer's incoming
  // flows keep unfinished; never above textLimit() but for a limit lowered
  // since.
  U64 textsHeld() const noexcept { return textsHeld_; }
  // Writes `id` over the eight bytes at `position` of the current record,
  // as nextEntityId reads them.
  void entityIdAtIs(U32 position, EntityId id);

  // The local entity that a peer's entity id names. Whoever creates
  // entities from this input enters them; the table holds each by a count
  // until its entry is removed (entering null removes it) or the input goes.
  // An adapter the demultiplexer keeps under the id names its entity, unless
  // it is weak, until another is entered for the id.
  Entity* entity(EntityId id) const noexcept;
  void entityIs(EntityId id, Ptr<Entity> const& entity);
  void entityDel(EntityId id) noexcept;

  // Reads an entity reference: null for id 0; the attribute-log entity
  // error "Entity is the wrong type" when the entity is not a T, and
  // "Entity is unknown" when the id names none.
  template <class T> Ptr<T> nextEntity();

  // The demultiplexer that serves this input, if any; it sets and clears
  // the slot itself.
  Demuxer* demux() const noexcept { return demux_; }
  void demuxIs(Demuxer* demux) noexcept { demux_ = demux; }

private:
  friend class Demuxer;
  friend class FlowIn;
  class EntityEntry;
  [[noreturn]] void recordReject(char const* why);
  // The header of the record just started, which lies in one piece at
  // `whole`: the whole layout in a few tests, and any fault said by
  // headerChecked.
  MsgHeader const& headerIn(U8 const* whole) {
    U32 const length = messageEnd() - kLengthSize;
    if (length < MsgHeader::kWireSize + 2) [[unlikely]]
      return headerChecked(length);
    U8 const* const b = whole + kLengthSize;
    U8 const variable = b[12];
    U32 const fixed = nbo::load<U32>(b + 13);
    U32 const valueSize = length - MsgHeader::kWireSize - 2;
    if ((variable ? variable != 1 || fixed != 0 : fixed != valueSize) || b[21] != 0 ||
        b[MsgHeader::kWireSize] != U8(Connection::Out::TransactToken::begin) ||
        whole[messageEnd() - 1] != U8(Connection::Out::TransactToken::end)) [[unlikely]]
      return headerChecked(length);
    header_.entityId = nbo::load<U64>(b);
    header_.attributeId = static_cast<AttributeId>(nbo::load<U32>(b + 8));
    header_.variableSize = variable;
    header_.fixedSize = fixed;
    header_.insertMark = nbo::load<U32>(b + 17);
    header_.lastField = 0;
    limitIs(messageEnd() - 1);
    positionIs(kLengthSize + MsgHeader::kWireSize + 1);
    return header_;
  }
  // nextHeader's checks one by one, for a record that is not in one piece
  // or is not laid out right: the header, or the record error that says
  // what is wrong.
  MsgHeader const& headerChecked(U32 length);
  // nextStringPiece, for a `text` that is one of the texts counted in
  // textsHeld() when `held`: the count then follows what the piece does.
  bool pieceIn(String8::Iterator& text, bool held);
  // The entity entered for `id` in the table itself, or null.
  Entity* entityEntered(EntityId id) const noexcept;

  MsgHeader header_;
  HashMap<EntityEntry, EntityKey> entities_;
  Demuxer* demux_ = nullptr;
  U64 textsHeld_ = 0; // kept by the flows that hold the texts (FlowIn)
  U32 textLimit_ = kDefaultTextLimit;
};

template <class T> Ptr<T> In::nextEntity() {
  EntityId const id = nextEntityId();
  if (id == 0) return nullptr;
  Entity* e = entity(id);
  if (!e) throwAttrLogEntityException("Entity is unknown");
  T* t = kivDynamicCast<T>(e);
  if (!t) throwAttrLogEntityException("Entity is the wrong type");
  return Ptr<T>(t);
}

// Payload items, each returning the output it was given. Numbers go in
// network byte order at their own width; an enumeration goes as an int;
// bool as one byte; entity ids and references as 64 bits; a text and a
// type id as a 32-bit length and the characters.
Ptr<Out> const& operator<<(Ptr<Out> const& out, Connection::Out::TransactToken token);
// Only a real bool: a pointer or a number must not turn into one.
template <std::same_as<bool> B> Ptr<Out> const& operator<<(Ptr<Out> const& out, B v) {
  out->putU8(v ? 1 : 0);
  return out;
}
Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned char v);
Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned short v);
Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned int v);
Ptr<Out> const& operator<<(Ptr<Out> const& out, int v);
Ptr<Out> const& operator<<(Ptr<Out> const& out, double v);
Ptr<Out> const& operator<<(Ptr<Out> const& out, EntityId const& v);
Ptr<Out> const& operator<<(Ptr<Out> const& out, String8 const& v);
Ptr<Out> const& operator<<(Ptr<Out> const& out, TypeId const& v);

} // namespace NboAttrLog
} // namespace Kiv
