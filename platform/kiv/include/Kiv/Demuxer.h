// The demultiplexer of an attribute-log input, and the manager of them all.
#pragma once

#include <Kiv/ConnectDesc.h>
#include <Kiv/EntityKey.h>
#include <Kiv/FlowIn.h>
#include <Kiv/HashMap.h>
#include <Kiv/NboAttrLog.h>

#include <functional>
#include <vector>

namespace Kiv {

class StreamAdapter;

namespace NboAttrLog {

class FlowOut;

// Serves one attribute-log input: it keeps the state adapters of its
// endpoint by entity id, hands each record read from the input to the
// adapter it names, keeps the incoming flows per entity, and runs the
// flow-out passes of its adapters. It holds its input and its adapters by
// a count; the input points back at it without one. The manager keeps it
// until demuxDel.
class Demuxer : public PtrInterface {
public:
  // How far the endpoint has come. Synchronising from the peer's first
  // resync record until every entity that had one has had its update:
  // stateSynced means the whole send arrived. Connecting again once the
  // input's framing broke.
  enum State : U32 { stateConnecting = 0, stateSynchronising = 1, stateSynced = 2 };

  explicit Demuxer(Ptr<In> const& in);
  ~Demuxer() override;

  Ptr<In> const& input() const noexcept { return in_; }
  // The output of the same endpoint, on which the adapters of the entities
  // that root records announce are made; kept once known.
  Ptr<Out> const& output() const noexcept { return out_; }
  void outputIs(Ptr<Out> const& out) noexcept { out_ = out; }
  State state() const noexcept { return state_; }
  void stateIs(State state) noexcept { state_ = state; }
  // Set by the framework when the input belongs to a message channel.
  bool channelFlag() const noexcept { return channelFlag_; }
  void channelFlagIs(bool flag) noexcept { channelFlag_ = flag; }

  // The adapters by entity id. An adapter under an id receives the records
  // that name it; its entity is entered in the input's entity table, so the
  // peer's references to it resolve (unless the adapter is weak).
  Ptr<StreamAdapter> reactor(EntityId id) const noexcept;
  U32 reactors() const noexcept { return adapters_.size() + others_.size(); }
  // Keeps `adapter` under `id`, in place of any other.
  void reactorIs(EntityId id, Ptr<StreamAdapter> const& adapter);
  // Lets go of the adapter under `id`; returns it, or null.
  Ptr<StreamAdapter> reactorDel(EntityId id) noexcept;
  // The adapter kept here that serves `entity` on `out`, or null.
  Ptr<StreamAdapter> reactorFor(Entity const* entity, Out const* out) const noexcept;

  // The flow-out state of `adapter` for a change it cannot send now; ends
  // in the adapter's flowOutIs when it has none yet.
  Ptr<FlowOut> createFlowOut(Ptr<StreamAdapter> const& adapter, ConnectDesc const& connection,
                             bool b, AttributeId startAttributeId);

  // The incoming flow of an entity, or null.
  Ptr<FlowIn> flowIn(EntityId id) const noexcept;
  // The same, uncounted; most of the time there is no flow at all.
  FlowIn const* flowInOf(EntityId id) const noexcept {
    return flowIns_.empty() ? nullptr : flowIns_.find(EntityKey{id});
  }
  // The flow of `id`, made when there is none.
  Ptr<FlowIn> flowInIs(EntityId id);
  void flowInDel(EntityId id) noexcept;

  // Told of each entity a root record builds here, with its adapter bound
  // to the record's entity id already, so that the records after it apply
  // to it: how a client finds the copies the peer announces. Called inside
  // handleInput; what it raises leaves handleInput after the record, and
  // the entity stays built. Null: nobody is told.
  using RootEntityHook = std::function<void(Ptr<Entity> const& entity)>;
  void rootEntityHookIs(RootEntityHook hook) { rootEntityHook_ = std::move(hook); }

  // Enumerated values received that their type did not know.
  U32 unknownEnums() const noexcept { return unknownEnums_; }
  void unknownEnumsInc(U32 n) noexcept { unknownEnums_ += n; }
  // Records read that no adapter here takes.
  U32 recordsDropped() const noexcept { return recordsDropped_; }
  // How far the peer had read this side's output when it wrote the record
  // being handled, as its latest progress record said (bytes; 0: not said).
  U64 peerRead() const noexcept { return peerRead_; }

  // Before a member with entity id `id` is created or found as `existing`:
  // an adapter under `id` that serves another entity is a leftover of an
  // entity gone, and is let go.
  void checkEphemeralEntityDeletion(Ptr<Entity> const& existing, EntityId id, bool);

  // Reads every whole record that has arrived and hands each to its
  // adapter. A root record of an entity not known yet has the first type of
  // its list that this process knows build the entity from its arguments;
  // the entity gets an adapter on output() bound to the record's entity id.
  // Each record is released once handled, so its room goes back to the
  // writer. A record that is malformed, or that its adapter refuses, is
  // released too and raises its error here; the records after it stay to be
  // read by the next call. Returns the number of records handled (the
  // framework's progress records, which only it reads, are not counted).
  U32 handleInput();
  // One flow-out pass over the adapters with something to send, while the
  // output can take more. Only the adapters that hold a flow-out state are
  // walked, in the order they got it: an adapter whose pass finds nothing
  // left gives its state up and leaves the walk. Once the output has ended
  // (a send failed) no pass runs; the error is raised once, by this call or
  // by the output's flush(), whichever comes first (Connection::Out).
  void handleFlowOut();
  // True while a pass here would send something: never once the output
  // can send nothing more.
  bool flowOutPending() const noexcept;

  // The demultiplexer kept with an input, made when there is none; `out`,
  // when given, is the output of the same endpoint.
  static Ptr<Demuxer> demuxerIs(Ptr<In> const& in, Ptr<Out> const& out = nullptr);

private:
  friend class Kiv::StreamAdapter;
  friend class Kiv::Entity::KivNboAttrLogSa;
  friend class In;
  class Entry;
  // The records handled from the next one on (0: the framework's
  // bookkeeping, which handleInput does not count); `started` as
  // StreamAdapter::kivRecordsIn leaves it, and on entry when the next
  // record's header was read already.
  U32 handleRecord(Ptr<In> const& in, bool& started);
  // True while the record just read, whose header names entity `id` and
  // attribute `aid`, goes to `adapter` as the one before it did: the
  // adapter is still the one kept under the id, on this input, and the
  // record is a plain one, for the adapter alone.
  bool kivRunGoesOn(StreamAdapter const* adapter, EntityId id, AttributeId aid,
                    In const* in) const noexcept;
  void flowOutPass();
  void handleTransaction(MsgHeader const& h);
  void handleRoot();
  // The adapter under `id`, uncounted, and its syncing bit; null when none.
  StreamAdapter* kept(EntityId id, bool** syncing = nullptr) const noexcept;
  // Makes `a`, a node, the one found last.
  void keptLastIs(StreamAdapter* a) const noexcept;
  void syncingIs(bool& bit, bool syncing) noexcept;
  void inputDel() noexcept;
  // Lets go of every incoming flow, taking its texts off the input's count.
  void flowInsDrop() noexcept;
  // The walk of the passes: an adapter of this endpoint joins it while it
  // is kept here and holds a flow-out state, and leaves it when either ends.
  void flowOutJoin(StreamAdapter* adapter);
  bool ownEndpoint(StreamAdapter const* adapter) const noexcept;
  void flowOutLeave(StreamAdapter* adapter) noexcept;
  // Closes the gaps the adapters that left have made, outside a pass.
  void flowOutCompact() noexcept;
  void flowOutCompactIfSparse() noexcept;
  friend void demuxDel(In* in) noexcept;

  Ptr<In> in_;
  Ptr<Out> out_;
  // The adapters of this endpoint under their own ids are the table's
  // nodes; any other (another endpoint's, or under another id) has an entry.
  HashMap<StreamAdapter, EntityKey> adapters_;
  // The node the last lookup found: records come in runs of one entity.
  // It stays a node of adapters_ under its id until reactorDel forgets it.
  mutable StreamAdapter* lastKept_ = nullptr;
  // The one found before it, kept alike: a member's run of records stands
  // between two of its owner's.
  mutable StreamAdapter* priorKept_ = nullptr;
  HashMap<Entry, EntityKey> others_;
  HashMap<FlowIn, EntityKey> flowIns_;
  // The last flow that ended, for the next one: every collection a dump
  // sends opens and closes one.
  Ptr<FlowIn> spareFlowIn_;
  State state_ = stateConnecting;
  U32 unknownEnums_ = 0;
  U32 recordsDropped_ = 0;
  U32 syncing_ = 0; // entities between their resync and their update
  U64 peerRead_ = 0;
  bool channelFlag_ = false;
  RootEntityHook rootEntityHook_;
  // The adapters the passes walk (see flowOutJoin), in the order they
  // joined; one that left leaves its place empty until the walk is closed up.
  std::vector<StreamAdapter*> flowOuts_;
  U32 flowOutGaps_ = 0;
  U32 flowOutDepth_ = 0; // passes running
  // Where the next flow-out pass starts: the place of the adapter that ran
  // last before the output filled.
  U32 flowOutResume_ = 0;
};

// Every demultiplexer of the process. It holds each by a count until
// demuxDel.
class DemuxerManager {
public:
  // A walk over the demultiplexers; one removed meanwhile is passed over.
  class Iterator {
  public:
    Demuxer* ptr() const noexcept { return current_.ptr(); }
    Demuxer* operator->() const noexcept { return current_.ptr(); }
    explicit operator bool() const noexcept { return bool(current_); }
    void advance() noexcept;

  private:
    friend class DemuxerManager;
    Iterator(DemuxerManager const* m, U32 index) noexcept;
    void at(U32 index) noexcept;
    DemuxerManager const* manager_;
    U32 index_;
    Ptr<Demuxer> current_;
  };

  Iterator nboDemuxerIterator() const noexcept { return Iterator(this, 0); }
  U32 demuxers() const noexcept { return static_cast<U32>(demuxers_.size()); }

private:
  friend class Demuxer;
  friend class Kiv::StreamAdapter;
  friend void demuxDel(In* in) noexcept;
  // A removed demultiplexer's slot stays, empty, until a new one takes it,
  // so walks keep their place.
  std::vector<Ptr<Demuxer>> demuxers_;
};

} // namespace NboAttrLog

// The demultiplexer serving `in`, or null.
Ptr<NboAttrLog::Demuxer> demuxFor(NboAttrLog::In const* in) noexcept;
// The one demultiplexer manager.
NboAttrLog::DemuxerManager* globalNboAttrLogDemuxerManager() noexcept;

namespace NboAttrLog {
// Takes `in` out of service: its demultiplexer lets go of its adapters,
// flows and input, and leaves the manager.
void demuxDel(In* in) noexcept;
} // namespace NboAttrLog

} // namespace Kiv
