// The framework's hash map of counted members: one flat array, kept in order.
#pragma once

#include <Kiv/Invariant.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <type_traits>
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

// What a large table keeps of each member's key beside the member, so that
// probing, ordering and growth read no member: the key's position. An
// integer hashes to itself, so its position tells the key; another key of
// the same position is told apart by its member.
template <class Key> struct KeptKey {
  static constexpr bool kPositionIsKey = std::is_integral_v<Key> && sizeof(Key) <= sizeof(U32);
  void keep(Key const&, U32 p) noexcept { pos = p; }
  U32 pos;
};

// A name also keeps its text, a short one in place and a longer one by
// where the member's name holds it, so that a lookup compares it without
// reaching the member or its name.
template <> struct KeptKey<Name> {
  static constexpr bool kPositionIsKey = false;
  static constexpr U32 kInPlace = 8;
  void keep(Name const& key, U32 p) noexcept {
    pos = p;
    size = static_cast<U32>(key.view().size());
    if (size <= kInPlace)
      std::memcpy(chars, key.view().data(), size);
    else
      text = key.view().data();
  }
  std::string_view view() const noexcept { return {size <= kInPlace ? chars : text, size}; }
  // Orders the kept text against `key`'s, as names order.
  int compare(Name const& key) const noexcept {
    auto const c = view() <=> key.view();
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  U32 pos;
  U32 size;
  union {
    char const* text;
    char chars[kInPlace];
  };
};

} // namespace detail

// A map of counted members by key, holding one count on each. `Member`
// (usually `T` itself) supplies the key, `Key fwkKey() const`, which must
// not change while the member is in the map (a name not even for an equal
// one: the table may point at its text); members befriend `HashMap` when
// that is private.
//
// The table is one array of member pointers, open-addressed with linear
// probing and kept ordered: a key's place is its position (its hash
// reversed), its home slot the position's top bits, and the members stand
// in the array in order of (position, key), each at or after its home, no
// free slot between the two, and no member wrapping past the end (a few
// spare slots follow the last home). The whole map therefore iterates in
// that order whatever its size, a lookup stops at the first member past the
// key, an iterator finds its place again after the map changed, and growth
// is one pass over the array that moves no member. A removal shifts the
// members after it back towards their homes, so the table needs no
// tombstones.
template <class T, class Key, class Member = T> class HashMap {
public:
  using element_type = T;
  using member_type = Member;
  using key_type = Key;
  template <class U> class IteratorT;
  using Iterator = IteratorT<T>;
  using IteratorConst = IteratorT<T const>;

  // `initialSize` slots, rounded up to a power of two; none is allocated
  // before the first insert.
  explicit HashMap(U32 initialSize = 4) noexcept : log2_(log2For(initialSize)) {}
  ~HashMap() { clear(); }
  HashMap(HashMap const&) = delete;
  HashMap& operator=(HashMap const&) = delete;

  // Changes on every insert and removal; iterators compare it.
  U32 stamp() const noexcept { return stamp_; }
  U32 size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The home slots: a key's home is the top log2Buckets() bits of its
  // position.
  U32 log2Buckets() const noexcept { return log2_; }
  U32 bucketCount() const noexcept { return U32{1} << log2_; }

  // A key's place in the iteration order.
  static U32 position(Key const& key) noexcept { return bitReverse(keyHash(key)); }

  T* find(Key const& key) noexcept { return const_cast<T*>(std::as_const(*this).find(key)); }
  T const* find(Key const& key) const noexcept;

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
  // Makes room for `n` members in all, so that inserts up to that many
  // grow nothing: for a count known ahead.
  void reserve(U32 n);

  // Walks in iteration order.
  T* first() const noexcept { return at(nextFrom(0)); }
  // The first member after where `key` stands or would stand.
  T* findNextG(Key const& key) const noexcept { return at(after(key)); }
  // The first member whose home is `bucket` or later.
  T* findNextBucket(U32 bucket) const noexcept;
  // The first member at or after where a key of hash `hash` would stand.
  T* startAtHash(U32 hash) const noexcept;

  Iterator iterator() noexcept { return Iterator(this, nextFrom(0)); }
  IteratorConst iterator() const noexcept { return IteratorConst(this, nextFrom(0)); }
  // Positioned at `key`'s member, or at the first one after where it
  // would stand: a paused walk resumes there without a copy.
  Iterator iteratorAt(Key const& key) noexcept { return Iterator(this, from(key)); }
  IteratorConst iteratorAt(Key const& key) const noexcept { return IteratorConst(this, from(key)); }
  Iterator begin() noexcept { return iterator(); }
  IteratorConst begin() const noexcept { return iterator(); }
  std::default_sentinel_t end() const noexcept { return {}; }

private:
  using Kept = detail::KeptKey<Key>;
  static constexpr U32 kMaxLog2 = 30;
  // Tables of 2^kKeptLog2 slots and more keep each member's key (Kept)
  // beside it; a smaller one reads keys from its members, which costs one
  // array less and, in so few slots, hardly a miss more.
  static constexpr U32 kKeptLog2 = 5;
  static constexpr U32 kNone = ~U32{0};

  // The packed state: stamp_, size_, log2_ and one block holding
  // slotCount(log2_) member pointers (null: a free slot), followed in a
  // table that keeps keys by as many Kept. What must hold of it, checked
  // in debug builds (checkTable):
  // - size_ is the number of occupied slots, and at most maxLoad(log2_);
  // - the members stand in strictly rising (position, key), each at or
  //   after its home slot, with no free slot between the home and it;
  // - a kept key is what its member's key gives;
  // - an iterator whose stamp is the map's stands on the slot that holds
  //   its current member.
  static U32 log2For(U32 n) noexcept {
    U32 l = 0;
    while (l < kMaxLog2 && (U32{1} << l) < n)
      ++l;
    return l;
  }
  // Home slots and the spare slots past the last of them: a small table
  // grows instead.
  static U32 slotCount(U32 log2) noexcept {
    U32 const homes = U32{1} << log2;
    return homes + (log2 >= kKeptLog2 ? homes / 8 : 0);
  }
  // A small table may fill every home slot; a larger one grows at 7/8.
  static U32 maxLoad(U32 log2) noexcept {
    U32 const homes = U32{1} << log2;
    return log2 < kKeptLog2 ? homes : homes - homes / 8;
  }
  static bool keeps(U32 log2) noexcept { return log2 >= kKeptLog2; }

  static decltype(auto) keyOf(T const& m) noexcept {
    return static_cast<Member const&>(m).fwkKey();
  }
  U32 slots() const noexcept { return slotCount(log2_); }
  U32 home(U32 pos) const noexcept { return log2_ ? pos >> (32 - log2_) : 0; }
  Kept* kept() const noexcept { return reinterpret_cast<Kept*>(members_ + slots()); }
  U32 posAt(U32 i) const noexcept {
    return keeps(log2_) ? kept()[i].pos : position(keyOf(*members_[i]));
  }
  // The member in slot `i` against (pos, key): negative when it stands
  // before, 0 when it is the key's, positive when after.
  int compareAt(U32 i, U32 pos, Key const& key) const noexcept;
  // The first slot from the home of `pos` that is free or whose member does
  // not stand before (pos, key); `found` when that member is the key's.
  U32 seek(U32 pos, Key const& key, bool& found) const noexcept;
  // The first occupied slot from `i` on, or kNone.
  U32 nextFrom(U32 i) const noexcept;
  // The slot of `key`'s member or of the first after where it would stand;
  // the slot of the first member after `key`'s place.
  U32 from(Key const& key) const noexcept;
  U32 after(Key const& key) const noexcept;
  T* at(U32 i) const noexcept { return i == kNone ? nullptr : members_[i]; }

  // A block of slotCount(log2) free slots.
  static T** allocate(U32 log2);
  static void deallocate(T** block) noexcept { ::operator delete(static_cast<void*>(block)); }
  // Moves every member into a table of 2^log2 home slots, or more when the
  // members would not fit there.
  void grow(U32 log2);
  // Takes the member in slot `i` out, shifting those after it back.
  Ptr<T> removeAt(U32 i) noexcept;
  void checkSlot(U32 i) const noexcept;
  void checkTable() const noexcept;

  U32 stamp_ = 0;
  U32 size_ = 0;
  U32 log2_;
  T** members_ = nullptr;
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
  IteratorT(HashMap const* map, U32 slot) noexcept : map_(map) { at(slot); }
  void at(U32 slot) noexcept {
    slot_ = slot;
    stamp_ = map_->stamp_;
    current_ = map_->at(slot);
  }

  HashMap const* map_ = nullptr;
  Ptr<U> current_;
  U32 stamp_ = 0;
  U32 slot_ = kNone;
};

template <class T, class K, class M>
int HashMap<T, K, M>::compareAt(U32 i, U32 pos, K const& key) const noexcept {
  U32 const p = posAt(i);
  if (p != pos) return p < pos ? -1 : 1;
  if constexpr (Kept::kPositionIsKey) {
    return 0;
  } else {
    if constexpr (std::is_same_v<K, Name>)
      if (keeps(log2_)) return kept()[i].compare(key);
    decltype(auto) k = keyOf(*members_[i]);
    return k == key ? 0 : k < key ? -1 : 1;
  }
}

template <class T, class K, class M>
U32 HashMap<T, K, M>::seek(U32 pos, K const& key, bool& found) const noexcept {
  U32 const n = slots();
  U32 i = home(pos);
  for (; i < n && members_[i]; ++i) {
    int const c = compareAt(i, pos, key);
    if (c < 0) continue;
    found = c == 0;
    return i;
  }
  found = false;
  return i;
}

template <class T, class K, class M> U32 HashMap<T, K, M>::nextFrom(U32 i) const noexcept {
  if (size_ == 0) return kNone;
  for (U32 const n = slots(); i < n; ++i)
    if (members_[i]) return i;
  return kNone;
}

template <class T, class K, class M> U32 HashMap<T, K, M>::from(K const& key) const noexcept {
  if (size_ == 0) return kNone;
  bool found;
  return nextFrom(seek(position(key), key, found));
}

template <class T, class K, class M> U32 HashMap<T, K, M>::after(K const& key) const noexcept {
  if (size_ == 0) return kNone;
  bool found;
  U32 const i = seek(position(key), key, found);
  return nextFrom(found ? i + 1 : i);
}

template <class T, class K, class M> T const* HashMap<T, K, M>::find(K const& key) const noexcept {
  if (size_ == 0) return nullptr;
  bool found;
  U32 const i = seek(position(key), key, found);
  return found ? members_[i] : nullptr;
}

template <class T, class K, class M>
T* HashMap<T, K, M>::findNextBucket(U32 bucket) const noexcept {
  if (size_ == 0 || bucket >= bucketCount()) return nullptr;
  U32 i = bucket;
  // Members standing there from an earlier home come first.
  for (U32 const n = slots(); i < n && members_[i] && home(posAt(i)) < bucket;)
    ++i;
  return at(nextFrom(i));
}

template <class T, class K, class M> T* HashMap<T, K, M>::startAtHash(U32 hash) const noexcept {
  if (size_ == 0) return nullptr;
  U32 const pos = bitReverse(hash);
  U32 i = home(pos);
  for (U32 const n = slots(); i < n && members_[i] && posAt(i) < pos;)
    ++i;
  return at(nextFrom(i));
}

template <class T, class K, class M> T** HashMap<T, K, M>::allocate(U32 log2) {
  U32 const n = slotCount(log2);
  std::size_t const bytes = n * (sizeof(T*) + (keeps(log2) ? sizeof(Kept) : 0));
  static_assert(alignof(Kept) <= alignof(T*));
  auto** const block = static_cast<T**>(::operator new(bytes));
  std::memset(static_cast<void*>(block), 0, n * sizeof(T*));
  return block;
}

template <class T, class K, class M> bool HashMap<T, K, M>::insert(T* member) {
  K const& key = keyOf(*member);
  U32 const pos = position(key);
  if (!members_) members_ = allocate(log2_);
  for (;;) {
    bool found;
    U32 const i = seek(pos, key, found);
    if (found) return false;
    U32 const n = slots();
    U32 f = i;
    while (f < n && members_[f])
      ++f;
    if (f == n || size_ >= maxLoad(log2_)) {
      if (log2_ >= kMaxLog2) throw std::bad_alloc();
      grow(log2_ + 1);
      continue;
    }
    // The members from the key's place to the next free slot step up one.
    std::memmove(static_cast<void*>(members_ + i + 1), members_ + i, (f - i) * sizeof(T*));
    members_[i] = member;
    if (keeps(log2_)) {
      std::memmove(static_cast<void*>(kept() + i + 1), kept() + i, (f - i) * sizeof(Kept));
      kept()[i].keep(key, pos);
    }
    member->newRef();
    ++size_;
    ++stamp_;
    checkSlot(i);
    if (slots() <= 128) checkTable();
    return true;
  }
}

template <class T, class K, class M> void HashMap<T, K, M>::grow(U32 log2) {
  U32 const oldLog2 = log2_;
  U32 const oldN = slots();
  T** const old = members_;
  Kept const* const oldKept = keeps(oldLog2) ? kept() : nullptr;
  for (;; ++log2) {
    T** const block = allocate(log2);
    U32 const n = slotCount(log2);
    Kept* const kept = keeps(log2) ? reinterpret_cast<Kept*>(block + n) : nullptr;
    // In order, each member goes to its new home or just after the one
    // before it, whichever is later: the order stays and no member is read
    // when the old table kept the keys.
    U32 next = 0;
    bool fits = true;
    for (U32 i = 0; i < oldN && fits; ++i) {
      T* const m = old[i];
      if (!m) continue;
      U32 const pos = oldKept ? oldKept[i].pos : position(keyOf(*m));
      U32 const h = pos >> (32 - log2);
      U32 const j = h > next ? h : next;
      if (j >= n) {
        fits = false;
        break;
      }
      block[j] = m;
      if (kept) {
        if (oldKept)
          kept[j] = oldKept[i];
        else
          kept[j].keep(keyOf(*m), pos);
      }
      next = j + 1;
    }
    if (!fits) {
      // Too many members of one home near the end: more slots spread them.
      deallocate(block);
      if (log2 >= kMaxLog2) throw std::bad_alloc();
      continue;
    }
    deallocate(old);
    members_ = block;
    log2_ = log2;
    checkTable();
    return;
  }
}

template <class T, class K, class M> void HashMap<T, K, M>::reserve(U32 n) {
  U32 log2 = log2_;
  while (log2 < kMaxLog2 && maxLoad(log2) < n)
    ++log2;
  if (log2 == log2_) return;
  if (members_)
    grow(log2);
  else
    log2_ = log2;
}

template <class T, class K, class M> Ptr<T> HashMap<T, K, M>::removeAt(U32 i) noexcept {
  T* const m = members_[i];
  U32 const n = slots();
  // The members after it that stand past their homes step back one.
  U32 e = i + 1;
  while (e < n && members_[e] && home(posAt(e)) < e)
    ++e;
  std::memmove(static_cast<void*>(members_ + i), members_ + i + 1, (e - i - 1) * sizeof(T*));
  if (keeps(log2_))
    std::memmove(static_cast<void*>(kept() + i), kept() + i + 1, (e - i - 1) * sizeof(Kept));
  members_[e - 1] = nullptr;
  --size_;
  ++stamp_;
  KIV_INVARIANT(e == n || !members_[e] || home(posAt(e)) == e);
  if (slots() <= 128) checkTable();
  return Ptr<T>::adopt(m);
}

template <class T, class K, class M> Ptr<T> HashMap<T, K, M>::remove(K const& key) noexcept {
  if (size_ == 0) return nullptr;
  bool found;
  U32 const i = seek(position(key), key, found);
  return found ? removeAt(i) : nullptr;
}

template <class T, class K, class M>
Ptr<T> HashMap<T, K, M>::removeMember(T const* member) noexcept {
  if (!member || size_ == 0) return nullptr;
  bool found;
  U32 const i = seek(position(keyOf(*member)), keyOf(*member), found);
  return found && members_[i] == member ? removeAt(i) : nullptr;
}

template <class T, class K, class M> void HashMap<T, K, M>::clear() noexcept {
  if (!members_) return;
  // Empty the map before releasing anything: a member's release may run
  // code that looks at it.
  T** const old = std::exchange(members_, nullptr);
  U32 const n = slots();
  bool const any = size_ != 0;
  size_ = 0;
  ++stamp_;
  if (any)
    for (U32 i = 0; i < n; ++i)
      if (old[i]) Ptr<T>::adopt(old[i]);
  deallocate(old);
}

template <class T, class K, class M> void HashMap<T, K, M>::checkSlot(U32 i) const noexcept {
  KIV_INVARIANT(i < slots() && members_[i] && home(posAt(i)) <= i);
  KIV_INVARIANT(i == 0 || !members_[i - 1] || compareAt(i - 1, posAt(i), keyOf(*members_[i])) < 0);
  KIV_INVARIANT(i + 1 == slots() || !members_[i + 1] ||
                compareAt(i + 1, posAt(i), keyOf(*members_[i])) > 0);
}

template <class T, class K, class M> void HashMap<T, K, M>::checkTable() const noexcept {
#if KIV_CHECK_INVARIANTS
  KIV_INVARIANT(log2_ <= kMaxLog2 && size_ <= maxLoad(log2_));
  if (!members_) return KIV_INVARIANT(size_ == 0);
  U32 const n = slots();
  U32 count = 0;
  U32 freeAt = kNone; // the last free slot seen
  for (U32 i = 0; i < n; ++i) {
    if (!members_[i]) {
      freeAt = i;
      continue;
    }
    ++count;
    U32 const pos = position(keyOf(*members_[i]));
    U32 const h = home(pos);
    KIV_INVARIANT(h <= i && (freeAt == kNone || freeAt < h));
    if (keeps(log2_)) {
      KIV_INVARIANT(kept()[i].pos == pos);
      if constexpr (std::is_same_v<K, Name>)
        KIV_INVARIANT(kept()[i].view() == keyOf(*members_[i]).view());
    }
    if (i > 0 && members_[i - 1]) KIV_INVARIANT(compareAt(i - 1, pos, keyOf(*members_[i])) < 0);
  }
  KIV_INVARIANT(count == size_);
#endif
}

template <class T, class K, class M>
template <class U>
void HashMap<T, K, M>::IteratorT<U>::advance() noexcept {
  if (!current_) return;
  if (stamp_ != map_->stamp_) return at(map_->after(keyOf(*current_)));
  KIV_INVARIANT(slot_ < map_->slots() && map_->members_[slot_] == current_.ptr());
  slot_ = map_->nextFrom(slot_ + 1);
  current_ = map_->at(slot_);
}

} // namespace Kiv
