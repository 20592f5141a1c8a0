// The base of every entity type's state adapter: the public face of the
// record protocol an adapter level runs (Kiv/internal/RecordProtocol.h).
#pragma once

#include <Kiv/StreamAdapter.h>

#include <algorithm>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace Kiv {

// The field policies (Kiv/Fields.h), which run the record protocol.
template <class L> struct ScalarField;
template <class L> struct ReferenceField;
template <class L> struct TextField;
template <class L> struct ValueCollectionField;
template <class L> struct MemberStream;
template <class Table> struct TableFields;
namespace detail {
template <class L> struct ValueField;
}

// Sets or clears one attribute's dirty bit in an adapter's own flow state,
// when it has one.
template <class Adapter> struct DirtyMark {
  Adapter* adapter;
  AttributeId id;
  void operator()(bool dirty) const {
    if (auto const fo = adapter->flowOut()) fo->isDirtyIs(id, dirty);
  }
};

// What one of the record protocol's writers did: sent what there was, left
// some of it for the flow-out pass, or found nothing to send (or nothing it
// may send: it is not streaming, say, or the change was the peer's own).
enum class WriteResult : U8 { sent, deferred, nothingToSend };
// True when nothing of it is left to send.
constexpr bool nothingLeft(WriteResult r) noexcept { return r != WriteResult::deferred; }

// What the record protocol's templates are handed: a dirty mark of one
// attribute or key (`mark(dirty)`), the writer of a record's value onto the
// output, and a collection as the dump walks it (NboAttrLog::CollectionDump).
template <class M>
concept DirtyMarker = std::invocable < std::remove_reference_t<M>
&, bool > ;
template <class W>
concept RecordPayload = std::invocable < std::remove_reference_t<W>
&, Ptr<NboAttrLog::Out> const& > ;
template <class C>
concept DumpedCollection = requires(std::remove_reference_t<C>& c) {
  c.map().iterator();
  { c.synced() } -> std::convertible_to<bool>;
  c.syncedIs(true);
  c.dirty().iterator();
};

// Base of the state adapter of every entity type, with what the adapters'
// change handlers and decoders share: the protocol of a scalar, reference
// or text record going out, and of an incoming record.
class Entity::KivNboAttrLogSa : public StreamAdapter {
public:
  // For its scope, the input of one incoming record and, for a
  // write-update, the applying mark (kApplying) that keeps the change it
  // applies from going back: the first change of the record's attribute
  // that the adapter hears is the peer's own (see kivPeersChange); any
  // other change meanwhile is a local one and goes out as usual. A
  // write-update reaching an adapter that is applying one already, or a
  // read-only copy that may not take it, is an internal error.
  class IncomingRecord {
  public:
    IncomingRecord(KivNboAttrLogSa& adapter, AttributeId id, Ptr<NboAttrLog::In> const& in);
    ~IncomingRecord();
    IncomingRecord(IncomingRecord const&) = delete;
    IncomingRecord& operator=(IncomingRecord const&) = delete;

    // The input to read; null when there is none (nothing to do).
    NboAttrLog::In* input() const noexcept { return input_; }
    // The input as the framework handed it (null for a write-update).
    Ptr<NboAttrLog::In> const& received() const noexcept { return received_; }
    // True for a write-update: apply the value; false: consume it and send
    // the current value instead.
    bool applying() const noexcept { return applying_; }

  private:
    KivNboAttrLogSa& adapter_;
    // The caller's, which it holds for the call; a write-update's input is
    // the reverse log, which the demultiplexer's reading holds, or the
    // caller through the output it gave the adapter.
    Ptr<NboAttrLog::In> const& received_;
    NboAttrLog::In* input_ = nullptr;
    bool applying_ = false;
  };

  explicit KivNboAttrLogSa(Kiv_BitSet bits = 0, U32 n = 0,
                           Ptr<NboAttrLog::Out> const& out = nullptr,
                           PtrInterface* parent = nullptr);
  // The constructor every entity type's adapter level is built with; the
  // entity is the level's frame's to name (Kiv/StateAdapterFrame.h).
  template <class E>
  KivNboAttrLogSa(Kiv_BitSet bits, Ptr<E> const&, U32 n, Ptr<NboAttrLog::Out> const& out,
                  PtrInterface* parent)
      : KivNboAttrLogSa(bits, n, out, parent) {}
  ~KivNboAttrLogSa() override;

  // True while an incoming flow of attribute `id` is handled: send nothing.
  bool handlingFlowInFor(AttributeId id) const;
  // True when the handler of `id` is answering a record read from another
  // input with the current value while an incoming flow of `id` is open:
  // the value is about to change, so nothing is sent. A local change is
  // never held back: it goes as usual.
  bool kivHeldByFlowIn(AttributeId id) const {
    return applying_.replyTo == id && handlingFlowInFor(id);
  }
  // Whether a change of `id` may go now; `bufferShort` when the output
  // lacks room. When it may not, the flow-out pass sends it.
  bool prepareImmediateTransmission(AttributeId, bool bufferShort) {
    // What is not sent now stays marked in the flow-out state, which the
    // demultiplexer's next pass works off.
    return !bufferShort;
  }
  // True when this copy may be written: it is not read-only, or it may be
  // made writable (which it then is), or `force`.
  bool convertedToWritable(bool force);
  void kivWriteAccessIs(bool granted) noexcept { writeAccess_ = granted; }
  // Whether write-updates of `id` reach a read-only copy all the same.
  bool readOnlyRemoteOk(AttributeId id) const noexcept;
  // Raises the internal error when a write-update of `id` may not be
  // applied here: the copy is read-only for it.
  void kivWriteUpdateCheck(AttributeId id) {
    if (kivFlag(kReadOnlyIn)) kivReadOnlyUpdateCheck(id);
  }
  void readOnlyRemoteOkIs(AttributeId id, bool ok);
  // Brings a child adapter this one created in line: announced, connected
  // when this one is, and kept by its demultiplexer.
  void doFixChildFlags(Ptr<StreamAdapter> const& child);
  // Takes the entity id `id`; with `bind`, `demux` hands this adapter the
  // records under that id from now on, and the peer knows the entity.
  void doEntityIdIs(EntityId id, Ptr<NboAttrLog::Demuxer> const& demux, bool bind);
  // The framework's initialisation of a child adapter: it is mounted.
  void kivOnInit() { kivMount(); }

  // Told by the observer when the entity's references are gone: the
  // adapter lets go of it and leaves its demultiplexer.
  void onZeroReferences() override;
  // Told by the observer when one of the adapter's handlers threw: it is
  // counted, and the error of a change that cannot go (a read-only copy's,
  // or a record its output can never carry) goes on to whoever made it.
  void onNotificationException(AttributeId id) override;
  // What the adapter's observer (a ReactorAdapter) hands it.
  void kivForwardedException(AttributeId id) { KivNboAttrLogSa::onNotificationException(id); }
  void kivForwardedZeroReferences() { KivNboAttrLogSa::onZeroReferences(); }
  // The entity went while the observer was off: the adapter must let go of
  // it all the same.
  void kivForwardedNotifierGone() {
    if (PtrInterface::NotifieeConst::notifier()) KivNboAttrLogSa::onZeroReferences();
  }
  // A keyless collection notice: the keyed ones carry what is streamed.
  void collectionChanged(AttributeId) noexcept {}
  U32 kivNotificationExceptions() const noexcept { return seldom_.get().notificationExceptions; }
  AttributeId kivLastNotificationException() const noexcept {
    return seldom_.get().lastNotificationException;
  }

  // Applies or consumes one incoming record through decodeRecord. Final:
  // the demultiplexer hands a run of records of one entity to it without a
  // call through the framework's slot for each (kivRecordsIn).
  void handleAttrDeserialization(AttributeId id, DeserializationOptions opts, U32 n,
                                 Ptr<NboAttrLog::In> const& in) final;

protected:
  // The record the demultiplexer hands here and those after it of the same
  // entity, as long as the demultiplexer would hand them here too: plain
  // records (no marker, no sync mode, nothing of the framework's own) that
  // have arrived whole, while this adapter is the one it keeps under the id
  // and serves the same output.
  U32 kivRecordsIn(NboAttrLog::Demuxer& demux, Ptr<NboAttrLog::In> const& in, bool own,
                   bool& started) override;

  // Decodes one record of attribute `id` from `record`; each adapter class
  // takes its own attributes and passes the others to its base class. Here:
  // doBaseKivNboAttrLogSaMsg.
  virtual void decodeRecord(AttributeId id, DeserializationOptions opts, U32 n,
                            IncomingRecord const& record);

  // The record protocol of one attribute going out, shared by every change
  // handler. `mark(bool)` sets or clears the attribute's dirty mark in the
  // adapter's own flow-out state; `write(out)` writes the value, read from
  // the entity now. A fixed size of 0 makes a variable-size record. First
  // the handler asks kivScalarHeld, before it looks at the entity: true
  // when nothing goes (silenced, or the change is the peer's own).
  template <DirtyMarker Mark> bool kivScalarHeld(AttributeId id, Mark& mark) {
    return kivFlag(kSilenced) || kivPeersChange(id, mark);
  }
  template <DirtyMarker Mark, RecordPayload Write>
  void kivScalarOut(AttributeId id, U32 fixedSize, KivAttr const* attr, Mark&& mark, Write&& write);
  // An entity reference: `reference()` reads it from the entity; the record
  // carries the referenced entity's id on this output, or 0. An id that is
  // not available yet leaves the attribute dirty and pauses the pass.
  template <DirtyMarker Mark, class Reference>
  void kivReferenceOut(AttributeId id, KivAttr const* attr, Mark&& mark, Reference&& reference);
  // A text, in pieces: `text()` reads it from the entity. True when nothing
  // of it is left to send.
  template <DirtyMarker Mark, class Text>
  WriteResult kivTextOut(AttributeId id, KivAttr const* attr, Mark&& mark, Text&& text);

  // The pieces of one incoming text record of `id`: true, with the whole
  // text in `text`, once it is complete; until then the demultiplexer's
  // flow-in keeps what came.
  bool kivTextIn(IncomingRecord const& record, AttributeId id, U32 n, String8& text);
  // An enumeration read as a U32 and checked by `instance`: a number it
  // rejects is counted by the demultiplexer and used as received.
  template <class E> E kivEnumIn(IncomingRecord const& record, E (*instance)(U32));
  // Puts the message-channel entry, when there is one, in `mode`.
  void kivMsgChannelModeIs(U32 mode) noexcept;

  // A container record (144, -144) of `n` bytes: a U16 length L and a U16
  // entity-id offset E, counted from the record's start, then L - 4 bytes
  // of 32-bit attribute ids. Returns the id of the first member record it
  // names (one of `memberIds`, either sign), having read past the list (and
  // past the U32 that follows a positive one), or `id` itself when it names
  // none. Lengths that break the layout are the attribute-log record error,
  // raised before anything is read past them.
  struct Container {
    AttributeId id;
    U32 start;      // the bytes readable where the record began
    U32 entityIdAt; // E, 0 when none
  };
  Container containerIn(IncomingRecord const& record, AttributeId id, U32 n,
                        std::span<AttributeId const> memberIds);

  // The start of every flow-out pass: the write-failed bit of the last pass
  // is cleared and the pending aborts are sent.
  void kivFlowOutPassStart();
  // The walk of a flow-out pass over one class's own attributes, from
  // `from` to `last` in id order. `step(id, done)` runs attribute id's step
  // and returns true when it was a collection or text step, setting `done`
  // false when that did not finish; a step that wrote the attributes after
  // `id` too in one run moves `id` on to the last of them, whose step it was. Returns where the
  // next pass resumes: the attribute whose write failed, the one the output had no room for, the
  // unfinished step, or 0 once past `last` (also after a finished step when
  // nothing is dirty).
  template <class Step> AttributeId kivFlowOutWalk(AttributeId from, AttributeId last, Step&& step);
  // One adapter class's flow-out pass over its own attributes `first` to
  // `last`, its own flow-out state being `fo` (null: none of its class). It
  // marks the adapter flushing, starts the pass, runs the base class's pass
  // (`basePass(from)`) while `from` is below `first`, then the walk.
  template <class BasePass, class Step>
  AttributeId kivFlowOutPass(NboAttrLog::FlowOut const* fo, AttributeId from, AttributeId first,
                             AttributeId last, BasePass&& basePass, Step&& step) {
    HandlingScheduledFlowOutAnchor const anchor(this, fo);
    kivFlowOutPassStart();
    if (from < first) {
      if (AttributeId const r = basePass(from)) return r;
      if (!continueFlowOut()) return first;
      from = first;
    }
    if (!fo || from > last) return 0;
    return kivFlowOutWalk(from, last, step);
  }
  // Runs a dirty attribute's handler from the flow-out pass. Its mark is
  // cleared first, since under flow control the handler writes without
  // touching it; a handler that defers sets it again, and an error
  // restores it.
  template <class Mark, class Handler> void kivFlowOutDirtyRun(Mark&& mark, Handler&& handler) {
    mark(false);
    try {
      handler();
    } catch (...) {
      mark(true);
      throw;
    }
  }

  // A flow-out state for a change deferred now, its current attribute `id`.
  void kivDefer(AttributeId id);
  // True inside a flow-out pass while a dirty scalar's or text's record goes
  // at once, as its handler would send it: nothing holds the adapter back
  // (silenced, applying, not streaming or connected, a read-only copy, a
  // record from another input being answered) and the output has room, as a
  // pass under flow control always does. The pass then writes the record
  // straight from the entity, without the handler's checks.
  bool kivPassWritesNow() const noexcept {
    constexpr Kiv_BitSet held = kSilenced | kApplying | kNotStreaming | kReadOnlyOut;
    constexpr Kiv_BitSet needed = kConnected | kFlushing;
    NboAttrLog::Out const* const out = nboAttrLogOut().ptr();
    return (flags() & (held | needed)) == needed && !applying_.replyTo && out &&
           (kivFlag(kFlowControlled) || out->hasSufficientBuffer());
  }
  // The bytes a run of a pass's records may take in one step (kivRunOut):
  // what leaves the output room for the largest record after each of them,
  // so that the pass would have gone on after every one, and on an output
  // with a transport a batch that keeps them all waiting. 0 where records
  // go one by one: on a copy, which tells its progress before its changes,
  // or an output that has ended or lost its peer.
  U32 kivRunRoom() const noexcept {
    NboAttrLog::Out const* const out = nboAttrLogOut().ptr();
    if (!out || out->ended() || out->peerClosed() || !kivOwner()) return 0;
    U32 floor = out->maxMessageSize();
    if (out->transport()) {
      if (!out->batched()) return 0;
      floor = std::max(floor, out->batchRoom());
    }
    U32 const free = out->freeSpace();
    return free > floor ? free - floor : 0;
  }
  // Writes a run of whole records, `bytes` in all, that `fill(U8*)` stores
  // (NboAttrLog::Out::recordStore) within kivRunRoom(), in one step. False,
  // writing nothing, unless the run fits the output in one piece.
  template <class Fill> bool kivRunOut(U32 bytes, Fill&& fill) {
    if (!nboAttrLogOut()->recordsOut(bytes, fill)) return false;
    kivRecordDone();
    return true;
  }
  // A text's send from a pass that writes at once: `text`, read from the
  // entity, in pieces while the output has room; a rest waits in the
  // flow-out state, which holds none yet.
  WriteResult kivTextPassOut(AttributeId id, String8 const& text);
  // The read-only check before sending: true when this copy may not send
  // `attr`. Outside a pass it raises the read-only error at once; inside one
  // the change is given up (the caller drops its mark) and the pass raises
  // the error once it is over, so that it holds back nothing else.
  bool kivRefused(KivAttr const* attr);
  // The attribute `name` of `type`, for read-only errors.
  static KivAttr const* kivAttrOf(KivType const* type, char const* name) noexcept;

  // How often a record the output refused is tried.
  static constexpr int kRecordAttempts = 2;

  // Runs `f` applied: the one change it makes (a removal) is the peer's and
  // is not streamed back. Leaves what was being applied as it was.
  template <class F> void kivApplied(F const& f) {
    struct Restore {
      KivNboAttrLogSa& a;
      bool applying;
      Applying change;
      ~Restore() {
        a.kivFlagIs(kApplying, applying);
        a.applying_ = change;
      }
    } const restore{*this, kivFlag(kApplying), applying_};
    kivFlagIs(kApplying, true);
    applying_ = Applying{};
    f();
  }
  // Before an incoming insert of a member bound to the peer's entity
  // `peer`: the member under its key (`held()`) goes, applied (`del()`),
  // when it is bound to another of the peer's entities, one the peer made
  // anew before its removal went, so that the new one starts from nothing.
  // An ephemeral adapter of `peer` goes first.
  template <class Held, class Del>
  void kivStaleMemberDel(EntityId peer, Held const& held, Del const& del);

  // True when the change of `id` a handler was told of is the one the
  // peer's write-update is applying (kApplying, which it clears): it is the
  // peer's own and is not sent back, and a local change of it still waiting
  // (`mark`) is superseded. A change that crossed one of this owner's own
  // records is sent back all the same, so that the peer ends with it too.
  // Any other change is local.
  template <DirtyMarker Mark> bool kivPeersChange(AttributeId id, Mark& mark);
  // True on a copy applying a record of its owner that crossed a change of
  // the copy's own still waiting to be sent (`waits()`: marked in the
  // flow-out state). The copy keeps its change, which goes on to the
  // owner, and the owner decides: the record is read and not applied.
  template <class Waits> bool kivKeepsOwnChange(Waits const& waits) const {
    return StreamAdapter::flowOut() && !kivOwner() && waits();
  }
  // True when the change of `id` being told is the peer's and crossed one
  // of this owner's records (ask before kivPeersChange takes it).
  bool kivCrossedChange(AttributeId id) const noexcept {
    return kivFlag(kApplying) && applying_.echo && (!applying_.id || applying_.id == id);
  }
  // The checks and flow control before a record: true when it goes now;
  // otherwise the attribute is marked as the flow state requires. A `keyed`
  // record without flow control goes only when the output has room.
  template <DirtyMarker Mark>
  bool kivSendNow(AttributeId id, KivAttr const* attr, Mark& mark, bool keyed = false);
  // A member that cannot go now inside a whole dump stops the dump on it:
  // between the markers the reader confirms members only by their records.
  void kivDumpStop() noexcept {
    if (NboAttrLog::FlowOut* fo = flowOut().ptr(); fo && kivDumping_)
      fo->kivDataBitsIs(fo->kivDataBits() | NboAttrLog::FlowOut::kWriteFailed);
  }
  // Header, token 1, the value, token 3. A record that announces a member
  // with its entity id carries the insert mark. A value that stores itself
  // whole (NboAttrLog::StoredValue) goes in one step where the output's
  // free room takes the record in one piece.
  template <RecordPayload Write>
  void kivRecordOut(AttributeId id, U32 fixedSize, Write&& write, U32 insertMark = 0);

  // Announces a member of collection `id`: `announce()` finds or makes the
  // member's child adapter and writes its insert record. The child is then
  // brought in line, and streams its own state at once during a pass or a
  // resync of this owner's; not on a copy outside a pass, whose member's
  // changes reach the owner as they are made, nor while the peer resends
  // the member itself: the two sends would each sweep what the other has
  // not read yet. A record the output refused is tried once more; when it
  // still cannot go, or an entity id is not available yet, the member stays
  // marked (`mark`) and the pass pauses there.
  template <class Mark, class Announce>
  void kivChildOut(AttributeId id, Mark& mark, Announce&& announce);

  // The insert of a member that an incoming record is applying: only the
  // notification of that member (collection `id`, key `key`) binds a child
  // adapter, to the entity id read at `idAt`.
  template <class Key> struct ApplyingInsert {
    bool active = false;
    AttributeId id = 0;
    Key key{};
    U32 idAt = 0;
    bool is(AttributeId i, Key const& k) const { return active && id == i && key == k; }
    // Marks the insert of (`i`, `k`) until the returned object goes.
    [[nodiscard]] auto during(AttributeId i, Key const& k, U32 at) {
      *this = {true, i, k, at};
      struct End {
        ApplyingInsert& a;
        ~End() { a.active = false; }
      };
      return End{*this};
    }
  };

  // The member writer of a keyed collection `id` whose members stream
  // themselves: with a null `member`, the removal of `key` (`removal(out)`
  // writes its key); else the member announced through `announce()` (see
  // kivChildOut). Sent at once or left marked (`mark`) as the flow state
  // requires. While this adapter applies an incoming record nothing goes
  // back; the insert being applied (`applyingThis`) binds the member's
  // child adapter instead, through `bind()`.
  template <DirtyMarker Mark, RecordPayload Removal, class Announce, class Bind>
  void kivMemberOut(AttributeId id, bool member, bool applyingThis, KivAttr const* attr, Mark& mark,
                    Removal&& removal, Announce&& announce, Bind&& bind);
  // The blocks that the child adapters one dump makes are made in
  // (ChildBlock): each made as the first of its adapters is, for as many as
  // are still `wanted`, the collection's members not made yet; and the
  // block their flow-out states are made in (ChildStates).
  class ChildBlocks {
  public:
    explicit ChildBlocks(U32 wanted) noexcept : wanted_(wanted) {}
    ~ChildBlocks() {
      if (block_) block_->release();
    }
    ChildBlocks(ChildBlocks const&) = delete;
    ChildBlocks& operator=(ChildBlocks const&) = delete;

    // Room for one more adapter of `size` bytes and its place in its
    // block, or null: too few or too many are wanted for a block.
    void* take(std::size_t size, U8& place) {
      if (void* const at = block_ ? block_->take(place) : nullptr) {
        --wanted_;
        return at;
      }
      if (block_) std::exchange(block_, nullptr)->release();
      block_ = ChildBlock::make(size, wanted_);
      states_.childrenIs(block_);
      if (!block_) return nullptr;
      --wanted_;
      return block_->take(place);
    }
    ChildBlock* block() const noexcept { return block_; }

  private:
    ChildBlock* block_ = nullptr;
    U32 wanted_;
    // The states the adapters made in block_ get while the dump runs.
    ChildStates states_;
  };
  // The child adapter of class `Child` that streams `member` on this
  // adapter's output, found or made, and its insert record (header
  // attribute `id`, insert mark, the record payload `payload(child)`)
  // unless it was announced already and not `always`.
  template <class Child, class E, class Payload>
  Ptr<Child> kivChildIs(AttributeId id, Ptr<E> const& member, Kiv_BitSet bits, U32 n,
                        PtrInterface* parent, bool always, Payload&& payload,
                        ChildBlocks* blocks = nullptr);
  // A new child adapter of class `Child` streaming `member` on this
  // adapter's output, not kept by the demultiplexer yet (kivChildBind or
  // kivOnInit keeps it); in one of `blocks` when given.
  template <class Child, class E>
  Ptr<Child> kivChildNew(Ptr<E> const& member, Kiv_BitSet bits, U32 n, PtrInterface* parent,
                         ChildBlocks* blocks = nullptr) {
    Ptr<Child> child;
    U8 place = 0;
    if (void* const at = blocks ? blocks->take(sizeof(Child), place) : nullptr) {
      Child* const made =
          blocks->block()->template build<Child>(at, bits, member, n, nboAttrLogOut(), parent);
      StreamAdapter* const a = made;
      a->blockPlace_ = place;
      a->blockStride_ = blocks->block()->stride();
      child = Ptr<Child>::adopt(made);
    } else {
      child = make<Child>(bits, member, n, nboAttrLogOut(), parent);
    }
    child->kivOwnerIs(kivOwner());
    child->hasNotificationActiveIs(true);
    return child;
  }
  // Binds `child` to the peer's entity id at `idAt` of the record being
  // applied from the reverse log, and confirms it for a resynchronisation.
  void kivChildBind(Entity::KivNboAttrLogSa& child, U32 idAt);
  // The flags a child adapter takes over from this one's.
  Kiv_BitSet kivChildBits() const noexcept {
    return notificationBitMask() & ~kNotInherited & flags();
  }
  // While a record of a synchronising peer is applied, opens (sync mode
  // resync) or closes (any other) the transaction of each collection of
  // `ids`, as if the peer had sent the markers.
  void syncTransactionsOf(std::span<AttributeId const> ids);
  // The incoming flow's part of a transaction marker of collection `id`:
  // an opening marker starts the flow of the collection when the entity has
  // none, a closing one of the flow's own collection marks it handled.
  // Returns the entity's flow, if any.
  Ptr<NboAttrLog::FlowIn> transactionFlowIn(AttributeId id, AttrTransactionType type);
  // The mark (`open(member)`) or sweep of a member collection's incoming
  // transaction: the sweep removes (`remove(key)`) each member still
  // `stale`, applying, so nothing goes back. A walk repeats while the
  // collection changed under it, but not for ever.
  template <class Map, class Open, class Stale, class Remove>
  void kivMemberTransaction(Map const& map, AttrTransactionType type, Open open, Stale stale,
                            Remove remove);

  // The dump of collection `id` through `c`, shared by every keyed
  // collection: without a flow-out state each member once; else, until the
  // collection has gone whole to this reader, all its members between an
  // opening and a closing transaction marker (a pause keeps the key to
  // resume at), and from then on its dirty keys. True when nothing of it is
  // left to send. `c` gives the live map (`map()`), the synced bit
  // (`synced()`, `syncedIs(bool)`), the dirty key set (`dirty()`), and the
  // writers of a member (`write(member)`, an insert even when announced) and
  // of a dirty key (`writeKey(key)`: the member's record, or its removal).
  template <DumpedCollection C> WriteResult kivDumpOut(AttributeId id, KivAttr const* attr, C&& c);

private:
  template <class L> friend struct ScalarField;
  template <class L> friend struct ReferenceField;
  template <class L> friend struct TextField;
  template <class L> friend struct ValueCollectionField;
  template <class L> friend struct detail::ValueField;
  template <class L> friend struct MemberStream;
  template <class Table> friend struct TableFields;

  void kivUnknownEnumsInc();
  // kivWriteUpdateCheck on a read-only copy.
  void kivReadOnlyUpdateCheck(AttributeId id);
  // The pause of a reference whose record could not go.
  template <class Mark> void kivPause(AttributeId id, Mark& mark);
  // Runs `write` under the record guard, once more after the output refused
  // it (kRecordAttempts); when it still fails, or an entity id is not
  // available yet, pauses there and returns false.
  template <class Mark, class Write> bool kivRecordTried(AttributeId id, Mark& mark, Write&& write);
  void kivPieceOut(AttributeId id, String8::IteratorConst& cursor);

  // What a write-update is applying: its attribute (0: whichever comes
  // first) and whether it crossed one of this owner's records; or the
  // attribute of a record from another input that the handler answers.
  struct Applying {
    AttributeId id = 0;
    AttributeId replyTo = 0;
    bool echo = false;
  };

  // Ordered so that nothing is padding: in what the stream adapter leaves
  // of its last word, the words, then the bytes in what they leave.
  [[no_unique_address]] Applying applying_;
  bool kivDumping_ = false;    // writing a member of a whole dump
  bool kivReannounce_ = false; // announcing again a member the peer made
  bool writeAccess_ = false;
};

template <class Adapter, class Self>
ValidPtr<Entity::KivNboAttrLogSa>
Entity::adapterFor(Self* self, PtrInterface::NotifieeConst::Kiv_BitSet bits, U32 n,
                   Ptr<NboAttrLog::Out> const& out, PtrInterface* parent) {
  if (!out) throwRangeException("null ValidPtr", "kivNboAttrLogSaIs: no attribute-log output");
  Ptr<KivNboAttrLogSa> const existing = kivNboAttrLogSa(out);
  if (kivDynamicCast<Adapter>(existing.ptr())) {
    if ((PtrInterface::NotifieeConst::notificationBitMask() & existing->flags()) != bits)
      existing->notificationFlagsIs(bits);
    return existing;
  }
  if (existing) kivNboAttrLogSaDel(out);
  Ptr<Adapter> const sa = make<Adapter>(bits, Ptr<Self>(self), n, out, parent);
  sa->hasNotificationActiveIs(true);
  sa->kivOnInit();
  return Ptr<KivNboAttrLogSa>(sa);
}

} // namespace Kiv
