// The framework's hash map of counted members, chained through their own links.
#pragma once

#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <cstring>
#include <iterator>
#include <utility>

namespace Kiv {

// The 32 bits a key hashes to: an integer is its own hash, a name hashes
// its text. Every process must agree on them.
constexpr U32 keyHash(U8 key) noexcept { return key; }
constexpr U32 keyHash(U16 key) noexcept { return key; }
constexpr U32 keyHash(U32 key) noexcept { return key; }
inline U32 keyHash(Name const& key) noexcept { return key.hash(); }

constexpr U32 bitReverse(U32 x) noexcept {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  return __builtin_bswap32(x);
}

namespace detail {

// What a bucket keeps of its first member's key besides the count. A key
// the member holds in place (an integer) costs nothing more to read once the
// member is reached, so the bucket keeps nothing.
template <class Key> struct BucketHead {
  static constexpr bool kKept = false;
  void keep(Key const&, U32) noexcept {}
};

// A name's text lies apart from its member: trying a member by name reads
// the member, then its text. The bucket keeps the first member's position
// and text (a short text in place, a longer one by where it lies), so a
// lookup compares the text straight from the bucket, skips a first member
// of another position unread, and reaches the member it returns alongside
// the text, or without waiting on it at all.
template <> struct BucketHead<Name> {
  static constexpr bool kKept = true;
  static constexpr U32 kInPlace = sizeof(char const*);
  void keep(Name const& key, U32 p) noexcept {
    pos = p;
    size = static_cast<U32>(key.view().size());
    if (size <= kInPlace)
      std::memcpy(chars, key.view().data(), size);
    else
      text = key.view().data();
  }
  bool is(Name const& key, U32 p) const noexcept {
    return p == pos && key.view().size() == size &&
           std::memcmp(key.view().data(), size <= kInPlace ? chars : text, size) == 0;
  }
  U32 pos = 0;
  U32 size = 0;
  union {
    char const* text = nullptr;
    char chars[kInPlace];
  };
};

} // namespace detail

// An intrusive map of counted members by key. `Member` (usually `T`
// itself) supplies the key, `Key fwkKey() const`, which must not change
// while the member is in the map (a name not even for an equal one: a
// bucket may point at its text), and the chain link, a `Ptr<T> fwkHmNext_`
// that only the map touches (members befriend `HashMap`).
//
// A key's bucket is the top bits of its reversed hash, and every chain is
// kept ordered by (reversed hash, key). The whole map therefore iterates in
// that order whatever its bucket count, and an iterator can find its place
// again after the map changed. The map holds one count per member: a bucket
// holds its first member, each member the next one.
template <class T, class Key, class Member = T> class HashMap {
public:
  using element_type = T;
  using member_type = Member;
  using key_type = Key;
  template <class U> class IteratorT;
  using Iterator = IteratorT<T>;
  using IteratorConst = IteratorT<T const>;

  // `initialSize` buckets, rounded up to a power of two; none is allocated
  // before the first insert.
  explicit HashMap(U32 initialSize = 4) noexcept {
    while (log2_ < kMaxLog2 && (U32{1} << log2_) < initialSize)
      ++log2_;
  }
  ~HashMap() { clear(); }
  HashMap(HashMap const&) = delete;
  HashMap& operator=(HashMap const&) = delete;

  // Changes on every insert and removal; iterators compare it.
  U32 stamp() const noexcept { return stamp_; }
  U32 size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  U32 log2Buckets() const noexcept { return log2_; }
  U32 bucketCount() const noexcept { return U32{1} << log2_; }

  // A key's place in the iteration order.
  static U32 position(Key const& key) noexcept { return bitReverse(keyHash(key)); }

  T* find(Key const& key) noexcept { return std::as_const(*this).findSlot(key); }
  T const* find(Key const& key) const noexcept { return findSlot(key); }

  // Takes a count on `member`. False, taking nothing, when its key is in
  // the map already.
  bool insert(T* member);
  // Takes the member out of the map and hands over the map's count; null
  // when absent.
  Ptr<T> remove(Key const& key) noexcept;
  // The same, only when `member` itself is in the map (not another member
  // under its key).
  Ptr<T> removeMember(T const* member) noexcept;
  // Releases every member, one at a time, telling nobody.
  void clear() noexcept;

  // Walks in iteration order.
  T* first() const noexcept { return findNextBucket(0); }
  // The first member after where `key` stands or would stand.
  T* findNextG(Key const& key) const noexcept;
  // The first member of the first non-empty bucket from `bucket` on.
  T* findNextBucket(U32 bucket) const noexcept;
  // The first member at or after where a key of hash `hash` would stand.
  T* startAtHash(U32 hash) const noexcept;

  Iterator iterator() noexcept { return Iterator(this, first()); }
  IteratorConst iterator() const noexcept { return IteratorConst(this, first()); }
  // Positioned at `key`'s member, or at the first one after where it
  // would stand: a paused walk resumes there without a copy.
  Iterator iteratorAt(Key const& key) noexcept {
    T* m = find(key);
    return Iterator(this, m ? m : findNextG(key));
  }
  IteratorConst iteratorAt(Key const& key) const noexcept {
    T const* m = find(key);
    return IteratorConst(this, const_cast<T*>(m ? m : findNextG(key)));
  }
  Iterator begin() noexcept { return iterator(); }
  IteratorConst begin() const noexcept { return iterator(); }
  std::default_sentinel_t end() const noexcept { return {}; }

private:
  static constexpr U32 kMaxLog2 = 30;

  static decltype(auto) keyOf(T const& m) noexcept {
    return static_cast<Member const&>(m).fwkKey();
  }
  static Ptr<T>& link(T& m) noexcept { return static_cast<Member&>(m).fwkHmNext_; }
  static T* next(T const& m) noexcept { return static_cast<Member const&>(m).fwkHmNext_.ptr(); }
  static U32 bucketOf(U32 pos, U32 log2) noexcept { return log2 ? pos >> (32 - log2) : 0; }
  // True when `m` stands before (pos, key).
  static bool before(T const& m, U32 pos, Key const& key) noexcept {
    U32 p = position(keyOf(m));
    return p < pos || (p == pos && keyOf(m) < key);
  }

  // A bucket: its first member, holding the map's count on it, and what it
  // keeps of that member's key (detail::BucketHead).
  struct Bucket {
    Ptr<T> head;
    [[no_unique_address]] detail::BucketHead<Key> key;
  };
  static constexpr bool kHeadKept = detail::BucketHead<Key>::kKept;
  static_assert(kHeadKept || sizeof(Bucket) == sizeof(Ptr<T>));

  T* findSlot(Key const& key) const noexcept;
  // Brings what `b` keeps of its first member up to date after that changed.
  static void headChanged(Bucket& b) noexcept {
    if constexpr (kHeadKept)
      if (b.head) b.key.keep(keyOf(*b.head), position(keyOf(*b.head)));
  }
  // The slot (bucket or link) holding `key`'s member in `b`, the bucket of
  // position `pos`; null when absent.
  Ptr<T>* keySlot(Bucket& b, U32 pos, Key const& key) noexcept;
  // Takes the member in slot `s` of bucket `b` out of the map.
  Ptr<T> unlink(Bucket& b, Ptr<T>* s) noexcept;
  // The slot (bucket or link) holding the first member at or after (pos, key).
  Ptr<T>* slotFrom(U32 pos, Key const& key) noexcept;
  // The first bucket from `bucket` on that holds a member, or bucketCount().
  U32 nonEmptyFrom(U32 bucket) const noexcept;
  void grow();

  U32 stamp_ = 0;
  U32 size_ = 0;
  U32 log2_ = 0;
  Bucket* buckets_ = nullptr;
};

// A position in a map, holding its current member by a count. After the map
// changed it continues from its member's key, so it stays usable while that
// member, or any other, is removed.
template <class T, class Key, class Member>
template <class U>
class HashMap<T, Key, Member>::IteratorT {
public:
  IteratorT() noexcept = default;

  U* ptr() const noexcept { return current_.ptr(); }
  U* operator->() const noexcept { return current_.ptr(); }
  U& operator*() const noexcept { return *current_; }
  Ptr<U> const& member() const noexcept { return current_; }
  explicit operator bool() const noexcept { return bool(current_); }
  friend bool operator==(IteratorT const& it, std::default_sentinel_t) noexcept {
    return !it.current_;
  }

  void advance() noexcept;
  IteratorT& operator++() noexcept {
    advance();
    return *this;
  }

private:
  friend class HashMap;
  IteratorT(HashMap const* map, T* first) noexcept : map_(map) { at(first); }
  void at(T* member) noexcept;

  HashMap const* map_ = nullptr;
  Ptr<U> current_;
  U32 stamp_ = 0;
  U32 bucket_ = 0;
};

template <class T, class K, class M>
Ptr<T>* HashMap<T, K, M>::keySlot(Bucket& b, U32 pos, K const& key) noexcept {
  Ptr<T>* s = &b.head;
  if constexpr (kHeadKept) {
    // Chains are ordered by position: a first member past the key's means
    // the key is absent.
    if (!*s || pos < b.key.pos) return nullptr;
    if (b.key.is(key, pos)) return s;
    s = &link(**s);
  }
  while (*s && !(keyOf(**s) == key))
    s = &link(**s);
  return *s ? s : nullptr;
}

template <class T, class K, class M> T* HashMap<T, K, M>::findSlot(K const& key) const noexcept {
  if (size_ == 0) return nullptr;
  U32 const pos = position(key);
  auto* self = const_cast<HashMap*>(this);
  Ptr<T>* s = self->keySlot(self->buckets_[bucketOf(pos, log2_)], pos, key);
  return s ? s->ptr() : nullptr;
}

template <class T, class K, class M>
Ptr<T>* HashMap<T, K, M>::slotFrom(U32 pos, K const& key) noexcept {
  Ptr<T>* s = &buckets_[bucketOf(pos, log2_)].head;
  while (*s && before(**s, pos, key))
    s = &link(**s);
  return s;
}

template <class T, class K, class M> bool HashMap<T, K, M>::insert(T* member) {
  K const& key = keyOf(*member);
  U32 const pos = position(key);
  if (!buckets_) buckets_ = new Bucket[bucketCount()];
  Ptr<T>* s = slotFrom(pos, key);
  if (*s && keyOf(**s) == key) return false;
  // A map of names grows at half load: a member past the first of its chain
  // is reached through the member before it, and its text is a miss more.
  if ((kHeadKept ? 2 * size_ : size_) >= bucketCount() && log2_ < kMaxLog2) {
    grow();
    s = slotFrom(pos, key);
  }
  link(*member) = std::move(*s);
  *s = Ptr<T>(member);
  Bucket& b = buckets_[bucketOf(pos, log2_)];
  if (s == &b.head) headChanged(b);
  ++size_;
  ++stamp_;
  return true;
}

template <class T, class K, class M> void HashMap<T, K, M>::grow() {
  U32 const n = bucketCount();
  auto* grown = new Bucket[2 * n];
  // A chain is ordered by reversed hash, so the next bit of the position
  // splits it in two without reordering.
  for (U32 i = 0; i < n; ++i) {
    Ptr<T>* s = &buckets_[i].head;
    while (*s && bucketOf(position(keyOf(**s)), log2_ + 1) == 2 * i)
      s = &link(**s);
    grown[2 * i + 1].head = std::move(*s);
    headChanged(grown[2 * i + 1]);
    grown[2 * i] = std::move(buckets_[i]);
  }
  delete[] buckets_;
  buckets_ = grown;
  ++log2_;
}

template <class T, class K, class M>
Ptr<T> HashMap<T, K, M>::unlink(Bucket& b, Ptr<T>* s) noexcept {
  Ptr<T> out = std::move(*s);
  *s = std::move(link(*out));
  if (s == &b.head) headChanged(b);
  --size_;
  ++stamp_;
  return out;
}

template <class T, class K, class M> Ptr<T> HashMap<T, K, M>::remove(K const& key) noexcept {
  if (size_ == 0) return nullptr;
  U32 const pos = position(key);
  Bucket& b = buckets_[bucketOf(pos, log2_)];
  Ptr<T>* s = keySlot(b, pos, key);
  return s ? unlink(b, s) : nullptr;
}

template <class T, class K, class M>
Ptr<T> HashMap<T, K, M>::removeMember(T const* member) noexcept {
  if (!member || size_ == 0) return nullptr;
  Bucket& b = buckets_[bucketOf(position(keyOf(*member)), log2_)];
  Ptr<T>* s = &b.head;
  while (*s && s->ptr() != member)
    s = &link(**s);
  return *s ? unlink(b, s) : nullptr;
}

template <class T, class K, class M> void HashMap<T, K, M>::clear() noexcept {
  if (!buckets_) return;
  // Empty the map before releasing anything: a member's release may run
  // code that looks at it.
  Bucket* old = std::exchange(buckets_, nullptr);
  U32 const n = bucketCount();
  size_ = 0;
  ++stamp_;
  for (U32 i = 0; i < n; ++i) {
    // One member at a time, so a long chain never recurses.
    for (Ptr<T> m = std::move(old[i].head); m;) {
      Ptr<T> rest = std::move(link(*m));
      m = std::move(rest);
    }
  }
  delete[] old;
}

template <class T, class K, class M> U32 HashMap<T, K, M>::nonEmptyFrom(U32 bucket) const noexcept {
  U32 const n = size_ ? bucketCount() : 0;
  while (bucket < n && !buckets_[bucket].head)
    ++bucket;
  return bucket < n ? bucket : bucketCount();
}

template <class T, class K, class M>
T* HashMap<T, K, M>::findNextBucket(U32 bucket) const noexcept {
  U32 b = nonEmptyFrom(bucket);
  return b < bucketCount() ? buckets_[b].head.ptr() : nullptr;
}

template <class T, class K, class M> T* HashMap<T, K, M>::findNextG(K const& key) const noexcept {
  if (size_ == 0) return nullptr;
  U32 const pos = position(key);
  U32 const b = bucketOf(pos, log2_);
  T* m = buckets_[b].head.ptr();
  while (m && (before(*m, pos, key) || keyOf(*m) == key))
    m = next(*m);
  return m ? m : findNextBucket(b + 1);
}

template <class T, class K, class M> T* HashMap<T, K, M>::startAtHash(U32 hash) const noexcept {
  if (size_ == 0) return nullptr;
  U32 const pos = bitReverse(hash);
  U32 const b = bucketOf(pos, log2_);
  T* m = buckets_[b].head.ptr();
  while (m && position(keyOf(*m)) < pos)
    m = next(*m);
  return m ? m : findNextBucket(b + 1);
}

template <class T, class K, class M>
template <class U>
void HashMap<T, K, M>::IteratorT<U>::at(T* member) noexcept {
  current_ = member;
  stamp_ = map_->stamp_;
  bucket_ = member ? bucketOf(position(keyOf(*member)), map_->log2_) : 0;
}

template <class T, class K, class M>
template <class U>
void HashMap<T, K, M>::IteratorT<U>::advance() noexcept {
  if (!current_) return;
  if (stamp_ != map_->stamp_) return at(map_->findNextG(keyOf(*current_)));
  if (T* n = next(*current_)) {
    current_ = n;
    return;
  }
  bucket_ = map_->nonEmptyFrom(bucket_ + 1);
  current_ = bucket_ < map_->bucketCount() ? map_->buckets_[bucket_].head.ptr() : nullptr;
}

} // namespace Kiv
