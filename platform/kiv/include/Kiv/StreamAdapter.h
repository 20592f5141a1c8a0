// Adapters that stream an entity's state through the attribute log.
#pragma once

#include <Kiv/ConnectDesc.h>
#include <Kiv/Demuxer.h>
#include <Kiv/Entity.h>
#include <Kiv/FlowOut.h>
#include <Kiv/MsgChannel.h>
#include <Kiv/NboAttrLog.h>

#include <initializer_list>
#include <optional>
#include <type_traits>
#include <vector>

namespace Kiv {

class KivAttr;
// The field policies (Kiv/Fields.h), which run the record protocol below.
template <class L> struct ScalarField;
template <class L> struct ReferenceField;
template <class L> struct TextField;
template <class L> struct ValueCollectionField;
template <class L> struct MemberStream;
namespace detail {
template <class L> struct ValueField;
}

// Sets or clears one attribute's dirty bit in an adapter's own flow state,
// when it has one.
template <class Adapter> struct DirtyMark {
  Adapter* adapter;
  AttributeId id;
  void operator()(bool dirty) const {
    if (auto const fo = adapter->flowOut()) fo->kivIsDirtyIs(id, dirty);
  }
};

// Base of every object that streams an entity on one attribute-log output
// and applies what comes back. It is an observer object without a list:
// its flag word holds the streaming settings, its notifier is the entity
// (held by a count unless the adapter is weak), and its notification can
// be switched; the observer it owns is what sits in the entity's list.
//
// An adapter on an output has an entity id. Once mounted (by the entity's
// hook, kivOnInit, doThis or its owner's doFixChildFlags) it is kept by the
// demultiplexer of the output's reverse log under that id, which hands it
// the records that name the id and runs its flow-out passes.
class StreamAdapter : public PtrInterface::NotifieeConst {
public:
  // Flag-word bits.
  static constexpr Kiv_BitSet kReadOnlyOut = 0x4; // sending needs convertedToWritable
  static constexpr Kiv_BitSet kReadOnlyIn = 0x8;  // applying needs readOnlyRemoteOk or that
  static constexpr Kiv_BitSet kApplying = 0x10;   // applying an incoming change: send nothing
  static constexpr Kiv_BitSet kStale = 0x20;      // on a child: not confirmed by a resync yet
  static constexpr Kiv_BitSet kWeakReference = 0x40;
  static constexpr Kiv_BitSet kNotStreaming = 0x120; // either bit: nothing is written
  static constexpr Kiv_BitSet kSilenced = 0x2000;    // writers and dumps do nothing
  static constexpr Kiv_BitSet kFlowControlled = 0x100000;
  static constexpr Kiv_BitSet kFlushing = 0x400000; // inside a flow-out pass
  static constexpr Kiv_BitSet kAnnounced = 0x2000000;
  static constexpr Kiv_BitSet kDeferAlways = 0x8000000;
  // The flags a child adapter does not take over from its owner's.
  static constexpr Kiv_BitSet kNotInherited = 0x3c30;
  // The one of them a child adapter made through its type's childAttrLogIs
  // hook does not take over.
  static constexpr Kiv_BitSet kHookNotInherited = 0x400;

  // Records of the framework itself.
  static constexpr AttributeId kSyncModeAttrId = 135;
  static constexpr AttributeId kRootAttrId = 136; // under entity id 1
  static constexpr AttributeId kTransactionAttrId = 138;
  static constexpr AttributeId kContainerAttrId = 144;
  static constexpr EntityId kRootEntityId = 1;
  // Free space a flow-controlled writer wants before it sends a text piece.
  static constexpr U32 kTextPieceFreeSpace = 49152;

  enum SyncMode : U32 { syncModeNone = 0, syncModeUpdate = 1, syncModeResync = 2 };
  // The sync mode of a number; any other number is a range error.
  static SyncMode SyncModeInstance(U32 value);
  enum AttrTransactionType : U32 {
    transactionOpen = 0,
    transactionAbort = 1,
    transactionClose = 2
  };
  using DeserializationOptions = U32;

  // Sets kFlushing while a flow-out pass with a flow-out state runs (clears
  // it without one), and restores it when the pass ends.
  class HandlingScheduledFlowOutAnchor {
  public:
    HandlingScheduledFlowOutAnchor(StreamAdapter* adapter, NboAttrLog::FlowOut const* flowOut);
    ~HandlingScheduledFlowOutAnchor();
    HandlingScheduledFlowOutAnchor(HandlingScheduledFlowOutAnchor const&) = delete;
    HandlingScheduledFlowOutAnchor& operator=(HandlingScheduledFlowOutAnchor const&) = delete;

  private:
    StreamAdapter* adapter_;
    bool flushing_;
  };

  ~StreamAdapter() override;

  bool isStreamAdapter() const noexcept { return true; }
  bool kivFlag(Kiv_BitSet bits) const noexcept { return (flags() & bits) != 0; }
  void kivFlagIs(Kiv_BitSet bits, bool on) noexcept {
    flagsIs(on ? flags() | bits : flags() & ~bits);
  }

  // The output this adapter writes, or null.
  Ptr<NboAttrLog::Out> const& nboAttrLogOut() const noexcept { return out_; }
  // The demultiplexer of the output's reverse log, or null.
  virtual Ptr<NboAttrLog::Demuxer> streamDemuxer() const;
  EntityId entityId() const noexcept { return entityId_; }
  // True while the id is one this process gave out, the same on every log.
  bool hasUnifiedEntityId() const noexcept { return unified_; }
  // The value the framework was given at construction; handed on unread.
  U32 kivInstanceArg() const noexcept { return n_; }
  SyncMode syncMode() const noexcept { return syncMode_; }
  virtual void syncModeIs(SyncMode mode) { syncMode_ = mode; }
  // The adapter's place in its message channel, or null.
  MsgChannel::Constrainer::KivEntry* kivMsgChannelEntry() const noexcept {
    return msgChannelEntry_.ptr();
  }

  // The flow-out state, or null.
  Ptr<NboAttrLog::FlowOut> const& flowOut() const noexcept { return flowOut_; }
  // False when the output can take no more now: a pass pauses.
  bool continueFlowOut() const noexcept;

  // Raises the read-only error naming `attr` (its name, when given).
  [[noreturn]] void doThrowReadOnly(Ptr<KivAttr const> const& attr) const;
  // Writes a transaction marker for collection `id`: open, abort or close.
  void sendTransactionMarker(AttributeId id, AttrTransactionType type, U32 n);
  // Starts streaming the entity on the output: the peer knows it now. The
  // adapter is kept by its demultiplexer, gets a flow-out state that sends
  // everything, and makes its initial send.
  void doThis();
  // What the framework does with a record no adapter class decodes. The
  // sync-mode record: when this adapter's id is one this process gave out,
  // every adapter of the same entity under that id, in every
  // demultiplexer, takes the mode (silenced meanwhile); then the
  // message-channel entry goes to mode 3. Others are passed over.
  void doBaseKivNboAttrLogSaMsg(AttributeId id, DeserializationOptions opts, U32 n,
                                Ptr<NboAttrLog::In> const& in);

  // The operations every adapter class refines, with the framework's
  // behaviour. The flow-out pass of the entity-level attributes: none are
  // streamed, so it returns 0.
  virtual AttributeId handleAttrFlowOut(AttributeId startAttributeId);
  // Frees a paused pass's bookmark and text rest.
  virtual void freeResyncState(Ptr<NboAttrLog::FlowOut> const& flowOut);
  // The initial send on a log; nothing at the entity level.
  virtual void kivInstantiateSerialize() {}
  virtual Entity const* kivNotifierEntity() const;
  virtual Entity* kivNotifierEntity();
  // The root record from the type chain and the name, then doThis().
  virtual void doSerializeOrphan();
  // Chooses the record's input and applies or consumes it (see
  // Entity::KivNboAttrLogSa); here: the framework's handling.
  virtual void handleAttrDeserialization(AttributeId id, DeserializationOptions opts, U32 n,
                                         Ptr<NboAttrLog::In> const& in);
  // Ends the incoming flow of the collection on an abort or close.
  virtual void handleAttrTransaction(AttributeId id, AttrTransactionType type, U32 n);
  // A new flow-out state of the adapter's own class.
  virtual Ptr<NboAttrLog::FlowOut> flowOutIs(Ptr<NboAttrLog::Out> const& out,
                                             ConnectDesc const& connection, bool,
                                             AttributeId startAttributeId);
  // Runs the change handler of `id`; none at the entity level.
  virtual void doNotification(AttributeId, void*) {}
  virtual void kivDoZombieReactors(bool zombie);
  // Moves the adapter to `out` (null: off any log), under a new entity id.
  virtual void doRemountSelf(Ptr<NboAttrLog::Out> const& out);

  // The flow-out state for a change that cannot be sent now: the one the
  // adapter has, or a new one from flowOutIs. A full resynchronisation
  // (start id 0) replaces a state that exists; its open dump is aborted.
  // The peer is told with a sync-mode record (resync) before the first pass
  // and another (update) once everything went.
  Ptr<NboAttrLog::FlowOut> kivFlowOutCreate(ConnectDesc const& connection, bool b,
                                            AttributeId startAttributeId);
  // True while a full resynchronisation's sync-mode record is still owed.
  bool kivSyncModeOwed() const noexcept { return syncModeOwed_ != syncModeNone; }
  // True when a flow-out pass would send something: there is something
  // left, and the adapter may write. One that may not (silenced, not
  // streaming, not connected) waits for that to change, not for a pass.
  bool kivFlowOutPending() const noexcept;
  // One flow-out pass: handleAttrFlowOut from where the last one stopped.
  // A flow-controlled adapter's state goes once nothing is left to send. A
  // record given up in it (RecordTooLargeException) is raised at its end.
  void kivFlowOutRun();
  // Gives the flow-out state up, freeing its resume state.
  void kivFlowOutDel();
  // Told by an observer that the adapter holds as a member (Kiv/StateAdapterFrame.h)
  // that its last reference went: once none is held any more, the adapter,
  // which let go of everything already, is freed.
  void kivObserverGone() noexcept;

protected:
  StreamAdapter(Kiv_BitSet bits, U32 n, Ptr<NboAttrLog::Out> const& out, PtrInterface* parent);

  // The adapter's last reference went: it takes its observers off the
  // entity and is freed, unless another still holds one of them; then it
  // lets go of the entity, its flow-out state and its output, and its
  // memory stays until that observer goes.
  void kivLastReferenceReleased() override;
  // Takes the observers the adapter holds as members off the entity and
  // gives up its hold on them; the number that others still hold. None
  // here.
  virtual U32 kivObserversRelease() noexcept { return 0; }

  // Puts the adapter into the demultiplexer of its output's reverse log and
  // gives it a flow-out state when it streams without flow control. Not
  // while it is being built: flowOutIs would not be its own class's yet.
  void kivMount();
  // Takes it out of its demultiplexer.
  void kivUnmount() noexcept;
  // Writes the constructor arguments after the name in the root record.
  virtual void kivRootArgsOut(Ptr<NboAttrLog::Out> const&) {}
  // Starts a record of this adapter, first telling the peer how far this
  // side has read when that moved (NboAttrLog::Out::progressOut).
  void kivHeaderOut(NboAttrLog::MsgHeader const& h);
  // After a record of this adapter went: where it ended in the stream.
  void kivRecordDone() noexcept;
  // True on the owner's side of the entity on this output: it decides when
  // a change crosses a copy's.
  bool kivOwner() const noexcept;
  void kivOwnerIs(bool owner) noexcept { owner_ = owner ? Owner::yes : Owner::no; }
  // True when, on the owner's side, a record of this adapter may have
  // crossed the write-update being read: the peer had not read all of ours
  // when it wrote it.
  bool kivCrossed() const noexcept;
  // Keeps the first error of a change given up inside a pass.
  void kivGivenUpIs(ExceptionId kind, String8 const& why);
  // A record of `id` that its output can never carry. It is given up, so
  // that it holds nothing back, and the error names it: at once, or inside
  // a pass once the pass is over.
  void kivTooLarge(AttributeId id);
  // Raises the error of a change given up inside the pass that just ended.
  void kivGivenUpCheck();
  // The read-only error's text for `attr`.
  String8 kivReadOnlyText(KivAttr const* attr) const;
  void kivFlowOutPass();
  // Writes the sync-mode record; false when the output refused it.
  bool kivSyncModeOut(SyncMode mode);
  // The sync-mode record still owed, counted on the output while a resync.
  void kivSyncModeOwedIs(SyncMode mode) noexcept;

  // What every adapter class does alike, each with its own types.
  // The notifier as the entity type the adapter streams, or null.
  template <class E> Ptr<E> kivNotifierAs() const noexcept {
    return const_cast<E*>(kivDynamicCast<E const>(PtrInterface::NotifieeConst::notifier()));
  }
  // The flow-out state when it is of class `F`: a state of another class is
  // not read as this one's.
  template <class F> Ptr<F> kivFlowOutAs() const noexcept { return dynamicPtrCast<F>(flowOut()); }
  // A new flow-out state of class `F` for this adapter.
  template <class F>
  Ptr<NboAttrLog::FlowOut> kivFlowOutNew(Ptr<NboAttrLog::Out> const& out,
                                         ConnectDesc const& connection, bool b,
                                         AttributeId startAttributeId) {
    return make<F>(out, Ptr<StreamAdapter>(this), connection, b, startAttributeId);
  }
  // Marks or unmarks the adapter and its own observer as zombies, once.
  template <class Observer> void kivZombieIs(Observer* observer, bool zombie) {
    if (zombie == kivMarkedForDeletion()) return;
    if (observer) observer->kivDoZombieReactors(zombie);
    kivMarkedForDeletionIs(zombie);
  }

private:
  friend class NboAttrLog::Demuxer;
  friend class Entity;
  friend class Entity::KivNboAttrLogSa;

  Ptr<NboAttrLog::Out> out_;
  Ptr<MsgChannel::Constrainer::KivEntry> msgChannelEntry_;
  Ptr<NboAttrLog::FlowOut> flowOut_;
  EntityId entityId_ = 0;
  U32 n_;
  SyncMode syncMode_ = syncModeNone;
  // The sync-mode record a full resynchronisation still owes the peer.
  SyncMode syncModeOwed_ = syncModeNone;
  // Where this adapter's last record ended in its output's stream.
  U64 lastRecordEnd_ = 0;
  enum class Owner : U8 { unknown, yes, no };
  mutable Owner owner_ = Owner::unknown;
  // A change given up inside a pass, raised once the pass is over: the
  // error's kind (0: none) and text.
  ExceptionId givenUpKind_ = 0;
  String8 givenUp_;
  bool unified_ = false;
  // Observers held from outside after the adapter's last reference went.
  U8 observersHeld_ = 0;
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
    NboAttrLog::In* input() const noexcept { return input_.ptr(); }
    // The input as the framework handed it (null for a write-update).
    Ptr<NboAttrLog::In> const& received() const noexcept { return received_; }
    // True for a write-update: apply the value; false: consume it and send
    // the current value instead.
    bool applying() const noexcept { return applying_; }

  private:
    KivNboAttrLogSa& adapter_;
    Ptr<NboAttrLog::In> received_;
    Ptr<NboAttrLog::In> input_;
    bool applying_ = false;
    bool marked_ = false;
    bool replying_ = false;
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
  bool prepareImmediateTransmission(AttributeId id, bool bufferShort);
  // True when this copy may be written: it is not read-only, or it may be
  // made writable (which it then is), or `force`.
  bool convertedToWritable(bool force);
  void kivWriteAccessIs(bool granted) noexcept { writeAccess_ = granted; }
  // Whether write-updates of `id` reach a read-only copy all the same.
  bool readOnlyRemoteOk(AttributeId id) const noexcept;
  // Raises the internal error when a write-update of `id` may not be
  // applied here: the copy is read-only for it.
  void kivWriteUpdateCheck(AttributeId id);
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
  // Told by the observer when one of the adapter's handlers threw.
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
  void kivOnCollection(AttributeId) noexcept {}
  U32 kivNotificationExceptions() const noexcept { return notificationExceptions_; }
  AttributeId kivLastNotificationException() const noexcept { return lastNotificationException_; }

  // Applies or consumes one incoming record through kivDeserialize.
  void handleAttrDeserialization(AttributeId id, DeserializationOptions opts, U32 n,
                                 Ptr<NboAttrLog::In> const& in) override;

protected:
  // Decodes one record of attribute `id` from `record`; each adapter class
  // takes its own attributes and passes the others to its base class. Here:
  // doBaseKivNboAttrLogSaMsg.
  virtual void kivDeserialize(AttributeId id, DeserializationOptions opts, U32 n,
                              IncomingRecord const& record);

  // The record protocol of one attribute going out, shared by every change
  // handler. `mark(bool)` sets or clears the attribute's dirty mark in the
  // adapter's own flow-out state; `write(out)` writes the value, read from
  // the entity now. A fixed size of 0 makes a variable-size record.
  template <class Mark, class Write>
  void kivScalarOut(AttributeId id, U32 fixedSize, KivAttr const* attr, Mark&& mark, Write&& write);
  // The common scalar of adapter `self`: one value, `get(entity)`, written
  // as it is; nothing when the adapter has no entity.
  template <class Self, class Get>
  void kivScalarOutOf(Self* self, AttributeId id, U32 fixedSize, KivAttr const* attr, Get get) {
    auto const entity = self->notifier();
    if (!entity) return;
    kivScalarOut(id, fixedSize, attr, DirtyMark<Self>{self, id},
                 [&](auto const& out) { out << get(*entity); });
  }
  // An entity reference: `reference()` reads it from the entity; the record
  // carries the referenced entity's id on this output, or 0. An id that is
  // not available yet leaves the attribute dirty and pauses the pass.
  template <class Mark, class Reference>
  void kivReferenceOut(AttributeId id, KivAttr const* attr, Mark&& mark, Reference&& reference);
  // A text, in pieces: `text()` reads it from the entity. True when nothing
  // of it is left to send.
  template <class Mark, class Text>
  bool kivTextOut(AttributeId id, KivAttr const* attr, Mark&& mark, Text&& text);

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
  Container kivContainerIn(IncomingRecord const& record, AttributeId id, U32 n,
                           std::initializer_list<AttributeId> memberIds);

  // The start of every flow-out pass: the write-failed bit of the last pass
  // is cleared and the pending aborts are sent.
  void kivFlowOutPassStart();
  // The walk of a flow-out pass over one class's own attributes, from
  // `from` to `last` in id order. `step(id, done)` runs attribute id's step
  // and returns true when it was a collection or text step, setting `done`
  // false when that did not finish. Returns where the next pass resumes: the
  // attribute whose write failed, the one the output had no room for, the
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
  // The walk's step of a class whose own attributes are all scalars: a
  // dirty one's handler runs (through `self`'s doNotification).
  template <class Self, class FO> auto kivDirtyScalarStep(Self* self, FO* fo) {
    return [self, fo](AttributeId id, bool&) {
      if (fo->kivIsDirty(id))
        self->kivFlowOutDirtyRun(DirtyMark<Self>{self, id},
                                 [&] { self->doNotification(id, nullptr); });
      return false;
    };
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
  template <class Mark> bool kivPeersChange(AttributeId id, Mark& mark);
  // True when the change of `id` being told is the peer's and crossed one
  // of this owner's records (ask before kivPeersChange takes it).
  bool kivCrossedChange(AttributeId id) const noexcept {
    return kivFlag(kApplying) && applying_.echo && (!applying_.id || applying_.id == id);
  }
  // The checks and flow control before a record: true when it goes now;
  // otherwise the attribute is marked as the flow state requires. A `keyed`
  // record without flow control goes only when the output has room.
  template <class Mark>
  bool kivSendNow(AttributeId id, KivAttr const* attr, Mark& mark, bool keyed = false);
  // A member that cannot go now inside a whole dump stops the dump on it:
  // between the markers the reader confirms members only by their records.
  void kivDumpStop() noexcept {
    if (NboAttrLog::FlowOut* fo = flowOut().ptr(); fo && kivDumping_)
      fo->kivDataBitsIs(fo->kivDataBits() | NboAttrLog::FlowOut::kWriteFailed);
  }
  // Header, token 1, the value, token 3. A record that announces a member
  // with its entity id carries the insert mark.
  template <class Write>
  void kivRecordOut(AttributeId id, U32 fixedSize, Write&& write, U32 insertMark = 0);

  // Announces a member of collection `id`: `announce()` finds or makes the
  // member's child adapter and writes its insert record. The child is then
  // brought in line, and streams its own state at once during a resync or a
  // pass. A record the output refused is tried once more; when it still
  // cannot go, or an entity id is not available yet, the member stays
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
  template <class Mark, class Removal, class Announce, class Bind>
  void kivMemberOut(AttributeId id, bool member, bool applyingThis, KivAttr const* attr, Mark& mark,
                    Removal&& removal, Announce&& announce, Bind&& bind);
  // The child adapter of class `Child` that streams `member` on this
  // adapter's output, found or made, and its insert record (header
  // attribute `id`, insert mark, `payload(out, child)`) unless it was
  // announced already and not `always`.
  template <class Child, class E, class Payload>
  Ptr<Child> kivChildIs(AttributeId id, Ptr<E> const& member, Kiv_BitSet bits, U32 n,
                        PtrInterface* parent, bool always, Payload&& payload);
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
  void kivSyncTransactionsOf(std::initializer_list<AttributeId> ids);
  // The incoming flow's part of a transaction marker of collection `id`:
  // an opening marker starts the flow of the collection when the entity has
  // none, a closing one of the flow's own collection marks it handled.
  // Returns the entity's flow, if any.
  Ptr<NboAttrLog::FlowIn> kivTransactionFlowIn(AttributeId id, AttrTransactionType type);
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
  template <class C> bool kivDumpOut(AttributeId id, KivAttr const* attr, C&& c);

private:
  template <class L> friend struct ScalarField;
  template <class L> friend struct ReferenceField;
  template <class L> friend struct TextField;
  template <class L> friend struct ValueCollectionField;
  template <class L> friend struct detail::ValueField;
  template <class L> friend struct MemberStream;

  void kivUnknownEnumsInc();
  // The pause of a reference whose record could not go.
  template <class Mark> void kivPause(AttributeId id, Mark& mark);
  void kivPieceOut(AttributeId id, String8::IteratorConst& cursor);

  // What a write-update is applying: its attribute (0: whichever comes
  // first) and whether it crossed one of this owner's records; or the
  // attribute of a record from another input that the handler answers.
  struct Applying {
    AttributeId id = 0;
    AttributeId replyTo = 0;
    bool echo = false;
  };

  std::vector<AttributeId> readOnlyRemoteOk_;
  Applying applying_;
  bool kivDumping_ = false;    // writing a member of a whole dump
  bool kivReannounce_ = false; // announcing again a member the peer made
  U32 notificationExceptions_ = 0;
  AttributeId lastNotificationException_ = 0;
  bool writeAccess_ = false;
};

template <class Write>
void Entity::KivNboAttrLogSa::kivRecordOut(AttributeId id, U32 fixedSize, Write&& write,
                                           U32 insertMark) {
  Ptr<NboAttrLog::Out> const& out = nboAttrLogOut();
  NboAttrLog::MsgHeader h;
  h.entityId = entityId();
  h.attributeId = id;
  h.variableSize = fixedSize ? 0 : 1;
  h.fixedSize = fixedSize;
  h.insertMark = insertMark;
  try {
    kivHeaderOut(h);
    NboAttrLog::operator<<(out, Connection::Out::TransactToken::begin);
    write(out);
    NboAttrLog::operator<<(out, Connection::Out::TransactToken::end);
  } catch (RecordTooLargeException const&) {
    return kivTooLarge(id);
  }
  kivRecordDone();
}

template <class Mark> bool Entity::KivNboAttrLogSa::kivPeersChange(AttributeId id, Mark& mark) {
  if (!kivFlag(kApplying) || (applying_.id && applying_.id != id)) return false;
  kivFlagIs(kApplying, false);
  if (applying_.echo) return false;
  mark(false);
  // A text of ours still going out in pieces is older than the peer's now:
  // the rest is dropped, and the peer told to drop what came of it.
  if (NboAttrLog::FlowOut* fo = flowOut().ptr())
    if (fo->kivFlowOutValueDeq(id)) fo->pendingAbortIs(id);
  return true;
}

template <class Mark>
bool Entity::KivNboAttrLogSa::kivSendNow(AttributeId id, KivAttr const* attr, Mark& mark,
                                         bool keyed) {
  if (kivFlag(kNotStreaming) || !kivFlag(kConnected)) return false;
  Ptr<NboAttrLog::Out> const& out = nboAttrLogOut();
  if (!out) return false;
  if (kivRefused(attr)) {
    mark(false);
    return false;
  }
  if (kivHeldByFlowIn(id)) return false;
  bool const sufficient = out->hasSufficientBuffer();
  if (!kivFlag(kFlowControlled)) {
    if (!flowOut()) kivDefer(id); // the framework gives one; a mark is never lost
    bool const now = keyed ? prepareImmediateTransmission(id, false) && sufficient
                           : prepareImmediateTransmission(id, !sufficient);
    mark(!now);
    if (!now) kivDumpStop();
    return now;
  }
  if (kivFlag(kFlushing) || (sufficient && !kivFlag(kDeferAlways))) return true;
  kivDefer(id);
  mark(true);
  kivDumpStop();
  return false;
}

template <class Mark, class Write>
void Entity::KivNboAttrLogSa::kivScalarOut(AttributeId id, U32 fixedSize, KivAttr const* attr,
                                           Mark&& mark, Write&& write) {
  if (kivFlag(kSilenced) || kivPeersChange(id, mark)) return;
  if (kivSendNow(id, attr, mark)) kivRecordOut(id, fixedSize, write);
}

template <class Mark> void Entity::KivNboAttrLogSa::kivPause(AttributeId id, Mark& mark) {
  if (!flowOut()) kivDefer(id);
  mark(true);
  if (NboAttrLog::FlowOut* fo = flowOut().ptr())
    fo->kivDataBitsIs(fo->kivDataBits() | NboAttrLog::FlowOut::kWriteFailed);
}

template <class Mark, class Reference>
void Entity::KivNboAttrLogSa::kivReferenceOut(AttributeId id, KivAttr const* attr, Mark&& mark,
                                              Reference&& reference) {
  if (kivFlag(kSilenced) || kivPeersChange(id, mark)) return;
  if (!kivSendNow(id, attr, mark)) return;
  for (int attempt = 1;; ++attempt) {
    try {
      Expect guard(ExceptionIds::attrLogRecord);
      // Everything that can fail comes before the header: no part of a
      // record is left behind.
      auto const target = reference();
      EntityId const value = target ? target->entityId(nboAttrLogOut(), false, true, true) : 0;
      kivRecordOut(id, 0,
                   [&](Ptr<NboAttrLog::Out> const& out) { NboAttrLog::operator<<(out, value); });
      return;
    } catch (AttrLogRecordException const&) {
      // A record the output refused is written again, but not for ever: the
      // output will not have made room meanwhile.
      if (attempt < kRecordAttempts) continue;
    } catch (EntityIdUnavailableException const&) {}
    kivPause(id, mark);
    return;
  }
}

template <class Mark, class Text>
bool Entity::KivNboAttrLogSa::kivTextOut(AttributeId id, KivAttr const* attr, Mark&& mark,
                                         Text&& text) {
  if (kivFlag(kSilenced)) return false;
  if (kivPeersChange(id, mark)) return true;
  if (kivFlag(kNotStreaming) || !kivFlag(kConnected)) return true;
  Ptr<NboAttrLog::Out> const out = nboAttrLogOut();
  if (!out) return true;
  if (kivRefused(attr)) {
    mark(false);
    if (NboAttrLog::FlowOut* fo = flowOut().ptr()) fo->kivFlowOutValueDeq(id);
    return true;
  }
  if (kivHeldByFlowIn(id)) return true;
  if (!kivFlag(kFlowControlled) && !flowOut()) kivDefer(id);
  NboAttrLog::FlowOut* fo = flowOut().ptr();
  if (fo && !kivFlag(kFlowControlled) && !kivFlag(kFlushing)) {
    // Sent by the pass only; a rest of an older value is stale now.
    if (auto const* rest = fo->valueIter(); rest && rest->attributeId == id)
      fo->valueIterIs(nullptr);
    prepareImmediateTransmission(id, true);
    mark(true);
    return false;
  }
  String8 value;
  I32 position = 0;
  if (fo && kivFlag(kFlushing)) {
    if (auto rest = fo->kivFlowOutValueDeq(id)) {
      value = std::move(rest->text);
      position = rest->position;
      if (position > 0 && static_cast<std::size_t>(position) >= value.size()) return true;
    } else {
      value = text();
    }
    String8::IteratorConst cursor = value.begin();
    cursor += position;
    for (;;) {
      if (!continueFlowOut() || out->freeSpace() < out->maxMessageSize()) break;
      kivPieceOut(id, cursor);
      if (cursor == value.end()) return true;
    }
    fo->kivFlowOutValueEnq(id, value, static_cast<I32>(cursor - value.begin()));
    return false;
  }
  // Flow control: at most one piece now, the rest from the pass.
  if (fo) {
    if (auto const* rest = fo->valueIter(); rest && rest->attributeId == id)
      fo->valueIterIs(nullptr);
  }
  value = text();
  String8::IteratorConst cursor = value.begin();
  if (out->freeSpace() >= kTextPieceFreeSpace) {
    kivPieceOut(id, cursor);
    if (cursor == value.end()) return true;
  }
  kivDefer(id);
  mark(true);
  if ((fo = flowOut().ptr())) {
    fo->outstandingKeysIs(1);
    // When another text's rest is held, this one goes whole from the pass.
    if (cursor != value.begin() &&
        !fo->kivFlowOutValueEnq(id, value, static_cast<I32>(cursor - value.begin())))
      mark(true);
  }
  return false;
}

template <class Mark, class Announce>
void Entity::KivNboAttrLogSa::kivChildOut(AttributeId id, Mark& mark, Announce&& announce) {
  Ptr<StreamAdapter> child;
  for (int attempt = 1;; ++attempt) {
    try {
      Expect guard(ExceptionIds::attrLogRecord);
      child = announce();
      break;
    } catch (AttrLogRecordException const&) {
      // Bounded as for references: a record that did not fit will not fit
      // on the next try either.
      if (attempt < kRecordAttempts) continue;
    } catch (EntityIdUnavailableException const&) {}
    kivPause(id, mark);
    return;
  }
  doFixChildFlags(child);
  if (child && (syncMode() == syncModeResync || kivFlag(kFlushing))) child->doThis();
}

template <class Mark, class Removal, class Announce, class Bind>
void Entity::KivNboAttrLogSa::kivMemberOut(AttributeId id, bool member, bool applyingThis,
                                           KivAttr const* attr, Mark& mark, Removal&& removal,
                                           Announce&& announce, Bind&& bind) {
  if (kivFlag(kSilenced)) return;
  bool const crossed = kivCrossedChange(id);
  bool const peers = kivPeersChange(id, mark);
  if (member && applyingThis) {
    // The insert being applied binds its member, whatever the flags that
    // stop sending. It goes back only when it crossed a record of ours, so
    // that the peer ends with the member this side holds.
    bind();
    if (!crossed) return;
  }
  if (peers || !kivSendNow(id, attr, mark, true)) return;
  if (!member) return kivRecordOut(-id, 0, removal);
  struct Reannounce {
    bool& on;
    ~Reannounce() { on = false; }
  } const scope{kivReannounce_};
  kivReannounce_ = crossed;
  kivChildOut(id, mark, announce);
}

template <class Child, class E, class Payload>
Ptr<Child> Entity::KivNboAttrLogSa::kivChildIs(AttributeId id, Ptr<E> const& member,
                                               Kiv_BitSet bits, U32 n, PtrInterface* parent,
                                               bool always, Payload&& payload) {
  Ptr<NboAttrLog::Out> const out = nboAttrLogOut();
  if (!member || !out) return nullptr;
  Ptr<Child> child = dynamicPtrCast<Child>(member->kivNboAttrLogSa(out));
  if (child) {
    child->notificationFlagsIs(bits);
    if (child->kivFlag(kAnnounced) && !always && !kivReannounce_) return child;
  } else {
    child = make<Child>(bits, member, n, out, parent);
    child->kivOwnerIs(kivOwner());
    child->hasNotificationActiveIs(true);
    child->kivOnInit();
  }
  kivRecordOut(
      id, 0, [&](Ptr<NboAttrLog::Out> const& o) { payload(o, *child); },
      NboAttrLog::MsgHeader::kInsertMark);
  return child;
}

template <class Held, class Del>
void Entity::KivNboAttrLogSa::kivStaleMemberDel(EntityId peer, Held const& held, Del const& del) {
  if (Ptr<NboAttrLog::Demuxer> const d = streamDemuxer())
    d->checkEphemeralEntityDeletion(held(), peer, true);
  if (auto const member = held()) {
    auto const a = member->kivNboAttrLogSa(nboAttrLogOut());
    if (a && a->entityId() != peer) kivApplied(del);
  }
}

template <class Map, class Open, class Stale, class Remove>
void Entity::KivNboAttrLogSa::kivMemberTransaction(Map const& map, AttrTransactionType type,
                                                   Open open, Stale stale, Remove remove) {
  if (type == transactionAbort) return;
  // Each removal can only shrink the map: a walk per member at the start,
  // and one more, is all that can be needed.
  for (U32 walk = 0, walks = map.size() + 1; walk < walks; ++walk) {
    U32 const stamp = map.stamp();
    for (auto it = map.iterator(); it; it.advance()) {
      if (type == transactionOpen) {
        open(*it);
        continue;
      }
      if (stale(*it)) kivApplied([&] { remove(it->fwkKey()); });
    }
    if (map.stamp() == stamp) return;
  }
}

template <class C>
bool Entity::KivNboAttrLogSa::kivDumpOut(AttributeId id, KivAttr const* attr, C&& c) {
  if (kivFlag(kSilenced)) return false;
  if (kivFlag(kNotStreaming | kApplying) || !kivFlag(kConnected) || !nboAttrLogOut()) return true;
  auto& map = c.map();
  Ptr<NboAttrLog::FlowOut> const fo = flowOut();
  if (kivRefused(attr)) {
    // Given up whole: none of its changes may go from here.
    if (fo) {
      for (auto it = c.dirty().iterator(); it; it.advance())
        c.dirty().del(it);
      fo->template kivFlowOutBookmarkDeq<typename std::remove_cvref_t<decltype(map)>::key_type>(id);
      c.syncedIs(true);
    }
    return true;
  }
  if (!fo) {
    for (auto it = map.iterator(); it; it.advance())
      c.write(*it);
    return true;
  }
  using Key = typename std::remove_cvref_t<decltype(map)>::key_type;
  auto const failed = [&] { return (fo->kivDataBits() & NboAttrLog::FlowOut::kWriteFailed) != 0; };
  // A record that cannot go now fails the write: the member stays where
  // the dump resumes, and its key stays dirty.
  auto const dumping = [&](auto&& write) {
    struct Dumping {
      bool& on;
      ~Dumping() { on = false; }
    } const scope{kivDumping_};
    kivDumping_ = true;
    write();
  };
  // A marker goes only when the output takes it whole; a refused one is
  // sent by a later pass, like a member that did not fit.
  auto const marker = [&](AttrTransactionType type) {
    try {
      Expect guard(ExceptionIds::attrLogRecord);
      sendTransactionMarker(id, type, 0);
      return true;
    } catch (AttrLogRecordException const&) {
      return false;
    }
  };
  // The bookmark of a dump whose members all went before its closing
  // marker could.
  struct CloseOwed {};
  if (!(fo->kivDataBits() & NboAttrLog::FlowOut::kNoCollectionDump) && !c.synced()) {
    if (fo->template kivFlowOutBookmarkDeq<CloseOwed>(id)) {
      if (!marker(transactionClose)) {
        fo->kivFlowOutBookmarkEnq(id, CloseOwed{});
        return false;
      }
      c.syncedIs(true);
      return c.dirty().empty();
    }
    auto it = map.iterator();
    if (std::optional<Key> const from = fo->template kivFlowOutBookmarkDeq<Key>(id))
      it = map.iteratorAt(*from);
    else if (!marker(transactionOpen))
      return false;
    for (; it; it.advance()) {
      dumping([&] { c.write(*it); });
      if (!failed()) c.dirty().del(it->fwkKey());
      if (!failed() && continueFlowOut()) continue;
      // Paused: a member that failed is written again, else the next one.
      if (!failed()) it.advance();
      if (it) {
        // Another collection's bookmark gives way: that dump restarts whole.
        if (!fo->kivFlowOutBookmarkEnq(id, Key(it->fwkKey()))) {
          fo->bookmarkIs(nullptr);
          fo->kivFlowOutBookmarkEnq(id, Key(it->fwkKey()));
        }
        return false;
      }
      if (!marker(transactionClose)) {
        if (!fo->kivFlowOutBookmarkEnq(id, CloseOwed{})) {
          fo->bookmarkIs(nullptr);
          fo->kivFlowOutBookmarkEnq(id, CloseOwed{});
        }
        return false;
      }
      c.syncedIs(true);
      return c.dirty().empty();
    }
  }
  // The dirty keys go only from the pass's own step of this collection.
  if (fo->attrId() != id) return true;
  if (!c.synced()) {
    if (!marker(transactionClose)) return false;
    c.syncedIs(true);
  }
  for (auto it = c.dirty().iterator(); it; it.advance()) {
    if (!continueFlowOut()) return false;
    dumping([&] { c.writeKey(it->fwkKey()); });
    if (failed()) return false;
    c.dirty().del(it);
  }
  return true;
}

template <class Step>
AttributeId Entity::KivNboAttrLogSa::kivFlowOutWalk(AttributeId from, AttributeId last,
                                                    Step&& step) {
  Ptr<NboAttrLog::FlowOut> const fo = flowOut();
  if (!fo) return 0;
  for (AttributeId id = from;; ++id) {
    fo->attrIdIs(id);
    bool done = true;
    bool const whole = step(id, done);
    if (fo->kivDataBits() & NboAttrLog::FlowOut::kWriteFailed) return id;
    if (id >= last) return whole && !done ? id : 0;
    if (continueFlowOut()) continue;
    if (!whole) return id + 1;
    if (!done) return id;
    return fo->hasDirtyAttributes() ? id + 1 : 0;
  }
}

template <class E>
E Entity::KivNboAttrLogSa::kivEnumIn(IncomingRecord const& record, E (*instance)(U32)) {
  U32 const value = record.input()->nextU32();
  try {
    Expect guard(ExceptionIds::range);
    return instance(value);
  } catch (RangeException const&) {
    kivUnknownEnumsInc();
    return static_cast<E>(value);
  }
}

template <class Adapter, class Self>
ValidPtr<Entity::KivNboAttrLogSa>
Entity::kivNboAttrLogSaIsFor(Self* self, PtrInterface::NotifieeConst::Kiv_BitSet bits, U32 n,
                             Ptr<NboAttrLog::Out> const& out, PtrInterface* parent) {
  if (!out) throwRangeException("null ValidPtr");
  Ptr<KivNboAttrLogSa> const existing = kivNboAttrLogSa(out);
  if (dynamic_cast<Adapter*>(existing.ptr())) {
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
