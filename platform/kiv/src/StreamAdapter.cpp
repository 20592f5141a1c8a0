#include <Kiv/Demuxer.h>
#include <Kiv/KivAttr.h>
#include <Kiv/KivType.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/internal/RecordProtocol.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <utility>

namespace Kiv {

using NboAttrLog::Demuxer;
using NboAttrLog::FlowIn;
using NboAttrLog::FlowOut;
using NboAttrLog::In;
using NboAttrLog::Out;

namespace {

// Ids this process gives out: odd, and tagged with a number drawn for the
// process, so two processes on one connection do not hand out the same
// ids. A child of fork draws its own: it would otherwise repeat its
// parent's. Id 1 names the root record.
std::atomic<EntityId> gIdTag{0};

// The mask keeps 31 bits and the low bit is then set, so a tag is odd, lies between 1 and
// 0x7fffffff and is never zero.
EntityId idTagNew() noexcept {
  std::random_device r;
  return (EntityId{r()} & 0x7fffffffu) | 1u;
}

// The tag fills the upper half and the doubled counter plus one the lower: the first call ends in
// 3, the second in 5, so neither is the root's 1. The mask keeps a counter carry from running into
// the tag.
EntityId unifiedEntityIdNew() noexcept {
  // Runs once, before the first id is built: it draws the tag and registers the fork handler. A
  // child inherits the counter as it stood, so only the new tag keeps its ids apart from its
  // parent's.
  static bool const forkAware = [] {
    gIdTag = idTagNew();
    pthread_atfork(nullptr, nullptr, [] { gIdTag = idTagNew(); });
    return true;
  }();
  (void)forkAware;
  static std::atomic<EntityId> next{1};
  return (gIdTag.load() << 32) | ((next.fetch_add(1) << 1) & 0xfffffffeu) | 1u;
}

// The demultiplexer of the input kept with `out`, or null.
Demuxer* demuxOf(Out const* out) noexcept {
  if (!out) return nullptr;
  Ptr<In> const& in = out->reverseLog();
  return in ? in->demux() : nullptr;
}

// The channel flag of the input kept with `out`; false without one.
bool channelFlagOf(Out const* out) noexcept {
  Demuxer const* d = demuxOf(out);
  return d && d->channelFlag();
}

// Null when the observer's reactor is of another kind; both list searches below skip such entries.
Entity::KivNboAttrLogSa* adapterOf(PtrInterface::NotifieeConst const* n) noexcept {
  return kivDynamicCast<Entity::KivNboAttrLogSa>(n->kivRawReactor());
}

ConnectDesc const& emptyConnection() {
  static ConnectDesc const c(EntityUriPath(""), EntityUriPath(""));
  return c;
}

} // namespace

// ---- StreamAdapter

StreamAdapter::HandlingScheduledFlowOutAnchor::HandlingScheduledFlowOutAnchor(
    StreamAdapter* adapter, FlowOut const* flowOut)
    : adapter_(adapter), flushing_(adapter->kivFlag(kFlushing)) {
  // kFlushing decides whether kivRefused and kivTooLarge throw at once or keep the reason for the
  // end of the pass. A null flow-out clears it for the scope.
  adapter_->kivFlagIs(kFlushing, flowOut != nullptr);
}

StreamAdapter::HandlingScheduledFlowOutAnchor::~HandlingScheduledFlowOutAnchor() {
  // Puts back the earlier value rather than false, so anchors can nest.
  adapter_->kivFlagIs(kFlushing, flushing_);
}

StreamAdapter::StreamAdapter(Kiv_BitSet bits, U32 n, Ptr<Out> const& out, PtrInterface* parent)
    : out_(out) {
  if (auto* const e = parent ? dynamic_cast<MsgChannel::Constrainer::KivEntry*>(parent) : nullptr)
    seldom_.set().msgChannelEntry = e;
  if (n < kInstanceArgApart) {
    instanceArg_ = static_cast<U8>(n);
  } else {
    instanceArg_ = kInstanceArgApart;
    seldom_.set().instanceArg = n;
  }
  flagsIs(bits);
  if (bits & kWeakReference) isWeakReferenceIs(true);
  if (out_) {
    entityId_ = unifiedEntityIdNew();
    unified_ = true;
  }
}

// The owed mode is cleared first because the output counts the adapters that owe a resync; one
// left in the count would hold back the closing update of the others in kivFlowOutPass. The
// flow-out may have other holders, so its pointer back is cut.
StreamAdapter::~StreamAdapter() {
  kivSyncModeOwedIs(syncModeNone);
  if (flowOut_) flowOut_->adapter_ = nullptr;
  if (Demuxer* const d = demuxOf(out_.ptr())) d->flowOutLeave(this);
}

void StreamAdapter::kivLastReferenceReleased() {
  newRef(); // kept whole while it lets go
  U32 const held = kivObserversRelease();
  if (held == 0) {
    kivDropRef();
    delete this;
    return;
  }
  // An observer still held (by a notification walk) forwards nothing now;
  // the rest of the adapter goes as if it were freed.
  observersHeld_ = static_cast<U8>(held);
  kivSyncModeOwedIs(syncModeNone);
  if (flowOut_) flowOut_->adapter_ = nullptr;
  kivFlowOutSet(nullptr);
  out_ = nullptr;
  if (Seldom* const s = seldom_.ifMade()) s->msgChannelEntry = nullptr;
  PtrInterface::NotifieeConst::notifierIs(nullptr);
  kivDropRef();
}

void StreamAdapter::operator delete(StreamAdapter* adapter, std::destroying_delete_t) noexcept {
  ChildBlock::destroy(adapter, adapter->blockPlace_, adapter->blockStride_);
}

StreamAdapter::ChildBlock* StreamAdapter::ChildBlock::make(std::size_t size, U32 wanted) {
  // Only for a few: the dump of a larger collection pauses part way, and
  // a block for all its members would keep places nobody takes.
  std::size_t const stride = (size + kUnit - 1) / kUnit * kUnit;
  if (wanted < 2 || wanted > kMaxPlaces || stride / kUnit > 0xff) return nullptr;
  U32 const places = wanted;
  static_assert(sizeof(ChildBlock) <= kHeader && kHeader % kUnit == 0 &&
                __STDCPP_DEFAULT_NEW_ALIGNMENT__ % kPlaceAlign == 0);
  return ::new (::operator new(kHeader + places * stride))
      ChildBlock(static_cast<U32>(stride), places);
}

void* StreamAdapter::ChildBlock::take(U8& place) noexcept {
  if (next_ == places_) return nullptr;
  ++holds_;
  place = static_cast<U8>(next_ + 1);
  return reinterpret_cast<char*>(this) + kHeader + std::size_t{next_++} * stride_;
}

void StreamAdapter::ChildBlock::release() noexcept {
  if (--holds_) return;
  this->~ChildBlock();
  ::operator delete(static_cast<void*>(this));
}

namespace {
// The innermost ChildStates of the thread.
thread_local StreamAdapter::ChildStates* tChildStates = nullptr;
} // namespace

StreamAdapter::ChildStates::ChildStates() noexcept : outer_(tChildStates) { tChildStates = this; }

StreamAdapter::ChildStates::~ChildStates() {
  if (states_) states_->release();
  tChildStates = outer_;
}

void StreamAdapter::ChildStates::childrenIs(ChildBlock* children) noexcept {
  // The states of another block's children are not made alike: a block of
  // them starts anew.
  if (states_) std::exchange(states_, nullptr)->release();
  children_ = children;
}

void* StreamAdapter::ChildStates::take(StreamAdapter const& adapter, std::size_t size, U8& place,
                                       U8& stride) {
  ChildStates* const s = tChildStates;
  if (!s || !s->children_ || !s->children_->holds(&adapter)) return nullptr;
  if (!s->states_ && !(s->states_ = ChildBlock::make(size, s->children_->places()))) return nullptr;
  if (size > s->states_->placeSize()) return nullptr;
  void* const at = s->states_->take(place);
  stride = s->states_->stride();
  return at;
}

// A zero count means that no release is waiting, and the call then does nothing.
void StreamAdapter::kivObserverGone() noexcept {
  if (observersHeld_ && --observersHeld_ == 0) delete this;
}

// Values come off the wire, so they are checked before the cast. The test relies on syncModeResync
// being the largest enumerator.
StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(U32 value) {
  if (value > syncModeResync) throwRangeException("SyncMode");
  return static_cast<SyncMode>(value);
}

Ptr<Demuxer> StreamAdapter::streamDemuxer() const { return demuxOf(out_.ptr()); }

void StreamAdapter::doThrowReadOnly(Ptr<KivAttr const> const& attr) const {
  throwReadOnlyException(kivReadOnlyText(attr.ptr()));
}

// For an entity "/a" and attribute "x" this gives "/a: x is read-only". Without an entity the
// prefix is left out, and a null attribute is called "attribute".
String8 StreamAdapter::kivReadOnlyText(KivAttr const* attr) const {
  Entity const* e = kivNotifierEntity();
  String8 text = e ? e->fullName() + ": " : String8();
  return text + (attr ? attr->name().view() : std::string_view("attribute")) + " is read-only";
}

// The first reason wins: later ones are dropped until kivGivenUpCheck has taken it and cleared the
// kind.
void StreamAdapter::kivGivenUpIs(ExceptionId kind, String8 const& why) {
  Seldom& s = seldom_.set();
  if (s.givenUpKind) return;
  s.givenUpKind = kind;
  s.givenUp = why;
}

void StreamAdapter::sendTransactionMarker(AttributeId id, AttrTransactionType type, U32 n) {
  if (!out_) return;
  NboAttrLog::MsgHeader h;
  h.entityId = entityId_;
  h.attributeId = kTransactionAttrId;
  h.fixedSize = 12;
  // Its size is known: the whole record in one step when it fits. An
  // owner's opening marker goes only after word of how far it had read: its
  // copy then keeps a member of its own whose insert the owner had not read
  // (kivInsertUnread). Without room for both it waits, as when it does not fit.
  if (!kivOwner())
    out_->progressOut();
  else if (type == transactionOpen && !out_->progressBeforeOut(12))
    throwAttrLogRecordException("attribute-log output has no room for a marker");
  if (out_->recordOut<12, 12>(entityId_, kTransactionAttrId, 0, [&](U8* at) {
        nbo::store(at, static_cast<U32>(id));
        nbo::store(at + 4, static_cast<U32>(type));
        nbo::store(at + 8, n);
      }))
    return kivRecordDone();
  try {
    out_->nextHeaderIs(h);
    using NboAttrLog::operator<<;
    out_ << Connection::Out::TransactToken::begin << int{id} << static_cast<U32>(type) << n
         << Connection::Out::TransactToken::end;
  } catch (RecordTooLargeException const&) {
    return kivTooLarge(id);
  }
  kivRecordDone();
}

void StreamAdapter::kivHeaderOut(NboAttrLog::MsgHeader const& h) {
  // Only the owner reads how far its copy had read.
  if (!kivOwner()) out_->progressOut();
  out_->nextHeaderIs(h);
}

// The end position is what kivCrossed later compares with the peer's reading, so it is taken after
// the record is complete.
void StreamAdapter::kivRecordDone() noexcept { lastRecordEnd_ = out_->written(); }

// The answer is cached, so code that changes the id or the output must set owner_ again, as
// doEntityIdIs and doRemountSelf do.
bool StreamAdapter::kivOwner() const noexcept {
  if (owner_ == Owner::unknown) {
    // Members take their owner adapter's side when they are made or bound.
    // Otherwise: the side that announced the topmost entity streamed on
    // this output above this one (its id is this process's), not the side
    // that built it from the peer's records.
    StreamAdapter const* top = this;
    // Walks from this entity to the root. Each hit replaces the one before, so the adapter nearest
    // the root decides; with no hit this adapter's own unified_ does.
    for (Entity const* e = kivNotifierEntity(); e; e = e->parent())
      if (Ptr<Entity::KivNboAttrLogSa const> const a = e->kivNboAttrLogSa(out_)) top = a.ptr();
    owner_ = top->unified_ ? Owner::yes : Owner::no;
  }
  return owner_ == Owner::yes;
}

bool StreamAdapter::kivCrossed() const noexcept {
  // Nothing of this adapter's went yet, as on nearly every copy: nothing crossed.
  if (!lastRecordEnd_) return false;
  Demuxer const* d = demuxOf(out_.ptr());
  return d && lastRecordEnd_ > d->peerRead() && kivOwner();
}

bool StreamAdapter::kivInsertUnread() const noexcept {
  Demuxer const* d = demuxOf(out_.ptr());
  return d && unified_ && seldom_.get().insertEnd > d->peerRead() && !kivOwner();
}

void StreamAdapter::kivInsertEndIs(U64 end) { seldom_.set().insertEnd = end; }

void StreamAdapter::doThis() {
  if (!out_) return;
  Ptr<StreamAdapter> const self(this);
  // The dump's records go out together, at its end.
  ConnectionOutBatchAnchor const batch(out_.ptr());
  kivFlagIs(kAnnounced | kConnected, true);
  kivMount();
  // What the demultiplexer's createFlowOut would do, without its lookup.
  kivFlowOutCreate(emptyConnection(), false, 0);
  kivInstantiateSerialize();
  kivGivenUpCheck();
}

// Kind and text are taken out before the throw, so a reason is raised once and the next pass can
// record its own. A kind other than readOnly is raised as a record that is too large.
void StreamAdapter::kivGivenUpCheck() {
  Seldom* const s = seldom_.ifMade();
  ExceptionId const kind = s ? std::exchange(s->givenUpKind, 0) : 0;
  if (!kind) return;
  String8 const why = std::exchange(s->givenUp, String8());
  if (kind == ExceptionIds::readOnly) throwReadOnlyException(why);
  throwRecordTooLargeException(why);
}

void StreamAdapter::doBaseKivNboAttrLogSaMsg(AttributeId id, DeserializationOptions, U32,
                                             Ptr<In> const& in) {
  if (id != kSyncModeAttrId) return; // an attribute this side does not stream: passed over
  Ptr<In> const input = in ? in : (out_ ? out_->reverseLog() : nullptr);
  if (!input) return;
  SyncMode const mode = SyncModeInstance(input->nextU32());
  Ptr<StreamAdapter> const self(this);
  if (entityId_ & 1) {
    // Served by the same entity: the same notifier, or none that is an
    // entity on either side.
    PtrInterface const* const notifier = PtrInterface::NotifieeConst::notifier();
    auto const sameEntity = [&](StreamAdapter const* a) {
      if (a == this || a->PtrInterface::NotifieeConst::notifier() == notifier) return true;
      return !kivNotifierEntity() && !a->kivNotifierEntity();
    };
    // The manager's walk, by place: the slot of a demultiplexer removed
    // meanwhile is empty, and one added meanwhile stands at the end.
    auto const& all = globalNboAttrLogDemuxerManager()->demuxers_;
    for (std::size_t i = 0; i < all.size(); ++i) {
      StreamAdapter* const found = all[i] ? all[i]->kept(entityId_) : nullptr;
      if (!found || !sameEntity(found)) continue;
      Ptr<StreamAdapter> const a(found);
      // Silenced while it takes the mode, then as it was before.
      struct Restore {
        StreamAdapter& a;
        bool silenced;
        ~Restore() { a.kivFlagIs(kSilenced, silenced); }
      } const restore{*a, a->kivFlag(kSilenced)};
      a->kivFlagIs(kSilenced, true);
      a->syncModeIs(mode);
    }
  }
  if (auto* e = kivMsgChannelEntry())
    e->modeIs(MsgChannel::Constrainer::KivEntry::kModeSyncModeArrived);
}

// The return value is the attribute to resume at, and 0 means the pass ran to its end. There are
// no attributes at this level, so it is finished at once.
AttributeId StreamAdapter::handleAttrFlowOut(AttributeId) { return 0; }

// Forgets the place in a half-sent collection. kivFlowOutCreate first copies the attributes
// concerned into the new state's aborts, since they cannot be read from here afterwards.
void StreamAdapter::freeResyncState(Ptr<FlowOut> const& flowOut) {
  if (!flowOut) return;
  flowOut->bookmarkIs(nullptr);
  flowOut->valueIterIs(nullptr);
}

Entity const* StreamAdapter::kivNotifierEntity() const {
  return kivDynamicCast<Entity const>(notifier());
}

Entity* StreamAdapter::kivNotifierEntity() {
  return const_cast<Entity*>(std::as_const(*this).kivNotifierEntity());
}

// Announces an entity by a record on the root, then streams it. The announcement must go first:
// the records that doThis causes carry entityId_, which this record ties to a type and a name.
void StreamAdapter::doSerializeOrphan() {
  Ptr<Out> const out = out_;
  Ptr<Entity> const entity = kivNotifierEntity();
  if (!out || !entity) return;
  NboAttrLog::MsgHeader h;
  h.entityId = kRootEntityId;
  h.attributeId = kRootAttrId;
  h.variableSize = 1;
  out->nextHeaderIs(h);
  using NboAttrLog::operator<<;
  out << Connection::Out::TransactToken::begin;
  out->currentPayloadSectionIs(1);
  KivType const* const top = Entity::_fwkType();
  // Names run from the most derived type upwards and stop before Entity's own: for C derived from
  // B derived from Entity, C and then B are written.
  for (KivType const* t = entity->fwkType(); t && t != top; t = t->base())
    out << TypeId(t->fullName());
  out->currentPayloadSectionIs(3);
  out << entity->name().string();
  rootArgsOut(out);
  out->currentPayloadSectionIs(4);
  out << entityId_ << Connection::Out::TransactToken::end;
  doThis();
}

void StreamAdapter::handleAttrDeserialization(AttributeId id, DeserializationOptions opts, U32 n,
                                              Ptr<In> const& in) {
  doBaseKivNboAttrLogSaMsg(id, opts, n, in);
}

namespace {
// The input a write-update is handed: none.
Ptr<In> const kNoInput;
} // namespace

U32 StreamAdapter::kivRecordsIn(Demuxer&, Ptr<In> const& in, bool own, bool&) {
  handleAttrDeserialization(in->header().attributeId, 0, in->remaining(), own ? kNoInput : in);
  return 1;
}

// An open changes nothing here. Any other type ends the collection: its half-received text goes,
// the flow forgets the attribute if it was the current one, and the flow itself goes once nothing
// else uses it.
void StreamAdapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, U32) {
  if (type == transactionOpen) return;
  Ptr<Demuxer> const d = streamDemuxer();
  Ptr<FlowIn> const f = d ? d->flowIn(entityId_) : nullptr;
  if (!f) return;
  // A text of the collection's attribute left half received is dropped.
  f->kivFlowInIteratorDel(id);
  if (f->aid() == id) {
    f->aidIs(0);
    f->handlingTransactionIs(false);
  }
  // A flow that still holds another attribute's text stays for it.
  if (!f->aid() && !f->hasKivFlowInIterators()) d->flowInDel(entityId_);
}

Ptr<FlowOut> StreamAdapter::flowOutIs(Ptr<Out> const& out, ConnectDesc const& connection, bool b,
                                      AttributeId startAttributeId) {
  return kivFlowOutNew<FlowOut>(out, connection, b, startAttributeId);
}

void StreamAdapter::kivDoZombieReactors(bool zombie) {
  if (zombie == kivMarkedForDeletion()) return;
  kivMarkedForDeletionIs(zombie);
}

// Unmounting and dropping the flow-out reach the old demultiplexer through out_, so both come
// before the new output is stored.
void StreamAdapter::doRemountSelf(Ptr<Out> const& out) {
  if (out == out_) return;
  Ptr<StreamAdapter> const self(this);
  kivUnmount();
  kivFlowOutDel();
  kivFlagIs(kAnnounced | kConnected | kFlushing, false);
  out_ = out;
  // The new output gets a fresh id, and a null one gets 0. The adapter is only registered below:
  // kAnnounced and kConnected stay clear until doThis or its owner sets them.
  entityId_ = out_ ? unifiedEntityIdNew() : 0;
  unified_ = bool(out_);
  owner_ = Owner::unknown;
  if (out_) kivMount();
}

Ptr<FlowOut> StreamAdapter::kivFlowOutCreate(ConnectDesc const& connection, bool b,
                                             AttributeId startAttributeId) {
  if (!out_) return nullptr;
  // A partial start can share the state already there. Start 0 goes on and replaces it.
  if (flowOut_ && startAttributeId != 0) return flowOut_;
  Ptr<FlowOut> const fresh = flowOutIs(out_, connection, b, startAttributeId);
  // No new state was made, so the old one stays in use.
  if (!fresh) return flowOut_;
  if (Ptr<FlowOut> const old = flowOut_) {
    // A full resynchronisation replaces the state; what it had open at the
    // reader is aborted there before anything else is sent.
    for (AttributeId a = old->pendingAbort(); a; a = old->pendingAbort()) {
      // Each abort is added to the new state before it leaves the old one, and its removal is what
      // ends the loop.
      fresh->pendingAbortIs(a);
      old->pendingAbortDel(a);
    }
    if (old->bookmark()) fresh->pendingAbortIs(old->bookmark());
    if (auto const* rest = old->valueIter()) fresh->pendingAbortIs(rest->attributeId);
    freeResyncState(old);
    old->adapter_ = nullptr;
  }
  kivFlowOutSet(fresh);
  // A full start tries to send the resync record at once. If it goes, the closing update is owed;
  // if it cannot, the resync itself is owed and the next pass tries again before any attribute.
  if (startAttributeId == 0)
    kivSyncModeOwedIs(kivSyncModeOut(syncModeResync) ? syncModeUpdate : syncModeResync);
  return fresh;
}

void StreamAdapter::kivSyncModeOwedIs(SyncMode mode) noexcept {
  bool const was = syncModeOwed_ == syncModeResync, is = mode == syncModeResync;
  if (was != is && out_) out_->resyncsOwedInc(is ? 1 : -1);
  syncModeOwed_ = static_cast<U8>(mode);
}

bool StreamAdapter::kivSyncModeOut(SyncMode mode) {
  if (!out_) return true;
  NboAttrLog::MsgHeader h;
  h.entityId = entityId_;
  h.attributeId = kSyncModeAttrId;
  h.fixedSize = 4;
  try {
    Expect guard(ExceptionIds::attrLogRecord);
    // One step where it fits, as a marker; an owner's resync opens the
    // copy's transactions, after word of how far it had read.
    if (!kivOwner())
      out_->progressOut();
    else if (mode == syncModeResync && !out_->progressBeforeOut(4))
      return false;
    if (out_->recordOut<4, 4>(entityId_, kSyncModeAttrId, 0,
                              [&](U8* at) { nbo::store(at, static_cast<U32>(mode)); })) {
      kivRecordDone();
      return true;
    }
    out_->nextHeaderIs(h);
    using NboAttrLog::operator<<;
    out_ << Connection::Out::TransactToken::begin << static_cast<U32>(mode)
         << Connection::Out::TransactToken::end;
  } catch (AttrLogRecordException const&) {
    return false;
  }
  kivRecordDone();
  return true;
}

// The pass may drop the last outside reference, so one is held until the check is done. The check
// comes last so that what could be sent has gone before anything is thrown.
void StreamAdapter::kivFlowOutRun() {
  Ptr<StreamAdapter> const self(this);
  kivFlowOutPass();
  kivGivenUpCheck();
}

// Works in a fixed order: an owed resync, then the attributes, then the closing update. Each early
// return leaves the flow-out in place, so a later pass picks up at the same stage.
void StreamAdapter::kivFlowOutPass() {
  Ptr<FlowOut> const fo = flowOut_;
  if (!fo || kivFlag(kSilenced)) return;
  if (syncModeOwed_ == syncModeResync) {
    // Attributes sent ahead of the resync record would fall outside the synchronisation, so
    // nothing goes until it does.
    if (!kivSyncModeOut(syncModeResync)) return;
    kivSyncModeOwedIs(syncModeUpdate);
  }
  if (fo->resumeAttrId() != 0 || fo->hasDirtyAttributes()) {
    AttributeId const from = fo->resumeAttrId();
    AttributeId next = handleAttrFlowOut(from);
    if (flowOut_ != fo) return; // replaced meanwhile
    // A pass that resumed part way and ran to the end goes round once more:
    // what became dirty before its start meanwhile must not wait for a
    // pass that may never come.
    if (from != 0 && next == 0 && fo->hasDirtyAttributes() && continueFlowOut()) {
      // If the pass resumed at 7 and finished while 3 became dirty, this round starts from 0 and
      // reaches 3.
      next = handleAttrFlowOut(0);
      if (flowOut_ != fo) return;
    }
    // A pass that stopped at 9 stores 9 and the next one starts there. The closing update waits
    // while anything is left.
    fo->resumeAttrIdIs(next);
    if (next != 0 || fo->hasDirtyAttributes()) return;
  }
  // Everything went: the synchronisation is over, once no adapter on the
  // output still owes the start of its own part of it.
  if (syncModeOwed_ == syncModeUpdate) {
    if (out_ && out_->resyncsOwed()) return;
    if (!kivSyncModeOut(syncModeUpdate)) return;
    kivSyncModeOwedIs(syncModeNone);
  }
  // Nothing left: the adapter does without a state until something waits
  // again.
  kivFlowOutDel();
}

// The demultiplexer is told only when the adapter goes from no state to some or back; swapping one
// state for another is neither. The old state is held to the end, so it is released after the
// member and the demultiplexer agree.
void StreamAdapter::kivFlowOutSet(Ptr<FlowOut> fo) {
  bool const had = bool(flowOut_);
  Ptr<FlowOut> const old = std::exchange(flowOut_, std::move(fo));
  if (had == bool(flowOut_)) return;
  Demuxer* const d = demuxOf(out_.ptr());
  if (!d) return;
  if (flowOut_)
    d->flowOutJoin(this);
  else
    d->flowOutLeave(this);
}

bool StreamAdapter::kivFlowOutPending() const noexcept {
  FlowOut const* fo = flowOut_.ptr();
  if (!fo || !out_ || kivFlag(kSilenced | kNotStreaming) || !kivFlag(kConnected)) return false;
  // Nothing can go any more: a loop waiting for it must not wait for ever.
  if (out_->peerClosed()) return false;
  return fo->resumeAttrId() != 0 || fo->hasDirtyAttributes() || kivSyncModeOwed();
}

// The local reference keeps the state alive after the member is cleared, so its iterator and its
// pointer back can still be reset.
void StreamAdapter::kivFlowOutDel() {
  Ptr<FlowOut> const fo = flowOut_;
  if (!fo) return;
  kivFlowOutSet(nullptr);
  // Without a state no pass runs: no sync-mode record can be owed.
  kivSyncModeOwedIs(syncModeNone);
  freeResyncState(fo);
  fo->adapter_ = nullptr;
}

void StreamAdapter::kivMount() {
  // Linked, it is in its endpoint's table under its id already.
  if (!out_ || linked_) return;
  In* const in = out_->reverseLog().ptr();
  if (!in) return;
  // Most of the time the input has its demultiplexer, which knows the
  // output already: nothing to make, look up or count. The manager keeps it.
  Demuxer* d = in->demux();
  if (!d || !d->output()) d = Demuxer::demuxerIs(out_->reverseLog(), out_).ptr();
  d->reactorIs(entityId_, this);
}

void StreamAdapter::kivUnmount() noexcept {
  Demuxer* d = demuxOf(out_.ptr());
  // The id may have passed to another adapter by now, and that registration must stay.
  if (d && d->reactor(entityId_).ptr() == this) d->reactorDel(entityId_);
}

// ---- Entity::KivNboAttrLogSa

Entity::KivNboAttrLogSa::IncomingRecord::IncomingRecord(KivNboAttrLogSa& adapter, AttributeId id,
                                                        Ptr<In> const& in)
    : adapter_(adapter), received_(in) {
  if (in) {
    // Answered with the current value, not applied.
    input_ = in.ptr();
    adapter.applying_.replyTo = id < 0 ? -id : id;
    return;
  }
  Out const* const out = adapter.nboAttrLogOut().ptr();
  if (!out || !(input_ = out->reverseLog().ptr())) return;
  if (adapter.kivFlag(kApplying)) throwInternalException("entity reactor is already active");
  adapter.kivFlagIs(kApplying, true);
  if (adapter.kivFlag(kReadOnlyIn)) {
    try {
      adapter.kivReadOnlyUpdateCheck(id);
    } catch (...) {
      adapter.kivFlagIs(kApplying, false);
      throw;
    }
  }
  // A container record names its member's attribute inside: whichever
  // change comes first is the peer's.
  AttributeId const own = id < 0 ? -id : id;
  adapter.applying_ = {own == kContainerAttrId ? 0 : own, 0, adapter.kivCrossed()};
  applying_ = true;
}

void Entity::KivNboAttrLogSa::kivReadOnlyUpdateCheck(AttributeId id) {
  if (!kivFlag(kReadOnlyIn) || readOnlyRemoteOk(id) || convertedToWritable(false)) return;
  Entity const* e = kivNotifierEntity();
  throwInternalException(String8("write-update from readonly proxy: ") +
                         (e ? e->fullName().view() : std::string_view()) +
                         " peerName: " + (out_ ? out_->peerName().view() : std::string_view()));
}

Entity::KivNboAttrLogSa::IncomingRecord::~IncomingRecord() {
  if (!applying_) {
    if (received_) adapter_.applying_.replyTo = 0;
    return;
  }
  adapter_.kivFlagIs(kApplying, false);
  adapter_.applying_ = Applying{};
}

Entity::KivNboAttrLogSa::KivNboAttrLogSa(Kiv_BitSet bits, U32 n, Ptr<Out> const& out,
                                         PtrInterface* parent)
    : StreamAdapter(bits, n, out, parent) {}

Entity::KivNboAttrLogSa::~KivNboAttrLogSa() = default;

// True while a collection of this attribute is being received or one of its texts is half
// received.
bool Entity::KivNboAttrLogSa::handlingFlowInFor(AttributeId id) const {
  Ptr<Demuxer> const d = streamDemuxer();
  FlowIn const* f = d ? d->flowInOf(entityId()) : nullptr;
  return f && (f->aid() == id || f->hasKivFlowInIterator(id));
}

// Tells whether the adapter is writable on return, and may make it so. Write access or force lifts
// both read-only flags together, and nothing here sets them again.
bool Entity::KivNboAttrLogSa::convertedToWritable(bool force) {
  if (!kivFlag(kReadOnlyOut | kReadOnlyIn)) return true;
  if (!writeAccess_ && !force) return false;
  kivFlagIs(kReadOnlyOut | kReadOnlyIn, false);
  return true;
}

bool Entity::KivNboAttrLogSa::readOnlyRemoteOk(AttributeId id) const noexcept {
  auto const& ids = seldom_.get().readOnlyRemoteOk;
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void Entity::KivNboAttrLogSa::readOnlyRemoteOkIs(AttributeId id, bool ok) {
  // Leaving early when nothing changes keeps the list free of duplicates and means the erase below
  // finds its entry.
  if (ok == readOnlyRemoteOk(id)) return;
  auto& ids = seldom_.set().readOnlyRemoteOk;
  if (ok)
    ids.push_back(id);
  else
    ids.erase(std::find(ids.begin(), ids.end(), id));
}

void Entity::KivNboAttrLogSa::doFixChildFlags(Ptr<StreamAdapter> const& child) {
  if (!child) return;
  child->kivFlagIs(kAnnounced, true);
  // A child of an adapter that is not connected yet stays unconnected, so its kivFlowOutPending
  // reports nothing.
  if (kivFlag(kConnected)) child->kivFlagIs(kConnected, true);
  child->kivMount();
}

void Entity::KivNboAttrLogSa::doEntityIdIs(EntityId id, Ptr<Demuxer> const& demux, bool bind) {
  Ptr<StreamAdapter> const self(this);
  // One its demultiplexer never kept (a member's adapter just made) needs
  // no lookup.
  Ptr<Demuxer> const own = kept_ || linked_ ? streamDemuxer() : nullptr;
  bool const kept = own && own->reactor(entityId()).ptr() == this;
  // Out of the table it was kept in (kivUnmount, without a second lookup).
  if (kept) own->reactorDel(entityId());
  entityId_ = id;
  unified_ = false;
  // Bound to the peer's entity: a copy, unless its owner adapter (whose
  // member it is) says otherwise.
  owner_ = bind ? Owner::no : Owner::unknown;
  if (kept) own->reactorIs(id, self);
  if (!bind) return;
  if (demux) demux->reactorIs(id, self);
  // The peer made this id: it knows the entity.
  kivFlagIs(kAnnounced | kConnected, true);
}

void Entity::KivNboAttrLogSa::onZeroReferences() {
  Ptr<StreamAdapter> const self(this);
  kivUnmount();
  kivFlowOutDel();
  // Only a weak adapter sees this; it must not keep the entity's address.
  PtrInterface::NotifieeConst::notifierIs(nullptr);
}

void Entity::KivNboAttrLogSa::onNotificationException(AttributeId id) {
  Seldom& s = seldom_.set();
  ++s.notificationExceptions;
  s.lastNotificationException = id;
  // A change this side may not send (a read-only copy's), or whose record
  // its output can never carry, is refused to whoever made it. It stands
  // on the entity; the observers after this one are not told.
  if (!std::current_exception()) return;
  try {
    throw;
  } catch (ReadOnlyException const&) {
    throw;
  } catch (RecordTooLargeException const&) {
    throw;
  } catch (...) {}
}

void Entity::KivNboAttrLogSa::handleAttrDeserialization(AttributeId id, DeserializationOptions opts,
                                                        U32 n, Ptr<In> const& in) {
  // Lives until decoding is over, so code called by decodeRecord sees the applying or replying
  // state.
  IncomingRecord const record(*this, id, in);
  if (record.input()) decodeRecord(id, opts, n, record);
}

U32 Entity::KivNboAttrLogSa::kivRecordsIn(Demuxer& demux, Ptr<In> const& input, bool own,
                                          bool& started) {
  In& in = *input;
  Ptr<In> const& given = own ? kNoInput : input;
  EntityId const id = entityId();
  Out const* const out = nboAttrLogOut().ptr();
  for (U32 handled = 1;; ++handled) {
    KivNboAttrLogSa::handleAttrDeserialization(in.header().attributeId, 0, in.remaining(), given);
    // The next record goes on here only as the demultiplexer would hand it
    // here: it has arrived whole, and this adapter still serves the same
    // output, under the same id.
    if (nboAttrLogOut().ptr() != out || !demux.kivRunGoesOn(this, id, 0, &in)) return handled;
    NboAttrLog::MsgHeader const* const h = in.nextHeaderHere();
    if (!h) return handled;
    if (!demux.kivRunGoesOn(this, h->entityId, h->attributeId, &in)) {
      started = true;
      return handled;
    }
  }
}

void Entity::KivNboAttrLogSa::decodeRecord(AttributeId id, DeserializationOptions opts, U32 n,
                                           IncomingRecord const& record) {
  // Passes on the input as it was handed in, which may be null; the base method then finds the
  // kept one itself.
  doBaseKivNboAttrLogSaMsg(id, opts, n, record.received());
}

bool Entity::KivNboAttrLogSa::kivTextIn(IncomingRecord const& record, AttributeId id, U32 n,
                                        String8& text) {
  In* const in = record.input();
  Ptr<Demuxer> const d = streamDemuxer();
  Ptr<FlowIn> const f = d ? d->flowIn(entityId()) : nullptr;
  if (f && f->hasKivFlowInIterator(id)) {
    if (n) {
      ConnectionInSizeAnchor const bound(in, n);
      f->kivFlowInPieceIn(id, *in);
    }
    String8::Iterator const& held = f->kivFlowInIterator(id);
    if (!held.complete()) return false;
    text = held.string();
    f->kivFlowInIteratorDel(id);
    if (!f->aid() && !f->hasKivFlowInIterators()) d->flowInDel(entityId());
    return true;
  }
  String8::Iterator fresh;
  if (n) {
    ConnectionInSizeAnchor const bound(in, n);
    in->nextStringPiece(fresh);
  }
  if (fresh.complete()) {
    text = fresh.string();
    return true;
  }
  if (d) d->flowInIs(entityId())->kivFlowInIteratorIs(id, fresh);
  return false;
}

void Entity::KivNboAttrLogSa::kivFlowOutPassStart() {
  FlowOut* const fo = flowOut().ptr();
  if (!fo) return;
  // A failed write from the last pass must not count against this one. The aborts follow, because
  // the reader has to drop a half-received collection before new data for it arrives.
  fo->kivDataBitsIs(fo->kivDataBits() & ~FlowOut::kWriteFailed);
  // Each abort leaves the list only once it is sent.
  for (AttributeId a = fo->pendingAbort(); a; a = fo->pendingAbort()) {
    sendTransactionMarker(a, transactionAbort, 0);
    fo->pendingAbortDel(a);
  }
}

void Entity::KivNboAttrLogSa::kivMsgChannelModeIs(U32 mode) noexcept {
  if (auto* e = kivMsgChannelEntry()) e->modeIs(mode);
}

// Reads a container's head: a 16-bit length, a 16-bit place of the entity id, then member
// attribute ids of 4 bytes each up to the length. A length of 12 therefore means two ids. The
// first listed id found in memberIds is returned with the sign it was sent with.
Entity::KivNboAttrLogSa::Container
Entity::KivNboAttrLogSa::containerIn(IncomingRecord const& record, AttributeId id, U32 n,
                                     std::span<AttributeId const> memberIds) {
  In& in = *record.input();
  U32 const start = in.remaining();
  // Kept so that a malformed head leaves the input where it was.
  U32 const at = in.position();
  U32 const length = in.nextU16();
  U32 const entityIdAt = in.nextU16();
  // The peer's lengths are checked before they steer any reading.
  if (length < 4 || length > n || length > start || (length - 4) % 4 != 0 ||
      (entityIdAt != 0 && (entityIdAt < length || entityIdAt > n))) {
    in.positionIs(at);
    throwAttrLogRecordException("malformed attribute-log container");
  }
  Container c{id, start, entityIdAt};
  // The difference is the number of bytes read so far, 4 when the loop starts.
  while (start - in.remaining() < length) {
    AttributeId const listed = in.nextint();
    for (AttributeId m : memberIds) {
      if (listed != m && listed != -m) continue;
      c.id = listed;
      // Passes over the rest of the list: with length 12 and a match on the first id, 8 bytes are
      // read and 4 are skipped.
      in.skip(length - (start - in.remaining()));
      // A positive id is followed by one more 32-bit word, which is read and dropped; a negative
      // one has none.
      if (c.id > 0) in.nextU32();
      return c;
    }
  }
  // No member matched: the result keeps the record's own id, and the input stands just after the
  // list.
  return c;
}

void Entity::KivNboAttrLogSa::kivDefer(AttributeId id) {
  Ptr<StreamAdapter> const self(this);
  kivFlowOutCreate(emptyConnection(), false, FlowOut::kMarkNothing);
  if (flowOut()) flowOut()->attrIdIs(id);
}

// True tells the caller to leave the change out. Outside a pass the refusal throws at once; inside
// one it is kept, so that the other attributes still go and kivGivenUpCheck raises it.
bool Entity::KivNboAttrLogSa::kivRefused(KivAttr const* attr) {
  if (!kivFlag(kReadOnlyOut) || convertedToWritable(false)) return false;
  if (!kivFlag(kFlushing)) doThrowReadOnly(attr);
  kivGivenUpIs(ExceptionIds::readOnly, kivReadOnlyText(attr));
  return true;
}

KivAttr const* Entity::KivNboAttrLogSa::kivAttrOf(KivType const* type, char const* name) noexcept {
  // Descriptors live for the process: the pointer stays good.
  return type ? type->scope()->attr(name).ptr() : nullptr;
}

void Entity::KivNboAttrLogSa::kivUnknownEnumsInc() {
  if (Ptr<Demuxer> const d = streamDemuxer()) d->unknownEnumsInc(1);
}

void Entity::KivNboAttrLogSa::syncTransactionsOf(std::span<AttributeId const> ids) {
  Ptr<Demuxer> const d = streamDemuxer();
  if (!d || d->state() >= Demuxer::stateSynced || !kivFlag(kApplying)) return;
  AttrTransactionType const type =
      syncMode() == syncModeResync ? transactionOpen : transactionClose;
  // The sync-mode record silences the adapter: an opening makes no
  // incoming flow. A closing's sweep is heard as any applied change, so a
  // change an observer makes meanwhile goes out.
  struct Restore {
    StreamAdapter& a;
    bool silenced;
    ~Restore() { a.kivFlagIs(kSilenced, silenced); }
  } const restore{*this, kivFlag(kSilenced)};
  if (type == transactionClose) kivFlagIs(kSilenced, false);
  for (AttributeId id : ids)
    handleAttrTransaction(id, type, 0);
}

// With a flow present, only a close for its own attribute changes it. Without one, an open creates
// it for this attribute unless the adapter is silenced; otherwise null is returned.
Ptr<FlowIn> Entity::KivNboAttrLogSa::transactionFlowIn(AttributeId id, AttrTransactionType type) {
  Ptr<Demuxer> const d = streamDemuxer();
  Ptr<FlowIn> flowIn = d ? d->flowIn(entityId()) : nullptr;
  if (flowIn) {
    if (type == transactionClose && id == flowIn->aid()) flowIn->handlingTransactionIs(true);
  } else if (d && !kivFlag(kSilenced) && type == transactionOpen) {
    flowIn = d->flowInIs(entityId());
    flowIn->aidIs(id);
  }
  return flowIn;
}

void Entity::KivNboAttrLogSa::kivChildBind(Entity::KivNboAttrLogSa& child, U32 idAt) {
  Ptr<In> const in = out_ ? out_->reverseLog() : nullptr;
  if (!in) return;
  Ptr<StreamAdapter> const hold(&child);
  in->positionIs(idAt);
  EntityId const peer = in->nextEntityId();
  // Binding sets the child's owner side to no, so the side taken from this adapter has to be
  // stored afterwards.
  child.doEntityIdIs(peer, demuxFor(in.ptr()), true);
  // A member is on its owner's side whoever made it.
  child.owner_ = kivOwner() ? Owner::yes : Owner::no;
  // An id this process did not give out travels on as this adapter's.
  if (!(entityId_ & 1)) in->entityIdAtIs(idAt, entityId_);
  child.kivFlagIs(kStale, false);
}

void StreamAdapter::kivTooLarge(AttributeId id) {
  Entity const* const e = kivNotifierEntity();
  String8 name;
  // Ids may come in negative, so descriptors are matched by size without sign. If none fits,
  // attribute 12 is reported as "attribute 12".
  if (KivType const* t = e ? e->fwkType() : nullptr)
    for (auto const& a : t->attributes())
      if (a && a->id() == (id < 0 ? -id : id)) name = a->name().string();
  if (name.empty()) name = String8("attribute " + std::to_string(id));
  String8 const why = (e ? e->fullName() + ": " : String8()) + name.view() +
                      ": attribute-log record longer than its output can ever carry";
  // Inside a pass the rest goes first: the pass raises it at its end.
  if (!kivFlag(kFlushing)) throwRecordTooLargeException(why);
  kivGivenUpIs(ExceptionIds::range, why);
}

namespace {

// A text's next piece as a record's payload: its size is known from the
// cursor and the message bound before it is written, as putPiece counts it.
struct PieceValue {
  // There are two ways to write the same bytes, into a stream or straight into reserved memory.
  // Both must produce valueSize() bytes.
  static constexpr U32 kFixedSize = 0;
  String8::IteratorConst& cursor;
  U32 count;
  U32 valueSize() const noexcept { return Connection::Out::kPieceHeaderSize + count; }
  void operator()(Ptr<Out> const& out) const { out->putPiece(cursor); }
  void store(U8* at) const noexcept {
    Connection::Out::pieceHeaderStore(at, cursor, count);
    if (count) std::memcpy(at + Connection::Out::kPieceHeaderSize, cursor.ptr(), count);
    // cursor is the caller's own, so moving it here is how the caller learns what has been sent.
    cursor += count;
  }
};

} // namespace

WriteResult Entity::KivNboAttrLogSa::kivTextPassOut(AttributeId id, String8 const& text) {
  Out const& out = *nboAttrLogOut();
  String8::IteratorConst cursor = text.begin();
  while (continueFlowOut() && out.freeSpace() >= out.maxMessageSize()) {
    kivPieceOut(id, cursor);
    if (cursor == text.end()) return WriteResult::sent;
  }
  flowOut()->kivFlowOutValueEnq(id, text, static_cast<I32>(cursor - text.begin()));
  return WriteResult::deferred;
}

// Sends one piece per call and moves the cursor past it; a long text needs further calls. A cursor
// outside its text is refused before anything is written.
void Entity::KivNboAttrLogSa::kivPieceOut(AttributeId id, String8::IteratorConst& cursor) {
  if (!cursor.inText()) throwInternalException("string piece outside its text");
  U32 const count =
      out_->pieceCount(cursor, Connection::Out::kLengthSize + NboAttrLog::MsgHeader::kWireSize + 1);
  kivRecordOut(id, 0, PieceValue{cursor, count});
}

// ---- the entity's attribute-log hooks

Ptr<Entity::KivNboAttrLogSa const> Entity::kivNboAttrLogSa(Ptr<Out const> const& out) const {
  return const_cast<Entity*>(this)->kivNboAttrLogSa(out);
}

Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSa(Ptr<Out const> const& out) {
  // Without an observer list, the adapter is the one the output's
  // demultiplexer keeps for this entity.
  Demuxer const* d = demuxOf(out.ptr());
  return d ? dynamicPtrCast<KivNboAttrLogSa>(d->reactorFor(this, out.ptr())) : nullptr;
}

Ptr<Entity::KivNboAttrLogSa>
Entity::kivNboAttrLogSaForMsgChannel(Ptr<KivNboAttrLogSa> const&) const {
  return nullptr;
}

ValidPtr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaIs(NotifieeConst::Kiv_BitSet bits, U32 n,
                                                            Ptr<Out> const& out,
                                                            PtrInterface* parent) {
  if (!out) throwRangeException("null ValidPtr", "kivNboAttrLogSaIs: no attribute-log output");
  if (Ptr<KivNboAttrLogSa> const existing = kivNboAttrLogSa(out)) {
    if ((NotifieeConst::notificationBitMask() & existing->flags()) != bits)
      existing->notificationFlagsIs(bits);
    return existing;
  }
  auto const sa = make<KivNboAttrLogSa>(bits, n, out, parent);
  sa->notifierIs(Ptr<PtrInterface const>(this));
  sa->hasNotificationActiveIs(true);
  sa->kivOnInit();
  return sa;
}

// Only the registration is removed. The adapter is returned, so it lives at least until the caller
// lets go.
Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaDel(Ptr<Out const> const& out) {
  Demuxer* d = demuxOf(out.ptr());
  if (!d) return nullptr;
  Ptr<KivNboAttrLogSa> sa = kivNboAttrLogSa(out);
  if (sa) d->reactorDel(sa->entityId());
  return sa;
}

// An id of 0 counts as none. An adapter that fails one of the requested tests is treated like a
// missing one: an exception if raise is set, otherwise 0.
EntityId Entity::entityId(Ptr<Out const> const& out, bool unifiedOnly, bool announcedOnly,
                          bool raise) const {
  Ptr<KivNboAttrLogSa const> const sa = kivNboAttrLogSa(out);
  if (sa && sa->entityId() && (!announcedOnly || sa->kivFlag(StreamAdapter::kAnnounced)) &&
      (!unifiedOnly || sa->hasUnifiedEntityId()))
    return sa->entityId();
  if (raise) throwEntityIdUnavailableException("entity id unavailable: " + fullName().view());
  return 0;
}

Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaIn(ListRawBase const& list,
                                                       Ptr<Out const> const& out) const {
  for (PtrInterface::NotifieeConst* p : list) {
    KivNboAttrLogSa* sa = adapterOf(p);
    if (!sa) continue;
    Out const* own = sa->nboAttrLogOut().ptr();
    if (!out) {
      // An adapter without an output, or one on an output without a kept
      // input, has no channel flag to test: it simply does not match it.
      if (!own || (sa->hasUnifiedEntityId() && channelFlagOf(own))) return sa;
      continue;
    }
    if (own == out.ptr()) return sa;
    Demuxer const* d = demuxOf(out.ptr());
    if (!d) return nullptr;
    if (sa->entityId() & 1) {
      // An odd id may also be registered with the wanted output's demultiplexer. What is found
      // there counts only if it stands for this same entity.
      Ptr<StreamAdapter> const found = d->reactor(sa->entityId());
      if (found && found->kivNotifierEntity() == this)
        return dynamicPtrCast<KivNboAttrLogSa>(found);
    }
  }
  return nullptr;
}

// Looks for another adapter of the entity on a flagged channel, passing over sa itself and
// adapters with even ids.
Ptr<Entity::KivNboAttrLogSa>
Entity::kivNboAttrLogSaForMsgChannelIn(ListRawBase const& list,
                                       Ptr<KivNboAttrLogSa> const& sa) const {
  MsgChannel::Constrainer::KivEntry const* channel = sa ? sa->kivMsgChannelEntry() : nullptr;
  for (PtrInterface::NotifieeConst* p : list) {
    KivNboAttrLogSa* r = adapterOf(p);
    if (!r || r == sa.ptr() || !(r->entityId() & 1)) continue;
    if (!channelFlagOf(r->nboAttrLogOut().ptr())) continue;
    // The channel entries must be the same. When sa has none, an adapter with a unified id will do
    // whatever its entry.
    if (r->kivMsgChannelEntry() == channel || (!channel && r->hasUnifiedEntityId())) return r;
  }
  return nullptr;
}

} // namespace Kiv
