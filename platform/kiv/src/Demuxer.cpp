#include <Kiv/Demuxer.h>
#include <Kiv/KivType.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>

namespace Kiv {

namespace NboAttrLog {

namespace {

DemuxerManager& manager() {
  static DemuxerManager m;
  return m;
}

} // namespace

// An adapter kept under an id that is not its own, or by a demultiplexer
// that is not its endpoint's.
class Demuxer::Entry : public PtrInterface {
public:
  Entry(EntityId id, Ptr<StreamAdapter> adapter) noexcept : id_(id), adapter_(std::move(adapter)) {}
  EntityKey fwkKey() const noexcept { return {id_}; }
  EntityId id() const noexcept { return id_; }
  Ptr<StreamAdapter> const& adapter() const noexcept { return adapter_; }
  Ptr<StreamAdapter> adapterTake() noexcept { return std::move(adapter_); }
  // The entry's own syncing bit (a node's is the adapter's).
  bool syncing = false;

private:
  EntityId id_;
  Ptr<StreamAdapter> adapter_;
};

void Demuxer::syncingIs(bool& bit, bool syncing) noexcept {
  if (bit == syncing) return;
  bit = syncing;
  syncing ? ++syncing_ : --syncing_;
  // Synchronised only once every entity of the send has had its update.
  if (!syncing_ && state_ == stateSynchronising) state_ = stateSynced;
}

void Demuxer::keptLastIs(StreamAdapter* a) const noexcept {
  if (a == lastKept_) return;
  priorKept_ = lastKept_;
  lastKept_ = a;
}

StreamAdapter* Demuxer::kept(EntityId id, bool** syncing) const noexcept {
  StreamAdapter* a = lastKept_;
  if (!a || a->entityId_ != id) {
    a = priorKept_ && priorKept_->entityId_ == id
            ? priorKept_
            : const_cast<StreamAdapter*>(adapters_.find(EntityKey{id}));
    if (a) keptLastIs(a);
  }
  if (a) {
    if (syncing) *syncing = &a->syncing_;
    return a;
  }
  if (others_.empty()) return nullptr;
  Entry const* e = others_.find(EntityKey{id});
  if (!e) return nullptr;
  if (syncing) *syncing = &const_cast<Entry*>(e)->syncing;
  return e->adapter().ptr();
}

Demuxer::Demuxer(Ptr<In> const& in) : in_(in) {
  if (in_) in_->demuxIs(this);
}

Demuxer::~Demuxer() {
  flowInsDrop();
  if (in_ && in_->demux() == this) in_->demuxIs(nullptr);
}

Ptr<Demuxer> Demuxer::demuxerIs(Ptr<In> const& in, Ptr<Out> const& out) {
  if (!in) return nullptr;
  Ptr<Demuxer> d = in->demux();
  if (!d) {
    d = make<Demuxer>(in);
    // A removed demultiplexer's slot is taken again, so the list stays as
    // long as the most ever open at once; a walk in progress keeps its place.
    auto& all = manager().demuxers_;
    auto const free = std::find_if(all.begin(), all.end(), [](auto const& p) { return !p; });
    if (free != all.end())
      *free = d;
    else
      all.push_back(d);
  }
  if (out && !d->out_) d->out_ = out;
  return d;
}

Ptr<StreamAdapter> Demuxer::reactor(EntityId id) const noexcept { return kept(id); }

Ptr<StreamAdapter> Demuxer::reactorFor(Entity const* entity, Out const* out) const noexcept {
  auto const serves = [&](StreamAdapter const* a) {
    return a->nboAttrLogOut().ptr() == out && a->kivNotifierEntity() == entity;
  };
  for (auto it = adapters_.iterator(); it; it.advance())
    if (serves(it.ptr())) return const_cast<StreamAdapter*>(it.ptr());
  for (auto it = others_.iterator(); it; it.advance())
    if (serves(it->adapter().ptr())) return it->adapter();
  return nullptr;
}

// True when `a` writes the output of this endpoint: only then do this
// demultiplexer's passes walk it.
bool Demuxer::ownEndpoint(StreamAdapter const* a) const noexcept {
  Out const* const out = a->nboAttrLogOut().ptr();
  return in_ && out && out->reverseLog() == in_;
}

void Demuxer::reactorIs(EntityId id, Ptr<StreamAdapter> const& adapter) {
  if (!adapter) return;
  bool const own = ownEndpoint(adapter.ptr());
  bool const node = own && id == adapter->entityId() && !adapter->linked_;
  // Most of the time the id is new here: the node goes in with one walk.
  if (!node || !others_.empty() || !adapters_.insert(adapter.ptr())) {
    if (reactor(id) == adapter) return;
    reactorDel(id);
    if (node)
      adapters_.insert(adapter.ptr());
    else
      others_.insert(make<Entry>(id, adapter).ptr());
  }
  if (node) {
    adapter->linked_ = true;
    // A member bound here is read from next.
    keptLastIs(adapter.ptr());
  }
  if (own) {
    ++adapter->kept_;
    flowOutJoin(adapter.ptr());
  }
  // The peer names this entity by the id from now on (In::entity finds it
  // through this table), in place of one entered there before. A weak
  // adapter's entity is not named: it may go while it is streamed.
  if (in_ && !adapter->isWeakReference() && adapter->kivNotifierEntity()) in_->entityDel(id);
}

Ptr<StreamAdapter> Demuxer::reactorDel(EntityId id) noexcept {
  if (lastKept_ && lastKept_->entityId_ == id) lastKept_ = nullptr;
  if (priorKept_ && priorKept_->entityId_ == id) priorKept_ = nullptr;
  Ptr<StreamAdapter> a = adapters_.remove(EntityKey{id});
  if (a) {
    a->linked_ = false;
    // An entity gone before its update: nothing more of it is owed.
    syncingIs(a->syncing_, false);
  } else if (Ptr<Entry> e = others_.empty() ? nullptr : others_.remove(EntityKey{id})) {
    syncingIs(e->syncing, false);
    a = e->adapterTake();
  } else {
    return nullptr;
  }
  if (ownEndpoint(a.ptr()) && a->kept_) --a->kept_;
  if (!a->kept_) flowOutLeave(a.ptr());
  // The entity entered for the id since it was kept goes with it.
  if (in_ && in_->entityEntered(id) && in_->entityEntered(id) == a->kivNotifierEntity())
    in_->entityDel(id);
  return a;
}

void Demuxer::flowOutJoin(StreamAdapter* a) {
  if (a->flowOutAt_ || !a->kept_ || !a->flowOut_) return;
  flowOuts_.push_back(a);
  a->flowOutAt_ = static_cast<U32>(flowOuts_.size());
}

void Demuxer::flowOutLeave(StreamAdapter* a) noexcept {
  U32 const at = a->flowOutAt_;
  if (!at || at > flowOuts_.size() || flowOuts_[at - 1] != a) return;
  flowOuts_[at - 1] = nullptr;
  a->flowOutAt_ = 0;
  ++flowOutGaps_;
  if (!flowOutDepth_) flowOutCompactIfSparse();
}

// Closing up costs the whole walk: only once half of it is gaps, so that a
// dump of many adapters, each leaving after its own pass, stays linear.
void Demuxer::flowOutCompactIfSparse() noexcept {
  if (2 * flowOutGaps_ >= flowOuts_.size()) flowOutCompact();
}

void Demuxer::flowOutCompact() noexcept {
  if (!flowOutGaps_) return;
  U32 const n = static_cast<U32>(flowOuts_.size());
  U32 kept = 0, resume = 0;
  for (U32 i = 0; i < n; ++i) {
    // The next pass starts at the first adapter still there from the old place on.
    if (i == flowOutResume_) resume = kept;
    if (StreamAdapter* const a = flowOuts_[i]) {
      flowOuts_[kept++] = a;
      a->flowOutAt_ = kept;
    }
  }
  flowOutResume_ = resume < kept ? resume : 0;
  flowOutGaps_ = 0;
  if (kept)
    flowOuts_.resize(kept);
  else
    std::vector<StreamAdapter*>().swap(flowOuts_); // most of the time nobody waits
}

Ptr<FlowOut> Demuxer::createFlowOut(Ptr<StreamAdapter> const& adapter,
                                    ConnectDesc const& connection, bool b,
                                    AttributeId startAttributeId) {
  return adapter ? adapter->kivFlowOutCreate(connection, b, startAttributeId) : nullptr;
}

Ptr<FlowIn> Demuxer::flowIn(EntityId id) const noexcept {
  return const_cast<FlowIn*>(flowInOf(id));
}

Ptr<FlowIn> Demuxer::flowInIs(EntityId id) {
  if (FlowIn* f = flowIns_.find(EntityKey{id})) return f;
  Ptr<FlowIn> f;
  // The spare is taken only once nobody else holds it: a holder keeps the
  // flow it had.
  if (spareFlowIn_ && spareFlowIn_->references() == 1) {
    f = std::move(spareFlowIn_);
    f->id_ = id;
    f->aid_ = 0;
    f->handlingTransaction_ = false;
    f->texts_.clear();
  } else {
    spareFlowIn_ = nullptr;
    f = make<FlowIn>(id);
  }
  flowIns_.insert(f.ptr());
  // What its texts hold counts against the input's limit while it is kept.
  f->kivInputIs(in_.ptr());
  return f;
}

void Demuxer::flowInDel(EntityId id) noexcept {
  Ptr<FlowIn> f = flowIns_.remove(EntityKey{id});
  if (!f) return;
  f->kivInputIs(nullptr);
  spareFlowIn_ = std::move(f);
}

void Demuxer::flowInsDrop() noexcept {
  // A flow held elsewhere may outlive the input: it leaves the count first.
  for (auto it = flowIns_.iterator(); it; it.advance())
    it->kivInputIs(nullptr);
  flowIns_.clear();
}

void Demuxer::checkEphemeralEntityDeletion(Ptr<Entity> const& existing, EntityId id, bool) {
  Ptr<StreamAdapter> const a = reactor(id);
  if (a && a->kivNotifierEntity() != existing.ptr()) reactorDel(id);
}

U32 Demuxer::handleInput() {
  Ptr<Demuxer> const self(this);
  // What applying the input writes back goes out together, at the end.
  ConnectionOutBatchAnchor const batch(out_.ptr());
  U32 handled = 0;
  // Held for the call: a record's handling may take the input out of
  // service (in_ null), and it is released all the same.
  Ptr<In> const in = in_;
  // A record whose header an adapter's run read without taking it.
  bool started = false;
  while (in_ && (started || in->hasMessage())) {
    // The record's room goes back to the writer once it is handled, refused
    // or not: a record larger than half the ring would otherwise keep the
    // next one out.
    try {
      handled += handleRecord(in, started);
    } catch (...) {
      in->messageDone();
      if (!in->inStep()) state_ = stateConnecting;
      throw;
    }
    if (!started) in->messageDone();
  }
  // A length the input can never hold, or a stream that ended inside a
  // record: said once, and the endpoint must connect again.
  if (in_ && !in_->inStep()) {
    state_ = stateConnecting;
    in_->faultCheck();
  }
  return handled;
}

U32 Demuxer::handleRecord(Ptr<In> const& input, bool& started) {
  In& in = *input;
  MsgHeader const& h = started ? in.header() : in.nextHeader();
  started = false;
  EntityId const id = h.entityId;
  AttributeId const aid = h.attributeId;
  if (aid == StreamAdapter::kTransactionAttrId) {
    handleTransaction(h);
    return 1;
  }
  // The framework's own bookkeeping: not a record of the model.
  static_assert(kProgressEntityId == StreamAdapter::kRootEntityId);
  if (id == kProgressEntityId) [[unlikely]] {
    if (aid == kProgressAttrId) {
      if (h.variableSize != 0 || h.fixedSize != 8)
        throwAttrLogRecordException("malformed attribute-log progress record");
      peerRead_ = std::max(peerRead_, in.nextU64());
      return 0;
    }
    if (aid == StreamAdapter::kRootAttrId) {
      handleRoot();
      return 1;
    }
  }
  // One lookup for the adapter and its syncing bit; records come in runs of
  // one entity, whose adapter the last lookup found.
  bool* syncing = nullptr;
  StreamAdapter* const found = lastKept_ && lastKept_->entityId_ == id
                                   ? (syncing = &lastKept_->syncing_, lastKept_)
                                   : kept(id, &syncing);
  if (!found) {
    ++recordsDropped_;
    return 1;
  }
  Ptr<StreamAdapter> const a(found);
  // A record read from the adapter's own reverse log is a write-update: the
  // adapter reads it from there and applies it. From any other input it is
  // consumed, and the adapter sends its own value instead.
  Out const* const out = a->nboAttrLogOut().ptr();
  bool const own = out && out->reverseLog() == in_;
  // The peer's sync-mode records frame a synchronisation of each entity:
  // from its resync to its update. The endpoint is synchronising while any
  // entity of a send is: a member's own update says nothing of its owner's.
  U32 mode = StreamAdapter::syncModeNone;
  if (aid == StreamAdapter::kSyncModeAttrId && in.remaining() == 4) {
    U32 const at = in.position();
    mode = in.nextU32();
    in.positionIs(at);
    if (mode == StreamAdapter::syncModeResync) {
      syncingIs(*syncing, true);
      state_ = stateSynchronising;
    }
  }
  if (mode == StreamAdapter::syncModeNone) return a->kivRecordsIn(*this, input, own, started);
  static Ptr<In> const kNone;
  a->handleAttrDeserialization(aid, 0, in.remaining(), own ? kNone : input);
  if (mode == StreamAdapter::syncModeUpdate) {
    // The adapter may have gone while the record was applied.
    if (kept(id, &syncing)) syncingIs(*syncing, false);
    if (!syncing_) state_ = stateSynced;
  }
  return 1;
}

void Demuxer::handleTransaction(MsgHeader const& h) {
  if (h.variableSize != 0 || h.fixedSize != 12)
    throwAttrLogRecordException("malformed attribute-log transaction marker");
  AttributeId const id = in_->nextint();
  U32 const type = in_->nextU32();
  U32 const n = in_->nextU32();
  if (type > StreamAdapter::transactionClose)
    throwAttrLogRecordException("unknown attribute-log transaction type");
  Ptr<StreamAdapter> const a = reactor(h.entityId);
  if (!a) {
    ++recordsDropped_;
    return;
  }
  // A marker frames changes that are applied: it counts only where they
  // are, on the adapter's own reverse log, and on a read-only copy only for
  // a collection its write-updates may change. From any other input its
  // sweep would remove what that input never changed.
  Ptr<Out> const& out = a->nboAttrLogOut();
  if (!out || out->reverseLog() != in_) return;
  // Only a read-only copy has anything to check: no cast on every marker.
  if (a->kivFlag(StreamAdapter::kReadOnlyIn))
    if (auto* const e = kivDynamicCast<Entity::KivNboAttrLogSa>(a.ptr()))
      e->kivWriteUpdateCheck(id);
  a->handleAttrTransaction(id, static_cast<StreamAdapter::AttrTransactionType>(type), n);
}

void Demuxer::handleRoot() {
  auto section = [&](U8 number) {
    PayloadSection const s = in_->nextPayloadSection();
    if (s.number != number) throwAttrLogRecordException("attribute-log root record out of order");
    return s;
  };
  // Most derived first: the first type this process knows is the one built.
  U32 const typesEnd = section(1).size + in_->position();
  KivType const* type = nullptr;
  while (in_->position() < typesEnd) {
    TypeId const t = in_->nextTypeId();
    if (!type) type = KivType::typeNode(t.name());
  }
  if (in_->position() != typesEnd) throwAttrLogRecordException("attribute-log root record garbled");
  PayloadSection const args = section(3);
  U32 const argsAt = in_->position();
  in_->skip(args.size);
  section(4);
  EntityId const id = in_->nextEntityId();
  if (!type || !out_ || reactor(id)) {
    ++recordsDropped_; // a type unknown here, nowhere to stream it, or known already
    return;
  }
  in_->positionIs(argsAt);
  Ptr<Entity> entity;
  {
    ConnectionInSizeAnchor const bound(in_.ptr(), args.size);
    entity = type->newEntity(in_, 0, 0, nullptr);
  }
  if (!entity) return;
  Ptr<Entity::KivNboAttrLogSa> const sa = entity->kivNboAttrLogSaIs(0, 0, out_, nullptr);
  sa->doEntityIdIs(id, this, true);
  // A copy: the hook may put another in its place.
  if (RootEntityHook const hook = rootEntityHook_) hook(entity);
}

void Demuxer::handleFlowOut() {
  Ptr<Demuxer> const self(this);
  Ptr<Out> const out = out_;
  // Once the output has ended nothing is tried: its error is said, once.
  if (!out || !out->ended()) flowOutPass();
  if (out) out->faultCheck();
}

void Demuxer::flowOutPass() {
  // The pass's records go out together, at its end.
  ConnectionOutBatchAnchor const batch(out_.ptr());
  struct Pass {
    Demuxer& d;
    explicit Pass(Demuxer& demux) noexcept : d(demux) { ++d.flowOutDepth_; }
    ~Pass() {
      if (--d.flowOutDepth_ == 0) d.flowOutCompactIfSparse();
    }
  } const pass(*this);
  // A pass starts at the adapter that filled the output in the last one and
  // goes once round the walk: a long dump goes on at once, instead of after
  // every adapter that stands before it. Adapters that join meanwhile stand
  // at the end, and go in this pass when it has not come round yet.
  U32 const from = flowOutResume_ < flowOuts_.size() ? flowOutResume_ : 0;
  flowOutResume_ = 0;
  bool ran = false;
  U32 last = 0;
  auto const run = [&](U32 i) {
    StreamAdapter* const a = flowOuts_[i];
    if (!a) return true;
    if (!a->continueFlowOut()) {
      flowOutResume_ = ran ? last : from;
      return false;
    }
    Ptr<StreamAdapter> const hold(a);
    a->kivFlowOutRun();
    ran = true;
    last = i;
    return true;
  };
  for (U32 i = from; i < flowOuts_.size(); ++i)
    if (!run(i)) return;
  for (U32 i = 0; i < from; ++i)
    if (!run(i)) return;
}

bool Demuxer::flowOutPending() const noexcept {
  // From where the next pass starts: what waits is most likely there, and
  // the gaps that finished adapters left stand before it.
  U32 const n = static_cast<U32>(flowOuts_.size());
  U32 const from = flowOutResume_ < n ? flowOutResume_ : 0;
  for (U32 k = 0; k < n; ++k) {
    StreamAdapter const* const a = flowOuts_[(from + k) % n];
    if (a && a->kivFlowOutPending()) return true;
  }
  return false;
}

void Demuxer::inputDel() noexcept {
  // One at a time, each with its entity-table entry: releasing an adapter
  // may run code that looks at the table. The walk resumes after each
  // removal, so the map is crossed once; what that code adds meanwhile may
  // stand behind it and goes after.
  for (auto it = adapters_.iterator(); it; it.advance())
    reactorDel(it->entityId());
  for (auto it = others_.iterator(); it; it.advance())
    reactorDel(it->id());
  for (;;) {
    if (StreamAdapter* a = adapters_.first())
      reactorDel(a->entityId());
    else if (Entry* e = others_.first())
      reactorDel(e->id());
    else
      break;
  }
  flowInsDrop();
  flowOutCompact();
  if (in_ && in_->demux() == this) in_->demuxIs(nullptr);
  in_ = nullptr;
  out_ = nullptr;
}

void demuxDel(In* in) noexcept {
  Demuxer* d = in ? in->demux() : nullptr;
  if (!d) return;
  Ptr<Demuxer> const hold(d);
  d->inputDel();
  for (auto& slot : manager().demuxers_)
    if (slot.ptr() == d) slot = nullptr;
}

DemuxerManager::Iterator::Iterator(DemuxerManager const* m, U32 index) noexcept : manager_(m) {
  at(index);
}

void DemuxerManager::Iterator::at(U32 index) noexcept {
  auto const& all = manager_->demuxers_;
  while (index < all.size() && !all[index])
    ++index;
  index_ = index;
  current_ = index < all.size() ? all[index] : nullptr;
}

void DemuxerManager::Iterator::advance() noexcept {
  if (current_) at(index_ + 1);
}

} // namespace NboAttrLog

Ptr<NboAttrLog::Demuxer> demuxFor(NboAttrLog::In const* in) noexcept {
  return in ? in->demux() : nullptr;
}

NboAttrLog::DemuxerManager* globalNboAttrLogDemuxerManager() noexcept {
  return &NboAttrLog::manager();
}

} // namespace Kiv
