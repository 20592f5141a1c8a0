// Adapters that stream an entity's state through the attribute log.
#pragma once

#include <Kiv/ConnectDesc.h>
#include <Kiv/Demuxer.h>
#include <Kiv/Entity.h>
#include <Kiv/EntityKey.h>
#include <Kiv/FlowOut.h>
#include <Kiv/MsgChannel.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/SeldomFields.h>

#include <cstddef>
#include <initializer_list>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Kiv {

class KivAttr;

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
  static constexpr Kiv_BitSet kWeakReference = 0x40;
  static constexpr Kiv_BitSet kNotStreaming = 0x120; // either bit: nothing is written
  // On a copy's child: not confirmed by its owner's resync yet. A bit of
  // its own, not 0x20: a member waiting to be confirmed still sends its
  // copy's changes, which the owner must get.
  static constexpr Kiv_BitSet kStale = 0x200;
  static constexpr Kiv_BitSet kSilenced = 0x2000; // writers and dumps do nothing
  static constexpr Kiv_BitSet kFlowControlled = 0x100000;
  static constexpr Kiv_BitSet kFlushing = 0x400000; // inside a flow-out pass
  static constexpr Kiv_BitSet kAnnounced = 0x2000000;
  static constexpr Kiv_BitSet kDeferAlways = 0x8000000;
  // The flags a child adapter does not take over from its owner's.
  static constexpr Kiv_BitSet kNotInherited = 0x3c30 | kStale;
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
  // Frees the adapter: its memory goes back to the block of child adapters
  // it was made in (ChildBlock), or to the heap.
  void operator delete(StreamAdapter* adapter, std::destroying_delete_t) noexcept;

  // Room for the child adapters an owner makes one after another (a
  // controller's rails in its dump): one allocation for them all, freed
  // once the last of them and its maker are gone, in whatever order they go.
  // An adapter made in it knows its place and the size of a place, which
  // lead back to the block.
  class ChildBlock {
  public:
    // The most adapters a block is made for.
    static constexpr U32 kMaxPlaces = 16;
    // The alignment every place has, which an adapter made in one needs.
    static constexpr std::size_t kPlaceAlign = 8;
    // A block for `wanted` adapters of `size` bytes, held by its maker;
    // null for fewer than two or more than kMaxPlaces.
    static ChildBlock* make(std::size_t size, U32 wanted);
    // The next free place, numbered from 1 in `place`, or null once all
    // are taken; each taken one holds the block.
    void* take(U8& place) noexcept;
    // A place taken and given back unused (its adapter's constructor threw).
    void untake() noexcept {
      --next_;
      release();
    }
    // Lets go of a hold: the maker's, or a place's whose adapter went.
    void release() noexcept;
    // The size of a place, in units of kUnit.
    U8 stride() const noexcept { return static_cast<U8>(stride_ / kUnit); }
    std::size_t placeSize() const noexcept { return stride_; }
    U32 places() const noexcept { return places_; }
    // True when `at` lies in one of the block's places.
    bool holds(void const* at) const noexcept {
      auto const* const p = static_cast<char const*>(at);
      auto const* const first = reinterpret_cast<char const*>(this) + kHeader;
      return p >= first && p < first + std::size_t{places_} * stride_;
    }
    // The block whose place `place` begins at `at`.
    static ChildBlock* of(void* at, U8 place, U8 stride) noexcept {
      return reinterpret_cast<ChildBlock*>(static_cast<char*>(at) - kHeader -
                                           std::size_t{place - 1u} * stride * kUnit);
    }
    // Builds a `T` in `at`, a place this block gave out; a constructor
    // that throws gives the place back.
    template <class T, class... Args> T* build(void* at, Args&&... args) {
      static_assert(alignof(T) <= kPlaceAlign, "a place of a block holds it");
      try {
        return ::new (at) T(std::forward<Args>(args)...);
      } catch (...) {
        untake();
        throw;
      }
    }
    // Destroys `object` and frees its memory: back to the block it has
    // place `place` in (stride `stride`), or to the heap for place 0.
    template <class T> static void destroy(T* object, U8 place, U8 stride) noexcept {
      void* const whole = dynamic_cast<void*>(object);
      object->~T();
      if (place)
        of(whole, place, stride)->release();
      else
        ::operator delete(whole);
    }

  private:
    static constexpr std::size_t kHeader = kPlaceAlign;
    static constexpr std::size_t kUnit = kPlaceAlign;
    ChildBlock(U32 stride, U32 places) noexcept
        : stride_(static_cast<U16>(stride)), places_(static_cast<U8>(places)) {}
    // The places are few and small (kMaxPlaces, a stride of 255 units at
    // most): the header takes one unit.
    U16 stride_;
    U8 holds_ = 1;
    U8 places_;
    U8 next_ = 0;
  };

  // Room for the flow-out states that the child adapters of one ChildBlock
  // get while the dump that made them runs (each child's first, as it is
  // announced): one more block, made with the first of them for as many as
  // the adapters' block has places, freed once the last of them and the
  // dump are gone. While it stands it is the innermost of its thread, the
  // one a new state of such a child is made in.
  class ChildStates {
  public:
    ChildStates() noexcept;
    ~ChildStates();
    ChildStates(ChildStates const&) = delete;
    ChildStates& operator=(ChildStates const&) = delete;

    // The block of child adapters whose states come here from now on.
    void childrenIs(ChildBlock* children) noexcept;
    // A place for a new state of `size` bytes of `adapter`, numbered from 1
    // in `place`, with the size of a place in `stride`: in the innermost's
    // block when `adapter` is one of its children and a place is free;
    // else null.
    static void* take(StreamAdapter const& adapter, std::size_t size, U8& place, U8& stride);

  private:
    ChildStates* outer_;
    ChildBlock* children_ = nullptr;
    ChildBlock* states_ = nullptr;
  };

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
  U32 kivInstanceArg() const noexcept {
    return instanceArg_ < kInstanceArgApart ? instanceArg_ : seldom_.get().instanceArg;
  }
  SyncMode syncMode() const noexcept { return static_cast<SyncMode>(syncMode_); }
  // The adapter's place in its message channel, or null.
  MsgChannel::Constrainer::KivEntry* kivMsgChannelEntry() const noexcept {
    return seldom_.get().msgChannelEntry.ptr();
  }

  // The flow-out state, or null.
  Ptr<NboAttrLog::FlowOut> const& flowOut() const noexcept { return flowOut_; }
  // False when the output can take no more now: a pass pauses.
  bool continueFlowOut() const noexcept {
    return out_ && out_->hasSufficientBuffer() && !out_->peerClosed();
  }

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
  // Sets the sync mode; the collections' levels then run their
  // transactions.
  virtual void syncModeIs(SyncMode mode) { syncMode_ = static_cast<U8>(mode); }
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
  // streaming, not connected) waits for that to change, not for a pass;
  // one whose output can send nothing more has nothing pending.
  bool kivFlowOutPending() const noexcept;
  // One flow-out pass: handleAttrFlowOut from where the last one stopped.
  // The state goes once nothing is left to send: a fresh one, made when a
  // change waits again, counts every collection as sent whole, as the
  // finished one did. A record given up in it (RecordTooLargeException) is
  // raised at its end.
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
  // Which class level of the adapter made its observer (Kiv/StateAdapterFrame.h).
  U8 kivObserverDepth() const noexcept { return observerDepth_; }
  void kivObserverDepthIs(U8 depth) noexcept { observerDepth_ = depth; }

  // Puts the adapter into the demultiplexer of its output's reverse log.
  // It gets a flow-out state only when something waits to be sent.
  void kivMount();
  // Takes it out of its demultiplexer.
  void kivUnmount() noexcept;
  // Writes the constructor arguments after the name in the root record.
  virtual void rootArgsOut(Ptr<NboAttrLog::Out> const&) {}
  // Hands the record whose header `in` has just read to
  // handleAttrDeserialization, with `in` unless it is the record's own
  // reverse log (`own`), as the demultiplexer `demux` would; returns the
  // number of records handled. An adapter may go on with the records after
  // it that the demultiplexer would hand it too: each is released before
  // the next is read, and a record read that is not one of them is left
  // started for the demultiplexer (`started`).
  virtual U32 kivRecordsIn(NboAttrLog::Demuxer& demux, Ptr<NboAttrLog::In> const& in, bool own,
                           bool& started);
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
  // True on a copy's member adapter that the copy made, when its owner had
  // not read the member's insert as it wrote the record being read: the
  // two crossed, and the owner sends the insert back. An owner says how far
  // it had read before each record that opens a collection's transaction.
  bool kivInsertUnread() const noexcept;
  // On a copy: where the insert of the member that this adapter streams,
  // which the copy made, ended in the output's stream.
  void kivInsertEndIs(U64 end);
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
  // Takes `fo` as the flow-out state (null: none), joining or leaving the
  // walk of the demultiplexer's passes with it.
  void kivFlowOutSet(Ptr<NboAttrLog::FlowOut> fo);
  // The sync-mode record still owed, counted on the output while a resync.
  void kivSyncModeOwedIs(SyncMode mode) noexcept;

  // What every adapter class does alike, each with its own types.
  // The notifier as the entity type the adapter streams, or null.
  template <class E> Ptr<E> kivNotifierAs() const noexcept {
    return const_cast<E*>(kivDynamicCast<E const>(PtrInterface::NotifieeConst::notifier()));
  }
  // The flow-out state when it is of class `F`, a class of one of this
  // adapter's levels: a state of a level below (one made while the adapter
  // was built) is not read as this one's. No cast to test it: the state's
  // count of levels says it (FlowOut::kivLevels).
  template <class F> Ptr<F> kivFlowOutAs() const noexcept {
    NboAttrLog::FlowOut* const fo = flowOut_.ptr();
    return fo && fo->kivLevels() >= F::kLevels ? static_cast<F*>(fo) : nullptr;
  }
  // A new flow-out state of class `F` for this adapter; a child adapter
  // made in a dump's block gets it in the dump's block of states
  // (ChildStates).
  template <class F>
  Ptr<NboAttrLog::FlowOut> kivFlowOutNew(Ptr<NboAttrLog::Out> const& out,
                                         ConnectDesc const& connection, bool b,
                                         AttributeId startAttributeId) {
    U8 place = 0, stride = 0;
    void* const at = blockPlace_ ? ChildStates::take(*this, sizeof(F), place, stride) : nullptr;
    if (!at) return make<F>(out, Ptr<StreamAdapter>(this), connection, b, startAttributeId);
    NboAttrLog::FlowOut* const fo =
        ChildBlock::of(at, place, stride)
            ->build<F>(at, out, Ptr<StreamAdapter>(this), connection, b, startAttributeId);
    fo->blockPlace_ = place;
    fo->blockStride_ = stride;
    return Ptr<NboAttrLog::FlowOut>::adopt(fo);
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
  template <class, class, class> friend class HashMap;

  // The adapter is itself the node of its endpoint's demultiplexer table,
  // under its entity id, which changes only once it left that table.
  NboAttrLog::EntityKey fwkKey() const noexcept { return {entityId_}; }

  // The bytes first fill what the observer base leaves at its end; then the
  // pointers, then the words, so that nothing is padding and a derived
  // class's fields begin in the last word.
  enum class Owner : U8 { unknown, yes, no };
  mutable Owner owner_ = Owner::unknown;
  // The id is one this process gave out (hasUnifiedEntityId); in its
  // endpoint's table as a node; the sync mode, and the sync-mode record a
  // full resynchronisation still owes the peer; the instance argument, the
  // small ones (child adapters take 1) here and the others in the seldom
  // block.
  static constexpr U8 kInstanceArgApart = 3;
  bool unified_ : 1 = false;
  bool linked_ : 1 = false;
  U8 syncMode_ : 2 = syncModeNone;
  U8 syncModeOwed_ : 2 = syncModeNone;
  U8 instanceArg_ : 2 = 0;
  // Observers held from outside after the adapter's last reference went.
  U8 observersHeld_ = 0;
  // The depth of the frame whose observer the adapter holds (0: none).
  U8 observerDepth_ = 0;
  // How often the demultiplexer of its endpoint keeps it (its place in the
  // walk of that demultiplexer's passes is flowOutAt_).
  U8 kept_ = 0;
  // Between the peer's resync record for its entity and the update there.
  bool syncing_ = false;
  // Its place in the block of child adapters it was made in (ChildBlock),
  // 0 for an allocation of its own, and the size of a place there.
  U8 blockPlace_ = 0;
  U8 blockStride_ = 0;
  Ptr<NboAttrLog::Out> out_;
  Ptr<NboAttrLog::FlowOut> flowOut_;
  // What few adapters ever hold, kept apart until one does.
  struct Seldom {
    // The adapter's place in its message channel (see kivMsgChannelEntry).
    Ptr<MsgChannel::Constrainer::KivEntry> msgChannelEntry;
    // A change given up inside a pass, raised once the pass is over: the
    // error's text and kind (0: none).
    String8 givenUp;
    ExceptionId givenUpKind = 0;
    // The errors the observer handed on: how many, and the last one's id.
    U32 notificationExceptions = 0;
    AttributeId lastNotificationException = 0;
    // The attributes whose write-updates reach a read-only copy all the same.
    std::vector<AttributeId> readOnlyRemoteOk;
    // Where the insert of a member a copy made ended (0: none).
    U64 insertEnd = 0;
    // The instance argument when it is kInstanceArgApart or more.
    U32 instanceArg = 0;
  };
  SeldomFields<Seldom> seldom_;
  EntityId entityId_ = 0;
  // Where this adapter's last record ended in its output's stream.
  U64 lastRecordEnd_ = 0;
  // Its place + 1 in the walk of its demultiplexer's passes (0: not in it).
  U32 flowOutAt_ = 0;
};

inline bool NboAttrLog::Demuxer::kivRunGoesOn(StreamAdapter const* adapter, EntityId id,
                                              AttributeId aid, In const* in) const noexcept {
  return lastKept_ == adapter && adapter->entityId_ == id && in_.ptr() == in &&
         id != kProgressEntityId && aid != StreamAdapter::kTransactionAttrId &&
         aid != StreamAdapter::kSyncModeAttrId;
}

} // namespace Kiv

// Every user of the stream adapter wants the adapter of an entity too.
#include <Kiv/EntityStreamAdapter.h>
