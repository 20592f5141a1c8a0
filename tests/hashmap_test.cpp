// The framework hash map: order, counts, stamps and resumable iteration.
#include <Kiv/HashMap.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Kiv::U32;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A counted member keyed by a number; counts the live ones.
class Item : public Kiv::PtrInterface {
public:
  // The counter is held by reference and must outlive the item; in the fixture `alive` is declared
  // before `map`, so it is destroyed after it.
  Item(U32 key, int& alive) : key_(key), alive_(alive) { ++alive_; }
  ~Item() override { --alive_; }
  U32 fwkKey() const noexcept { return key_; }

private:
  U32 key_;
  int& alive_;
};

// A member keyed by name.
class Named : public Kiv::PtrInterface {
public:
  explicit Named(Kiv::Name name) : name_(std::move(name)) {}
  Kiv::Name const& fwkKey() const noexcept { return name_; }

private:
  Kiv::Name name_;
};

// A key every one of which hashes alike, to the last home of any table:
// what a peer sending names of one hash makes of a map.
struct Clash {
  U32 id;
  friend U32 keyHash(Clash) noexcept { return 0xffffffffu; }
  friend bool operator==(Clash, Clash) noexcept = default;
  friend bool operator<(Clash a, Clash b) noexcept { return a.id < b.id; }
};
class Clashing : public Kiv::PtrInterface {
public:
  explicit Clashing(U32 id) : key_{id} {}
  Clash fwkKey() const noexcept { return key_; }

private:
  Clash key_;
};

using Map = Kiv::HashMap<Item, U32, Item>;
using NameMap = Kiv::HashMap<Named, Kiv::Name, Named>;
using ClashMap = Kiv::HashMap<Clashing, Clash>;

// A map of numbered items, checked to free every item it held.
class HashMapTest : public ::testing::Test {
protected:
  // By now the test body's own pointers are gone, so an item still alive means a lost count. The
  // map is cleared by hand because its own destructor runs only after this body, too late for the
  // check.
  ~HashMapTest() override {
    map.clear();
    EXPECT_EQ(alive, 0);
  }

  // The returned pointer is a second count beside the map's. A caller that drops it leaves the map
  // as the only holder. The key must be new, since a refused insert fails the test.
  Kiv::Ptr<Item> add(U32 key) {
    auto item = Kiv::make<Item>(key, alive);
    EXPECT_TRUE(map.insert(item.ptr()));
    return item;
  }
  void addAll(std::vector<U32> const& keys) {
    for (U32 k : keys)
      add(k);
  }
  std::vector<U32> keys() const {
    std::vector<U32> out;
    for (Item const& item : map)
      out.push_back(item.fwkKey());
    return out;
  }
  // The order every map of these keys must iterate in.
  static std::vector<U32> ordered(std::vector<U32> keys) {
    // Keys 1, 2 and 3 reverse to 0x80000000, 0x40000000 and 0xc0000000, so they sort as 2, 1, 3.
    // No two numbers reverse to the same value, so the second part never decides between different
    // keys.
    std::sort(keys.begin(), keys.end(), [](U32 a, U32 b) {
      return std::pair(Kiv::bitReverse(a), a) < std::pair(Kiv::bitReverse(b), b);
    });
    return keys;
  }

  int alive = 0;
  Map map;
};

TEST(HashMapKeyTest, BucketPositionIsTheReversedHash) {
  EXPECT_EQ(Kiv::bitReverse(1), 0x80000000u);
  EXPECT_EQ(Kiv::bitReverse(7), 0xe0000000u);
  EXPECT_EQ(Kiv::bitReverse(0x12345678u), 0x1e6a2c48u);
  EXPECT_EQ(Map::position(6), 0x60000000u);
  EXPECT_EQ(NameMap::position(Kiv::Name("A")), Kiv::bitReverse(Kiv::Name("A").hash()));
}

TEST_F(HashMapTest, IteratesInReversedHashOrderWhileItGrows) {
  EXPECT_EQ(map.log2Buckets(), 2u);
  std::vector<U32> inserted;
  for (U32 i = 0; i < 200; ++i) {
    // The product wraps at 32 bits, giving 0, 761, 226, 987 and so on. The 200 results have to
    // differ, because add() expects each insert to be taken.
    inserted.push_back((i * 2654435761u) % 1000);
    add(inserted.back());
    // Compared after every insert, so a growth that disturbs the order shows at the insert that
    // caused it.
    ASSERT_EQ(keys(), ordered(inserted)) << "after " << i + 1 << " inserts";
  }
  EXPECT_EQ(map.size(), 200u);
  EXPECT_GE(map.bucketCount(), 200u);
  for (U32 k : inserted) {
    ASSERT_NE(map.find(k), nullptr);
    EXPECT_EQ(map.find(k)->fwkKey(), k);
  }
  EXPECT_EQ(map.find(1000), nullptr);
}

TEST_F(HashMapTest, OneBucketMapWorks) {
  Map one(1);
  EXPECT_EQ(one.log2Buckets(), 0u);
  // 5 reverses to 0xa0000000 and 3 to 0xc0000000, so `a` comes first and its removal leaves `b` as
  // first(). `b` is still in `one` at the end, so the fixture's count also covers the map's
  // destructor.
  auto a = Kiv::make<Item>(5, alive), b = Kiv::make<Item>(3, alive);
  EXPECT_TRUE(one.insert(a.ptr()));
  EXPECT_EQ(one.bucketCount(), 1u);
  EXPECT_EQ(one.find(5), a.ptr());
  EXPECT_TRUE(one.insert(b.ptr()));
  EXPECT_EQ(one.find(3), b.ptr());
  EXPECT_EQ(one.remove(5), a);
  EXPECT_EQ(one.first(), b.ptr());
}

TEST_F(HashMapTest, HoldsOneCountPerMemberAndHandsItOverOnRemoval) {
  auto item = add(7);
  EXPECT_EQ(item->references(), 2u);
  auto twin = Kiv::make<Item>(7, alive);
  EXPECT_FALSE(map.insert(twin.ptr())) << "a second member under one key";
  EXPECT_EQ(twin->references(), 1u);
  EXPECT_EQ(map.find(7), item.ptr());

  Kiv::Ptr<Item> removed = map.remove(7);
  EXPECT_EQ(removed, item);
  // Still two: the map's count moved into `removed`. Three would mean that the map had kept its
  // own.
  EXPECT_EQ(item->references(), 2u);
  EXPECT_EQ(map.remove(7), nullptr);
  EXPECT_TRUE(map.empty());

  add(1);
  add(2);
  EXPECT_EQ(alive, 4);
  map.clear();
  EXPECT_EQ(alive, 2) << "clear released the members only the map held";
}

TEST_F(HashMapTest, RemoveMemberTakesOnlyThatMember) {
  auto old = add(4);
  // `old` keeps the removed object alive, so `fresh` is sure to have another address under the
  // same key, and removeMember() must tell the two apart.
  map.remove(4);
  auto fresh = add(4);
  EXPECT_EQ(map.removeMember(old.ptr()), nullptr);
  EXPECT_EQ(map.find(4), fresh.ptr());
  EXPECT_EQ(map.removeMember(fresh.ptr()), fresh);
  EXPECT_TRUE(map.empty());
}

TEST_F(HashMapTest, StampChangesOnEveryInsertAndRemovalOnly) {
  U32 s = map.stamp();
  add(1);
  EXPECT_NE(map.stamp(), s);
  s = map.stamp();
  map.find(1);
  auto twin = Kiv::make<Item>(1, alive);
  map.insert(twin.ptr());
  map.remove(2);
  EXPECT_EQ(map.stamp(), s) << "find, a refused insert and an absent removal";
  map.remove(1);
  EXPECT_NE(map.stamp(), s);
}

TEST_F(HashMapTest, RemovingTheCurrentMemberKeepsTheIteratorGoing) {
  std::vector<U32> const all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  addAll(all);
  std::vector<U32> seen;
  for (auto it = map.iterator(); it; it.advance()) {
    seen.push_back(it->fwkKey());
    // Only the map held this item before the walk, and the pointer returned here is dropped at
    // once, so advance() can rely on neither to keep the member.
    map.removeMember(it.ptr());
  }
  EXPECT_EQ(seen, ordered(all));
  EXPECT_TRUE(map.empty());
}

// What a handler does to the map while an iterator stands on `at`.
struct Mutation {
  U32 at;
  std::vector<U32> removed;
  std::vector<U32> inserted;
  std::vector<U32> visited; // the whole walk, in order
};

TEST_F(HashMapTest, IteratorResumesAfterTheMapChangedUnderIt) {
  // Iteration order of 0..7 is 0 4 2 6 1 5 3 7.
  ASSERT_EQ(ordered({0, 1, 2, 3, 4, 5, 6, 7}), (std::vector<U32>{0, 4, 2, 6, 1, 5, 3, 7}));
  // Places follow from the reversed keys: 9 is 0x90000000, between 1 and 5, and 8 is 0x10000000,
  // already passed when the walk stands on 2. In the last case 15 is 0xf0000000, after 7, while
  // 100 and 101 are 0x26000000 and 0xa6000000, both behind.
  Mutation const cases[] = {
      {2, {6}, {}, {0, 4, 2, 1, 5, 3, 7}},                   // the next one goes
      {2, {2}, {}, {0, 4, 2, 6, 1, 5, 3, 7}},                // the current one goes
      {2, {0}, {}, {0, 4, 2, 6, 1, 5, 3, 7}},                // one behind goes
      {2, {}, {9}, {0, 4, 2, 6, 1, 9, 5, 3, 7}},             // 9 falls ahead
      {2, {}, {8}, {0, 4, 2, 6, 1, 5, 3, 7}},                // 8 falls behind
      {2, {6, 1, 5, 3, 7}, {}, {0, 4, 2}},                   // the rest goes
      {7, {}, {15, 100, 101}, {0, 4, 2, 6, 1, 5, 3, 7, 15}}, // growth
  };
  for (Mutation const& c : cases) {
    // The cases share one map. Without this, addAll() would meet keys that the last case left, and
    // its inserts would be refused.
    map.clear();
    addAll({0, 1, 2, 3, 4, 5, 6, 7});
    std::vector<U32> seen;
    for (auto it = map.iterator(); it; it.advance()) {
      seen.push_back(it->fwkKey());
      if (it->fwkKey() != c.at) continue;
      for (U32 k : c.removed)
        map.remove(k);
      addAll(c.inserted);
    }
    EXPECT_EQ(seen, c.visited) << "at " << c.at;
  }
}

TEST_F(HashMapTest, WalkFunctionsFindTheNextPlace) {
  addAll({0, 1, 2, 3, 4, 5, 6, 7}); // order 0 4 2 6 1 5 3 7
  EXPECT_EQ(map.first()->fwkKey(), 0u);
  EXPECT_EQ(map.findNextG(2)->fwkKey(), 6u);
  // findNextG() gives the first member strictly after the key's place: 8 lies between 0 and 4.
  // startAtHash() also accepts a member at the place itself, so 6 gives 6.
  EXPECT_EQ(map.findNextG(8)->fwkKey(), 4u) << "an absent key has a place too";
  EXPECT_EQ(map.findNextG(7), nullptr);
  EXPECT_EQ(map.startAtHash(6)->fwkKey(), 6u);
  EXPECT_EQ(map.startAtHash(9)->fwkKey(), 5u);
  EXPECT_EQ(map.findNextBucket(map.bucketCount()), nullptr);
  Map none;
  EXPECT_EQ(none.first(), nullptr);
  EXPECT_EQ(none.findNextG(1), nullptr);
  EXPECT_EQ(none.find(1), nullptr);
  EXPECT_EQ(none.remove(1), nullptr);
}

TEST(HashMapNameTest, NamesOfOneHashOrderByText) {
  // Two texts with one 32-bit hash.
  ASSERT_EQ(Kiv::Name("glbvs").hash(), Kiv::Name("yacxa").hash());
  NameMap map;
  // "yacxa" goes in before "glbvs", so an order by insertion would differ from the order by text
  // expected below.
  for (char const* n : {"yacxa", "A", "glbvs", "B"})
    ASSERT_TRUE(map.insert(Kiv::make<Named>(Kiv::Name(n)).ptr()));
  EXPECT_EQ(map.find(Kiv::Name("yacxa"))->fwkKey(), Kiv::Name("yacxa"));
  EXPECT_EQ(map.find(Kiv::Name("glbvs"))->fwkKey(), Kiv::Name("glbvs"));
  EXPECT_EQ(map.find(Kiv::Name("C")), nullptr);
  std::vector<std::string> order;
  for (Named const& n : map)
    order.emplace_back(n.fwkKey().view());
  auto g = std::find(order.begin(), order.end(), "glbvs");
  ASSERT_NE(g, order.end());
  EXPECT_EQ(*(g + 1), "yacxa");
  EXPECT_EQ(map.findNextG(Kiv::Name("glbvs"))->fwkKey(), Kiv::Name("yacxa"));
  EXPECT_EQ(map.remove(Kiv::Name("glbvs"))->fwkKey(), Kiv::Name("glbvs"));
  EXPECT_EQ(map.find(Kiv::Name("yacxa"))->fwkKey(), Kiv::Name("yacxa"));
}

// Lookups by name read a chain's first key from its bucket: every insert,
// removal and growth that changes a chain's first member must show there.
TEST(HashMapNameTest, LookupsFollowEveryChangeOfAChainsFirstMember) {
  auto name = [](int i) { return Kiv::Name("member-" + std::to_string(i)); };
  auto kept = [](int i) { return i % 3 != 0 && i % 5 != 0; };
  NameMap map;
  std::vector<Kiv::Ptr<Named>> members;
  for (int i = 0; i < 1000; ++i) {
    // The vector keeps removed members alive, so no later member can reuse an old address and pass
    // for the original in the pointer comparison at the end.
    members.push_back(Kiv::make<Named>(name(i)));
    ASSERT_TRUE(map.insert(members.back().ptr()));
  }
  // Every third goes by key, every fifth by member; the keys looked up are
  // texts of their own, never the members' names.
  for (int i = 0; i < 1000; i += 3)
    ASSERT_EQ(map.remove(name(i)), members[i]);
  // Multiples of 15 are already gone, and removeMember() finds nothing for them. In all 467 of the
  // 1000 go and 533 stay.
  for (int i = 0; i < 1000; i += 5)
    map.removeMember(members[i].ptr());
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(map.find(name(i)), kept(i) ? members[i].ptr() : nullptr) << i;
    EXPECT_EQ(map.remove(name(i + 1000)), nullptr);
  }
  // Those removed come back as new members under the same names.
  for (int i = 0; i < 1000; ++i) {
    if (!kept(i)) {
      ASSERT_TRUE(map.insert(Kiv::make<Named>(name(i)).ptr()));
    }
  }
  for (int i = 0; i < 1000; ++i) {
    Named const* found = map.find(name(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->fwkKey(), name(i));
    EXPECT_EQ(found == members[i].ptr(), kept(i)) << i;
  }
  // Pairs compare by position first and by text on a tie, the same rule that ordered() applies to
  // numbers.
  std::vector<std::pair<U32, std::string>> order;
  for (Named const& n : map)
    order.emplace_back(NameMap::position(n.fwkKey()), n.fwkKey().view());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// A counted member of any key.
template <class K> class Counted : public Kiv::PtrInterface {
public:
  explicit Counted(K key) : key_(std::move(key)) {}
  K const& fwkKey() const noexcept { return key_; }

private:
  K key_;
};

// Random inserts, removals, lookups and walks that remove as they go,
// against a sorted model of the map, from a small table to one that keeps
// its keys.
template <class M, class MakeKey>
void checkAgainstAModel(std::uint32_t seed, MakeKey makeKey, U32 keys, int steps) {
  using K = typename M::key_type;
  using T = typename M::element_type;
  std::mt19937 rng(seed);
  auto const before = [](K const& a, K const& b) {
    return std::pair(M::position(a), a) < std::pair(M::position(b), b);
  };
  std::map<K, Kiv::Ptr<T>, decltype(before)> model(before);
  M map;
  auto const check = [&] {
    ASSERT_EQ(map.size(), model.size());
    auto m = model.begin();
    for (T const& t : map) {
      ASSERT_NE(m, model.end());
      ASSERT_EQ(&t, m->second.ptr()) << "the walk leaves the model's order";
      ++m;
    }
    ASSERT_EQ(m, model.end());
  };
  for (int step = 0; step < steps; ++step) {
    K const key = makeKey(rng() % keys);
    auto const it = model.find(key);
    T* const held = it == model.end() ? nullptr : it->second.ptr();
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {
        auto t = Kiv::make<T>(key);
        ASSERT_EQ(map.insert(t.ptr()), !held);
        if (!held) model.emplace(key, t);
        break;
      }
      case 3:
      case 4:
        ASSERT_EQ(map.remove(key).ptr(), held);
        if (held) model.erase(it);
        break;
      case 5:
        ASSERT_EQ(map.find(key), held);
        break;
      case 6: {
        // A member under a live key that is not the key's member.
        auto stale = Kiv::make<T>(key);
        ASSERT_EQ(map.removeMember(stale.ptr()), nullptr);
        break;
      }
      case 7: {
        // A walk removing members behind, at and ahead of it visits, once
        // and in order, every member present from its start to its end.
        auto kept = model;
        std::vector<K> seen;
        for (auto w = map.iterator(); w; w.advance()) {
          ASSERT_TRUE(seen.empty() || before(seen.back(), w->fwkKey()));
          seen.push_back(w->fwkKey());
          for (U32 r = rng() % 3; r > 0; --r) {
            K const gone = rng() % 4 == 0 ? w->fwkKey() : makeKey(rng() % keys);
            if (map.remove(gone)) model.erase(gone), kept.erase(gone);
          }
        }
        for (auto const& [k, t] : kept)
          ASSERT_TRUE(std::binary_search(seen.begin(), seen.end(), k, before))
              << "a member present throughout was passed over";
        break;
      }
    }
    if (step % 64 == 0) check();
  }
  check();
}

TEST(HashMapModelTest, NumbersStayFoundAndOrderedThroughEveryChange) {
  // Keys of 12 low bits all set crowd the last homes of any table up to
  // 4096 home slots.
  auto const key = [](U32 n) { return n % 2 ? (n << 12) | 0xfffu : n * 2654435761u; };
  for (std::uint32_t seed : {1u, 2u, 3u})
    checkAgainstAModel<Kiv::HashMap<Counted<U32>, U32>>(seed, key, 700, 6000);
}

TEST(HashMapModelTest, NamesStayFoundAndOrderedThroughEveryChange) {
  // Short names fit in the table's slot, long ones are compared where the
  // member keeps them.
  auto const key = [](U32 n) {
    std::string text = n % 3 ? "n" : "a longer name ";
    text += std::to_string(n);
    return Kiv::Name(text);
  };
  for (std::uint32_t seed : {4u, 5u})
    checkAgainstAModel<NameMap>(seed, key, 700, 6000);
}

TEST(HashMapModelTest, MembersOfOneHashAtTheLastHomeFitByGrowing) {
  ClashMap map;
  std::vector<Kiv::Ptr<Clashing>> members;
  for (U32 id = 0; id < 300; ++id) {
    members.push_back(Kiv::make<Clashing>(999 - id));
    ASSERT_TRUE(map.insert(members.back().ptr()));
  }
  EXPECT_LE(map.bucketCount(), 4096u);
  U32 expected = 700;
  for (Clashing const& m : map)
    EXPECT_EQ(m.fwkKey().id, expected++) << "one hash: in key order";
  for (U32 id = 700; id < 1000; id += 2)
    EXPECT_TRUE(map.remove(Clash{id}));
  for (U32 id = 700; id < 1000; ++id)
    EXPECT_EQ(map.find(Clash{id}) != nullptr, id % 2 == 1) << id;
}

TEST_F(HashMapTest, ReservedRoomTakesThatManyMembersWithoutGrowing) {
  addAll({3, 1});
  map.reserve(1000);
  U32 const buckets = map.bucketCount();
  std::vector<U32> all = {3, 1};
  for (U32 k = 4; all.size() < 1000; k += 7)
    all.push_back(k), add(k);
  EXPECT_EQ(map.bucketCount(), buckets);
  EXPECT_EQ(keys(), ordered(all));
  Map ahead;
  ahead.reserve(100);
  EXPECT_GE(ahead.bucketCount(), 100u) << "reserved before the first insert";
}

} // namespace
