// What a state adapter still has to send to one reader.
#pragma once

#include <Kiv/ConnectDesc.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace Kiv {

class StreamAdapter;

namespace NboAttrLog {

class Out;

// The flow-out state of one adapter: where the framework's next pass
// resumes, the dump bookmark, the unsent rest of a text and the aborts
// still to be sent. Each adapter class that streams attributes of its own
// derives a class with its dirty and synced bits. The adapter holds its
// state by a count; the state points back at it without one.
class FlowOut : public PtrInterface {
public:
  // Data bits.
  static constexpr U8 kNoCollectionDump = 0x4; // only dirty keys are sent
  static constexpr U8 kWriteFailed = 0x10;     // a write of this pass failed: pause
  // The start id a handler passes when it defers one change: it marks
  // nothing, and the handler then marks what it deferred.
  static constexpr AttributeId kMarkNothing = 0x7fffffff;
  // The adapter levels whose marks the class holds (FlowOutMarks): none.
  static constexpr U8 kLevels = 0;

  // The unsent rest of a text: whose it is, the text and where to resume.
  struct ValueIter {
    AttributeId attributeId;
    String8 text;
    I32 position;
  };

  FlowOut(Ptr<Out> const& out, Ptr<StreamAdapter> const& adapter, ConnectDesc const& connection,
          bool, AttributeId startAttributeId);
  ~FlowOut() override;
  // Frees the state: its memory goes back to the block it was made in (a
  // dump's child states, StreamAdapter::ChildStates), or to the heap.
  void operator delete(FlowOut* state, std::destroying_delete_t) noexcept;

  Ptr<Out> const& out() const noexcept { return out_; }
  StreamAdapter* adapter() const noexcept { return adapter_; }
  ConnectDesc const& connection() const noexcept { return connection_; }
  AttributeId startAttributeId() const noexcept { return start_; }
  // True when a state started at `start` counts attribute `id` as unsent:
  // ids compare as unsigned numbers, so a negative start marks nothing.
  static bool marks(AttributeId start, AttributeId id) noexcept {
    return static_cast<U32>(start) <= static_cast<U32>(id);
  }

  // The attribute whose output is in progress or was deferred last.
  AttributeId attrId() const noexcept { return attrId_; }
  void attrIdIs(AttributeId id) noexcept { attrId_ = id; }
  U8 kivDataBits() const noexcept { return dataBits_; }
  void kivDataBitsIs(U8 bits) noexcept { dataBits_ = bits; }
  U32 outstandingKeys() const noexcept { return outstandingKeys_; }
  void outstandingKeysIs(U32 n) noexcept { outstandingKeys_ = n; }

  // The key at which a paused dump of collection `id` resumes. At most one
  // is kept; storing a second fails.
  AttributeId bookmark() const noexcept { return bookmark_ ? bookmark_->id : 0; }
  template <class K> bool kivFlowOutBookmarkEnq(AttributeId id, K const& key);
  // Takes the bookmark out when it is collection `id`'s, with a key of K.
  template <class K> std::optional<K> kivFlowOutBookmarkDeq(AttributeId id);
  void bookmarkIs(std::nullptr_t) noexcept { bookmark_.reset(); }

  // The unsent rest of a text. At most one is kept; storing a second fails.
  ValueIter const* valueIter() const noexcept { return valueIter_.get(); }
  bool kivFlowOutValueEnq(AttributeId id, String8 text, I32 position);
  // Takes the rest out when it is attribute `id`'s; another's stays.
  std::optional<ValueIter> kivFlowOutValueDeq(AttributeId id);
  void valueIterIs(std::nullptr_t) noexcept { valueIter_.reset(); }

  // The collections whose open transactions must be aborted, in order.
  AttributeId pendingAbort() const noexcept { return aborts_.empty() ? 0 : aborts_.front(); }
  U32 pendingAborts() const noexcept { return static_cast<U32>(aborts_.size()); }
  // False when `id` is pending already.
  bool pendingAbortIs(AttributeId id);
  bool pendingAbortDel(AttributeId id) noexcept;

  // True while anything is left to send. Here: a bookmark, a text rest or
  // an abort; derived classes add their bits.
  virtual bool hasDirtyAttributes() const;

  // Where the framework's next pass over the adapter starts.
  AttributeId resumeAttrId() const noexcept { return resume_; }
  void resumeAttrIdIs(AttributeId id) noexcept { resume_ = id; }

  // The kLevels of the state's own class: an adapter's state is of one of
  // its levels' classes, each derived from the one below, so a level whose
  // class has no more levels than this may take the state as its own.
  U8 kivLevels() const noexcept { return levels_; }

protected:
  void kivLevelsIs(U8 levels) noexcept { levels_ = levels; }

private:
  friend class Kiv::StreamAdapter;
  struct Bookmark {
    explicit Bookmark(AttributeId i) noexcept : id(i) {}
    virtual ~Bookmark() = default;
    AttributeId id;
  };
  template <class K> struct BookmarkOf : Bookmark {
    BookmarkOf(AttributeId i, K const& k) : Bookmark(i), key(k) {}
    K key;
  };

  Ptr<Out> out_;
  StreamAdapter* adapter_;
  ConnectDesc connection_;
  AttributeId start_;
  AttributeId attrId_ = 0;
  AttributeId resume_ = 0;
  U8 dataBits_ = 0;
  U8 levels_ = 0;
  // Its place in the block it was made in (0: an allocation of its own),
  // and the size of a place there, as a child adapter keeps them.
  U8 blockPlace_ = 0;
  U8 blockStride_ = 0;
  U32 outstandingKeys_ = 0;
  std::unique_ptr<Bookmark> bookmark_;
  std::unique_ptr<ValueIter> valueIter_;
  std::vector<AttributeId> aborts_;
};

template <class K> bool FlowOut::kivFlowOutBookmarkEnq(AttributeId id, K const& key) {
  if (bookmark_) return false;
  bookmark_ = std::make_unique<BookmarkOf<K>>(id, key);
  return true;
}

template <class K> std::optional<K> FlowOut::kivFlowOutBookmarkDeq(AttributeId id) {
  auto* b = dynamic_cast<BookmarkOf<K>*>(bookmark_.get());
  if (!b || b->id != id) return std::nullopt;
  std::optional<K> key(std::move(b->key));
  bookmark_.reset();
  return key;
}

// The marks of an adapter class's flow-out state, on `Base`: one word in
// which bit (id - kFirst) belongs to attribute id. A bit of kDirty is set
// while a scalar's or a text's change is unsent; a bit of kSynced once a
// collection has gone whole. Built with a start id, it counts every
// attribute from that id on as unsent, and every one before it as sent.
template <class Base, AttributeId kFirst, U32 kDirty, U32 kSynced = 0>
class FlowOutMarks : public Base {
public:
  static constexpr U32 kDirtyBits = kDirty;
  static constexpr U32 kSyncedBits = kSynced;
  static constexpr U8 kLevels = Base::kLevels + 1;
  static_assert((kDirty & kSynced) == 0, "an attribute is a scalar or a collection, not both");

  FlowOutMarks(Ptr<Out> const& out, Ptr<StreamAdapter> const& adapter,
               ConnectDesc const& connection, bool b, AttributeId startAttributeId)
      : Base(out, adapter, connection, b, startAttributeId) {
    // The most derived class's constructor runs last: its count stands.
    this->kivLevelsIs(kLevels);
    // Bit i is unsent when FlowOut::marks(start, kFirst + i): all of them
    // from bit (start - kFirst) on.
    U32 const start = static_cast<U32>(startAttributeId), first = static_cast<U32>(kFirst);
    U32 const unsent = start <= first       ? ~U32{0}
                       : start - first < 32 ? ~U32{0} << (start - first)
                                            : 0;
    marks_ = (kDirty & unsent) | (kSynced & ~unsent);
  }

  // True for the scalars and texts this class marks.
  static constexpr bool kivStreams(AttributeId id) noexcept { return bitOf(id, kDirty) != 0; }

  // The mark word, to read or change in place.
  U32& markWord() noexcept { return marks_; }
  U32 markWord() const noexcept { return marks_; }

  // The dirty bit of `id`, this class's or a base class's.
  bool isDirty(AttributeId id) const noexcept {
    if (U32 const bit = bitOf(id, kDirty)) return marks_ & bit;
    if constexpr (requires(Base const& b) { b.isDirty(id); }) return Base::isDirty(id);
    return false;
  }
  void isDirtyIs(AttributeId id, bool dirty) noexcept {
    if (U32 const bit = bitOf(id, kDirty)) return markIs(bit, dirty);
    if constexpr (requires(Base & b) { b.isDirtyIs(id, dirty); }) Base::isDirtyIs(id, dirty);
  }
  // The synced bit of collection `id`.
  bool hasSynced(AttributeId id) const noexcept { return marks_ & bitOf(id, kSynced); }
  void hasSyncedIs(AttributeId id, bool synced) noexcept {
    if (U32 const bit = bitOf(id, kSynced)) markIs(bit, synced);
  }

  // What the base has left, a dirty scalar, or a collection not yet whole.
  bool hasDirtyAttributes() const override {
    return Base::hasDirtyAttributes() || (marks_ & kDirty) != 0 || (marks_ & kSynced) != kSynced;
  }

private:
  // The bit of `id` when it is one of `mask`, else 0.
  static constexpr U32 bitOf(AttributeId id, U32 mask) noexcept {
    if (id < kFirst || id - kFirst >= 32) return 0;
    return mask & (U32{1} << (id - kFirst));
  }
  void markIs(U32 bit, bool on) noexcept { marks_ = on ? marks_ | bit : marks_ & ~bit; }

  U32 marks_ = 0;
};

} // namespace NboAttrLog
} // namespace Kiv
