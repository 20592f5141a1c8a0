// The framework's hash map of counted members: one flat array, kept in order.
#pragma once

#include <Kiv/Invariant.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <array>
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

// Each byte's bits reversed: a table keyed by one byte (the rails) finds a
// key's position in one read.
inline constexpr auto kReversedBytes = [] {
  std::array<U8, 256> reversed{};
  for (U32 b = 0; b < 256; ++b)
    reversed[b] = static_cast<U8>(bitReverse(b) >> 24);
  return reversed;
}();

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
    std::string_view const k = key.view();
    if (k.size() == size && std::memcmp(view().data(), k.data(), size) == 0) return 0;
    return view() < k ? -1 : 1;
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
// The table is one array of slots, each a member pointer with, in a larger
// table, the member's key kept beside it; open-addressed with linear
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
  static U32 position(Key const& key) noexcept {
    if constexpr (std::is_same_v<Key, U8>)
      return U32{detail::kReversedBytes[key]} << 24;
    else
      return bitReverse(keyHash(key));
  }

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
  // A slot of a table that keeps keys; a smaller table's slot is the
  // member pointer alone. A null member is a free slot.
  struct Wide {
    Kept key;
    T* member;
  };
  static constexpr U32 kMaxLog2 = 30;
  // Tables of 2^kKeptLog2 home slots and more keep each member's key
  // beside it; a smaller one reads keys from its members, which costs less
  // memory and, in so few slots, hardly a miss more.
  static constexpr U32 kKeptLog2 = 5;
  static constexpr U32 kNone = ~U32{0};
  // Keys that arrive in order (a copy receiving its owner's dump, which
  // walks the owner's map) crowd the homes of the range they fill so far,
  // far above the table's load, into one run that every probe there
  // crosses. A probe longer than kLongProbe slots grows the table while
  // that spreads its members over more homes (they are of more than one
  // home: keys of one position are not spread by any size), up to
  // kSpread slots per member.
  static constexpr U32 kLongProbe = 32;
  static constexpr U32 kSpread = 16;

  // The packed state: stamp_, size_, log2_ and the block of
  // slotCount(log2_) slots (Wide when keeps(log2_), else member pointers).
  // What must hold of it, checked in debug builds (checkTable, checkSlot):
  // - size_ is the number of occupied slots, and at most maxLoad(log2_);
  // - the members stand in strictly rising (position, key), each at or
  //   after its home slot (the position's top log2_ bits), with no free
  //   slot between the home and it;
  // - a kept key is what its member's key gives;
  // - an iterator whose stamp is the map's stands on the slot that holds
  //   its current member.
  static U32 log2For(U32 n) noexcept {
    U32 l = 0;
    while (l < kMaxLog2 && (U32{1} << l) < n)
      ++l;
    return l;
  }
  static bool keeps(U32 log2) noexcept { return log2 >= kKeptLog2; }
  // Home slots and the spare slots past the last of them: a small table
  // grows instead.
  static U32 slotCount(U32 log2) noexcept {
    U32 const homes = U32{1} << log2;
    return homes + (keeps(log2) ? homes / 8 : 0);
  }
  // A small table may fill every home slot; a larger one grows at 3/4, so
  // that a lookup mostly reads one line of slots.
  static U32 maxLoad(U32 log2) noexcept {
    U32 const homes = U32{1} << log2;
    return keeps(log2) ? homes - homes / 4 : homes;
  }
  static U32 homeIn(U32 pos, U32 log2) noexcept { return log2 ? pos >> (32 - log2) : 0; }
  U32 home(U32 pos) const noexcept { return homeIn(pos, log2_); }
  U32 slots() const noexcept { return slotCount(log2_); }

  static decltype(auto) keyOf(T const& m) noexcept {
    return static_cast<Member const&>(m).fwkKey();
  }
  static T* memberOf(T* const& s) noexcept { return s; }
  static T* memberOf(Wide const& s) noexcept { return s.member; }
  static U32 posOf(T* const& s) noexcept { return position(keyOf(*s)); }
  static U32 posOf(Wide const& s) noexcept { return s.key.pos; }
  // The slot's member against (pos, key): negative when it stands before,
  // 0 when it is the key's, positive when after.
  static int compare(T* const& s, U32 pos, Key const& key) noexcept;
  static int compare(Wide const& s, U32 pos, Key const& key) noexcept;
  // Fills slot `to` with the member of `from`, whose position is `pos`.
  static void fill(T*& to, T* m, U32) noexcept { to = m; }
  static void fill(Wide& to, T* m, U32 pos) noexcept {
    to.key.keep(keyOf(*m), pos);
    to.member = m;
  }
  static void fill(Wide& to, Wide const& from, U32) noexcept { to = from; }
  static void fill(T*& to, Wide const& from, U32) noexcept { to = from.member; }
  static void freeSlot(T*& s) noexcept { s = nullptr; }
  static void freeSlot(Wide& s) noexcept { s.member = nullptr; }

  // True when the probe from home slot `h` to free slot `f` is long, and
  // more homes would spread it.
  template <class S> bool crowded(S const* s, U32 h, U32 f) const noexcept {
    return f - h > kLongProbe && log2_ < kMaxLog2 && slots() < kSpread * (size_ + 1) &&
           home(posOf(s[f - 1])) > home(posOf(s[h]));
  }
  // Calls `f` with the slots as the layout of the table has them.
  template <class F> decltype(auto) withSlots(F&& f) const {
    if (keeps(log2_)) return f(static_cast<Wide*>(block_));
    return f(static_cast<T**>(block_));
  }
  // The first slot from the home of `pos` that is free or whose member does
  // not stand before (pos, key); `found` when that member is the key's.
  // Inlined, as every lookup of an accessor runs it.
  template <class S>
  [[gnu::always_inline]] U32 seekIn(S const* s, U32 pos, Key const& key,
                                    bool& found) const noexcept;
  U32 seek(U32 pos, Key const& key, bool& found) const noexcept {
    return withSlots([&](auto* s) { return seekIn(s, pos, key, found); });
  }
  // The first occupied slot from `i` on, or kNone.
  U32 nextFrom(U32 i) const noexcept;
  // The slot of `key`'s member or of the first after where it would stand;
  // the slot of the first member after `key`'s place.
  U32 from(Key const& key) const noexcept;
  U32 after(Key const& key) const noexcept;
  T* at(U32 i) const noexcept {
    return i == kNone ? nullptr : withSlots([i](auto* s) { return memberOf(s[i]); });
  }

  // A block of slotCount(log2) free slots.
  static void* allocate(U32 log2);
  static void deallocate(void* block) noexcept { ::operator delete(block); }
  // Moves every member into a table of 2^log2 home slots, or more when the
  // members would not fit there.
  void grow(U32 log2);
  // Moves the members of `old` (`n` slots) in order into `to`, a table of
  // 2^log2 homes; false when they do not fit.
  template <class From, class To>
  static bool moveInto(From const* old, U32 n, To* to, U32 log2) noexcept;
  // Takes the member in slot `i` out, shifting those after it back.
  Ptr<T> removeAt(U32 i) noexcept;
  void checkSlot(U32 i) const noexcept;
  void checkTable() const noexcept;

  U32 stamp_ = 0;
  U32 size_ = 0;
  U32 log2_;
  void* block_ = nullptr;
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
int HashMap<T, K, M>::compare(T* const& s, U32 pos, K const& key) noexcept {
  decltype(auto) k = keyOf(*s);
  if (k == key) return 0;
  U32 const p = position(k);
  if (p != pos) return p < pos ? -1 : 1;
  return k < key ? -1 : 1;
}

template <class T, class K, class M>
int HashMap<T, K, M>::compare(Wide const& s, U32 pos, K const& key) noexcept {
  if (s.key.pos != pos) return s.key.pos < pos ? -1 : 1;
  if constexpr (Kept::kPositionIsKey) {
    return 0;
  } else if constexpr (std::is_same_v<K, Name>) {
    return s.key.compare(key);
  } else {
    decltype(auto) k = keyOf(*s.member);
    return k == key ? 0 : k < key ? -1 : 1;
  }
}

template <class T, class K, class M>
template <class S>
[[gnu::always_inline]] inline U32 HashMap<T, K, M>::seekIn(S const* s, U32 pos, K const& key,
                                                           bool& found) const noexcept {
  U32 const n = slots();
  U32 i = home(pos);
  for (; i < n && memberOf(s[i]); ++i) {
    int const c = compare(s[i], pos, key);
    if (c < 0) continue;
    found = c == 0;
    return i;
  }
  found = false;
  return i;
}

template <class T, class K, class M> U32 HashMap<T, K, M>::nextFrom(U32 i) const noexcept {
  if (size_ == 0) return kNone;
  return withSlots([&](auto* s) {
    for (U32 const n = slots(); i < n; ++i)
      if (memberOf(s[i])) return i;
    return kNone;
  });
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
  U32 const pos = position(key);
  U32 i = home(pos);
  if (!keeps(log2_)) {
    // A small table: the key's member stands before the next free slot,
    // and telling keys apart is cheaper than working out their places.
    auto const* const s = static_cast<T* const*>(block_);
    for (U32 const n = bucketCount(); i < n && s[i]; ++i)
      if (keyOf(*s[i]) == key) return s[i];
    return nullptr;
  }
  auto const* const s = static_cast<Wide const*>(block_);
  for (U32 const n = slots(); i < n && s[i].member; ++i) {
    if (s[i].key.pos < pos) continue;
    if (s[i].key.pos > pos) return nullptr;
    if (Kept::kPositionIsKey || compare(s[i], pos, key) == 0) return s[i].member;
  }
  return nullptr;
}

template <class T, class K, class M>
T* HashMap<T, K, M>::findNextBucket(U32 bucket) const noexcept {
  if (size_ == 0 || bucket >= bucketCount()) return nullptr;
  // Members standing there from an earlier home come first.
  U32 const i = withSlots([&](auto* s) {
    U32 j = bucket;
    for (U32 const n = slots(); j < n && memberOf(s[j]) && home(posOf(s[j])) < bucket;)
      ++j;
    return j;
  });
  return at(nextFrom(i));
}

template <class T, class K, class M> T* HashMap<T, K, M>::startAtHash(U32 hash) const noexcept {
  if (size_ == 0) return nullptr;
  U32 const pos = bitReverse(hash);
  U32 const i = withSlots([&](auto* s) {
    U32 j = home(pos);
    for (U32 const n = slots(); j < n && memberOf(s[j]) && posOf(s[j]) < pos;)
      ++j;
    return j;
  });
  return at(nextFrom(i));
}

template <class T, class K, class M> void* HashMap<T, K, M>::allocate(U32 log2) {
  std::size_t const bytes =
      std::size_t{slotCount(log2)} * (keeps(log2) ? sizeof(Wide) : sizeof(T*));
  void* const block = ::operator new(bytes);
  std::memset(block, 0, bytes);
  return block;
}

template <class T, class K, class M> bool HashMap<T, K, M>::insert(T* member) {
  K const& key = keyOf(*member);
  U32 const pos = position(key);
  if (!block_) block_ = allocate(log2_);
  for (;;) {
    // 1 inserted, 0 refused, -1 no room.
    int const done = withSlots([&](auto* s) {
      bool found;
      U32 const i = seekIn(s, pos, key, found);
      if (found) return 0;
      U32 const n = slots();
      U32 f = i;
      while (f < n && memberOf(s[f]))
        ++f;
      if (f == n || size_ >= maxLoad(log2_) || crowded(s, home(pos), f)) return -1;
      // The members from the key's place to the next free slot step up one.
      for (U32 j = f; j > i; --j)
        s[j] = s[j - 1];
      fill(s[i], member, pos);
      checkSlot(i);
      return 1;
    });
    if (done == 0) return false;
    if (done > 0) break;
    if (log2_ >= kMaxLog2) throw std::bad_alloc();
    grow(log2_ + 1);
  }
  member->newRef();
  ++size_;
  ++stamp_;
  if (slots() <= 128) checkTable();
  return true;
}

template <class T, class K, class M>
template <class From, class To>
bool HashMap<T, K, M>::moveInto(From const* old, U32 n, To* to, U32 log2) noexcept {
  // In order, each member goes to its new home or just after the one
  // before it, whichever is later: the order stays, and a table that kept
  // its keys reads no member.
  U32 const end = slotCount(log2);
  U32 next = 0;
  for (U32 i = 0; i < n; ++i) {
    if (!memberOf(old[i])) continue;
    U32 const pos = posOf(old[i]);
    U32 const h = homeIn(pos, log2);
    U32 const j = h > next ? h : next;
    if (j >= end) return false;
    fill(to[j], old[i], pos);
    next = j + 1;
  }
  return true;
}

template <class T, class K, class M> void HashMap<T, K, M>::grow(U32 log2) {
  U32 const n = slots();
  for (;; ++log2) {
    void* const block = allocate(log2);
    bool const fits = withSlots([&](auto* old) {
      if (keeps(log2)) return moveInto(old, n, static_cast<Wide*>(block), log2);
      return moveInto(old, n, static_cast<T**>(block), log2);
    });
    if (fits) {
      deallocate(std::exchange(block_, block));
      log2_ = log2;
      checkTable();
      return;
    }
    // Too many members of one home near the end: more slots spread them.
    deallocate(block);
    if (log2 >= kMaxLog2) throw std::bad_alloc();
  }
}

template <class T, class K, class M> void HashMap<T, K, M>::reserve(U32 n) {
  U32 log2 = log2_;
  while (log2 < kMaxLog2 && maxLoad(log2) < n)
    ++log2;
  if (log2 == log2_) return;
  if (block_)
    grow(log2);
  else
    log2_ = log2;
}

template <class T, class K, class M> Ptr<T> HashMap<T, K, M>::removeAt(U32 i) noexcept {
  T* const m = withSlots([&](auto* s) {
    T* const out = memberOf(s[i]);
    U32 const n = slots();
    // The members after it that stand past their homes step back one.
    U32 e = i + 1;
    while (e < n && memberOf(s[e]) && home(posOf(s[e])) < e)
      ++e;
    for (U32 j = i; j + 1 < e; ++j)
      s[j] = s[j + 1];
    freeSlot(s[e - 1]);
    KIV_INVARIANT(e == n || !memberOf(s[e]) || home(posOf(s[e])) == e);
    return out;
  });
  --size_;
  ++stamp_;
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
  return found && at(i) == member ? removeAt(i) : nullptr;
}

template <class T, class K, class M> void HashMap<T, K, M>::clear() noexcept {
  if (!block_) return;
  // Empty the map before releasing anything: a member's release may run
  // code that looks at it.
  U32 const n = slots();
  bool const kept = keeps(log2_);
  void* const old = std::exchange(block_, nullptr);
  bool const any = size_ != 0;
  size_ = 0;
  ++stamp_;
  auto const release = [&](auto* s) {
    for (U32 i = 0; i < n; ++i)
      if (T* const m = memberOf(s[i])) Ptr<T>::adopt(m);
  };
  if (any) kept ? release(static_cast<Wide*>(old)) : release(static_cast<T**>(old));
  deallocate(old);
}

template <class T, class K, class M> void HashMap<T, K, M>::checkSlot(U32 i) const noexcept {
#if KIV_CHECK_INVARIANTS
  withSlots([&](auto* s) {
    U32 const pos = posOf(s[i]);
    K const& key = keyOf(*memberOf(s[i]));
    KIV_INVARIANT(i < slots() && home(pos) <= i);
    KIV_INVARIANT(i == 0 || !memberOf(s[i - 1]) || compare(s[i - 1], pos, key) < 0);
    KIV_INVARIANT(i + 1 == slots() || !memberOf(s[i + 1]) || compare(s[i + 1], pos, key) > 0);
  });
#else
  (void)i;
#endif
}

template <class T, class K, class M> void HashMap<T, K, M>::checkTable() const noexcept {
#if KIV_CHECK_INVARIANTS
  KIV_INVARIANT(log2_ <= kMaxLog2 && size_ <= maxLoad(log2_));
  if (!block_) return KIV_INVARIANT(size_ == 0);
  withSlots([&](auto* s) {
    U32 count = 0;
    U32 freeAt = kNone; // the last free slot seen
    for (U32 i = 0, n = slots(); i < n; ++i) {
      T const* const m = memberOf(s[i]);
      if (!m) {
        freeAt = i;
        continue;
      }
      ++count;
      U32 const pos = position(keyOf(*m));
      U32 const h = home(pos);
      KIV_INVARIANT(posOf(s[i]) == pos);
      KIV_INVARIANT(h <= i && (freeAt == kNone || freeAt < h));
      if constexpr (std::is_same_v<K, Name> &&
                    std::is_same_v<std::remove_cvref_t<decltype(*s)>, Wide>)
        KIV_INVARIANT(s[i].key.view() == keyOf(*m).view());
      if (i > 0 && memberOf(s[i - 1])) KIV_INVARIANT(compare(s[i - 1], pos, keyOf(*m)) < 0);
    }
    KIV_INVARIANT(count == size_);
  });
#endif
}

template <class T, class K, class M>
template <class U>
void HashMap<T, K, M>::IteratorT<U>::advance() noexcept {
  if (!current_) return;
  if (stamp_ != map_->stamp_) return at(map_->after(keyOf(*current_)));
  KIV_INVARIANT(slot_ < map_->slots() && map_->at(slot_) == current_.ptr());
  slot_ = map_->nextFrom(slot_ + 1);
  current_ = map_->at(slot_);
}

} // namespace Kiv
