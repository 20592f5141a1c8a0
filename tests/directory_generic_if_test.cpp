// The directory's generic interface: a client that knows only type and
// attribute names builds a directory, fills, walks and empties its three
// controller collections, and hears of every change, at once or coalesced.
#include <Inventory/Types.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using testsupport::errorOf;
using testsupport::list;
using Op = GenericIf::AttributeOp;

// The order matters: the entry at position `id - 258` is the collection whose attribute id is
// `id`, so 258 maps to position 0 and 260 to position 2.
constexpr char const* kCollections[] = {"powerController", "ucd9032PowerController",
                                        "psocPowerController"};

KivType const* dirType() { return KivType::typeNode(Kiv::Name("Inventory::Ucd9012ControllerDir")); }

// The interface outlives the local name it is built from, so it has to hold its own copy. The cast
// to `void const*` picks the factory that takes a value. `deviceId` works the same way.
Ptr<GenericIf> nameOf(char const* text) {
  Kiv::Name const n(text);
  return Kiv::Name::_fwkType()->genericIf(static_cast<void const*>(&n), false);
}

Ptr<GenericIf> deviceId(U8 id) {
  Hardware::SmbusDeviceId const d(id);
  return Hardware::SmbusDeviceId::_fwkType()->genericIf(static_cast<void const*>(&d), false);
}

// The cast picks the factory that takes an argument list, here one holding just the name. The
// const flag is passed as true on purpose: the first test checks that the directory can be
// modified all the same.
Ptr<GenericIf> newDirectory(char const* name) {
  return dirType()->genericIf(static_cast<GenericIf const*>(list({nameOf(name)}).ptr()), true);
}

// Takes the code as a plain integer, so a test can also pass one that a collection does not
// support.
Ptr<GenericIf> op(GenericIf& gi, U32 id, Kiv::I32 code, Ptr<GenericIf const> const& index = nullptr,
                  Ptr<GenericIf> const& value = nullptr) {
  return gi.attributeOp({id, code}, index, value);
}

// The text of an answer, or of a missing one.
std::string text(Ptr<GenericIf const> const& gi) {
  return gi ? std::string(gi->strRep().view()) : "<null>";
}

// What `f` raises as an E, for a table of refusals.
template <class E> std::function<std::string()> raises(std::function<void()> f) {
  // Nothing runs while a table is being built: `f` is copied into the closure and called when the
  // table is walked. The copy is needed because the parameter is gone by then.
  return [f] { return errorOf<E>(f); };
}

// The keys an iterator visits from where it stands, each checked against
// the member it stands on.
std::vector<std::string> walk(GenericIf::AttributeIteratorConst const& it) {
  // The reference is const, but `inc` can be called on a const iterator, so this moves the
  // caller's iterator to its end. What comes back is the keys from its current position on, and a
  // second walk of the same iterator gives none.
  std::vector<std::string> keys;
  for (; it.nonNull(); it.inc()) {
    Ptr<GenericIf> const key = it.key();
    EXPECT_TRUE(key->isConst());
    auto const* member =
        static_cast<Kiv::Entity const*>(it.obj()->voidPtrIs(Kiv::Entity::_fwkType()));
    EXPECT_EQ(text(key), std::string(Kiv::valueToStrep(member->name()).view()));
    keys.push_back(text(key));
  }
  return keys;
}

// Records what a client is told.
struct Heard : GenericIf::Client {
  // One entry per notification: "258:'c1'" when the key is known, and just "258" when the client
  // is told that the collection changed without being told where.
  std::vector<std::string> told;
  void onAttribute(GenericIf const&, Kiv::AttributeId id,
                   Ptr<GenericIf const> const& key) override {
    told.push_back(std::to_string(id) + (key ? ":" + text(key) : ""));
  }
  // Hands over the record and leaves it empty, so that each expectation sees just what was told
  // since the one before it.
  std::vector<std::string> take() { return std::exchange(told, {}); }
};

class DirectoryGenericIfTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The fixture's members are already built at this point, so `dir` exists and every change made
    // in a test body is heard.
    heard->isRegisteredNotifieeIs(true);
    heard->notifierIs(dir);
  }
  void TearDown() override {
    // The deferral switch belongs to a state machine reached through a free function and not to
    // the fixture, so a test that turned it on would otherwise pass it on to the next. The client
    // is then detached while the directory still exists.
    Kiv::genericIfActivitySm().deferralIs(false);
    heard->notifierIs(nullptr);
  }
  // Creating member `name` of collection `id` with `device`.
  Ptr<GenericIf> create(U32 id, char const* name, U8 device) {
    // The argument list is positional, name first and device id second. Setting a name that is
    // already there with the same device id finds the member instead of making another.
    return op(*dir, id, Op::opSet, nullptr, list({nameOf(name), deviceId(device)}));
  }
  U32 count(U32 id) {
    return *static_cast<U32 const*>(
        op(*dir, id, Op::opMemberCount)->voidPtrIs(Kiv::Builtin<U32>::_fwkType()));
  }
  // The object behind the interface, so that a test can compare what the generic side reports with
  // the typed API. `voidPtrIs` gives a const pointer, hence the cast.
  Inventory::Ucd9012ControllerDir& directory() {
    return *static_cast<Inventory::Ucd9012ControllerDir*>(
        const_cast<void*>(dir->voidPtrIs(dirType())));
  }

  Ptr<GenericIf> dir = newDirectory("d1");
  Ptr<Heard> heard = Kiv::make<Heard>();
};

TEST_F(DirectoryGenericIfTest, AClientThatKnowsOnlyNamesFillsWalksAndEmptiesTheCollections) {
  EXPECT_FALSE(dir->isConst()); // the list factory ignores the const flag
  EXPECT_EQ(dir->type(), dirType());
  EXPECT_EQ(directory().name(), Kiv::Name("d1"));
  EXPECT_NE(newDirectory("d1")->voidPtrIs(dirType()), &directory()); // never looked up by name
  for (U32 id = 258; id <= 260; ++id)
    EXPECT_EQ(dir->attributeId(kCollections[id - 258]), Kiv::AttributeId(id));

  Ptr<GenericIf> const c1 = create(258, "c1", 0x20);
  EXPECT_EQ(heard->take(), (std::vector<std::string>{"258:'c1'"}));
  // A raw pointer kept for identity checks: later answers for 'c1', from finding it again up to
  // deleting it, must all lead to this same object.
  auto const* controller = static_cast<Inventory::Ucd9012Controller const*>(
      c1->voidPtrIs(Inventory::Ucd9012Controller::_fwkType()));
  EXPECT_EQ(controller->deviceId(), Hardware::SmbusDeviceId(0x20));
  EXPECT_EQ(create(258, "c1", 0x20)->voidPtrIs(Kiv::Entity::_fwkType()), controller);
  EXPECT_TRUE(heard->take().empty()); // found again: nothing to tell
  // The name exists with device id 0x20, so asking for it with 0x21 is an error and not an update.
  // The checks after it show the old id, a count of one and no notification.
  EXPECT_EQ(errorOf<Kiv::NameInUseException>([&] { create(258, "c1", 0x21); }),
            "Reinstantiating the entity with name 'c1' where constructor parameter attribute "
            "_deviceId has a different value of 0x21 than the current value of 0x20 not allowed");
  EXPECT_EQ(controller->deviceId(), Hardware::SmbusDeviceId(0x20));
  EXPECT_EQ(count(258), 1u);
  EXPECT_TRUE(heard->take().empty());

  create(258, "c2", 0x22);
  create(259, "u1", 0x30);
  create(260, "p1", 0x40);
  EXPECT_EQ(heard->take(), (std::vector<std::string>{"258:'c2'", "259:'u1'", "260:'p1'"}));
  // Just the number of keys is checked for the collection with two members, which leaves their
  // visiting order open. The collections with one member are compared by name.
  EXPECT_EQ(walk(dir->attributeIteratorConst(258)).size(), 2u);
  EXPECT_EQ(walk(dir->attributeIteratorConst(259)), (std::vector<std::string>{"'u1'"}));
  EXPECT_EQ(walk(dir->attributeIteratorConst(260)), (std::vector<std::string>{"'p1'"}));
  EXPECT_EQ(op(*dir, 258, Op::opGet, nameOf("c1"))->voidPtrIs(Kiv::Entity::_fwkType()), controller);

  // A read counts an access; a test of a key does not.
  U32 const accesses = directory().accessCount();
  EXPECT_EQ(text(op(*dir, 259, Op::opHasKey, nameOf("u1"))), "True");
  EXPECT_EQ(directory().accessCount(), accesses);
  op(*dir, 259, Op::opGet, nameOf("u1"));
  EXPECT_EQ(directory().accessCount(), accesses + 1);

  // Taken before the deletion, so that the modification count read through the interface
  // afterwards can be shown to have moved on from it.
  U32 const stamp = directory().powerControllerMap().stamp();
  // A deletion answers with the member it removed. Repeating it gives null, and the list of
  // notifications below holds 'c1' once, so the second attempt told nothing.
  EXPECT_EQ(op(*dir, 258, Op::opDel, nameOf("c1"))->voidPtrIs(Kiv::Entity::_fwkType()), controller);
  EXPECT_NE(text(op(*dir, 258, Op::opModCount)), std::to_string(stamp));
  EXPECT_EQ(op(*dir, 258, Op::opDel, nameOf("c1")), nullptr); // gone already
  EXPECT_EQ(op(*dir, 258, Op::opGet, nameOf("c1")), nullptr);
  EXPECT_EQ(text(op(*dir, 258, Op::opHasKey, nameOf("c1"))), "False");
  op(*dir, 260, Op::opDel, nameOf("p1"));
  EXPECT_EQ(heard->take(), (std::vector<std::string>{"258:'c1'", "260:'p1'"}));
  EXPECT_FALSE(dir->attributeIteratorConst(260).nonNull());
}

TEST_F(DirectoryGenericIfTest, DeferredChangesCoalescePerCollectionAndAFullPassTellsEachOne) {
  auto& sm = Kiv::genericIfActivitySm();
  // From here on changes are held back until `drain`, which is why nothing has been told after
  // three creations.
  sm.deferralIs(true);
  create(258, "a", 1);
  create(258, "b", 2);
  create(258, "c", 3);
  EXPECT_TRUE(heard->told.empty());
  sm.drain();
  EXPECT_EQ(heard->take(), (std::vector<std::string>{"258"})); // three changes: keyless

  op(*dir, 259, Op::opSet, nullptr, list({nameOf("u"), deviceId(4)}));
  sm.drain();
  EXPECT_EQ(heard->take(), (std::vector<std::string>{"259:'u'"})); // one keeps its name

  // Two collections pending: only those are told.
  create(258, "d", 5);
  create(260, "p", 6);
  sm.drain();
  EXPECT_EQ(heard->take(), (std::vector<std::string>{"258:'d'", "260:'p'"}));

  // 256 changes: a count that wrapped would tell nothing.
  for (int i = 0; i < 256; ++i)
    create(259, ("u" + std::to_string(i)).c_str(), 7);
  // 256 is the point at which an eight-bit counter is back at zero. The collection must still be
  // reported, and without a key, since more than one member changed.
  sm.drain();
  EXPECT_EQ(heard->take(), (std::vector<std::string>{"259"}));

  // The state machine is shared, so its counter is compared with an earlier reading. The full pass
  // adds three, one for each collection, and each is told without a key although nothing changed
  // since the last drain.
  U32 const before = sm.redispatches();
  sm.fullPassIs(*dir);
  sm.drain();
  EXPECT_EQ(heard->take(), (std::vector<std::string>{"258", "259", "260"}));
  EXPECT_EQ(sm.redispatches(), before + 3);
}

TEST_F(DirectoryGenericIfTest, RefusalsNameWhatIsWrongAndChangeNothing) {
  auto const id = deviceId(7);
  auto const n = nameOf("m");
  auto const creating = [&](U32 attr, std::vector<Ptr<GenericIf>> const& args) {
    // Copies the attribute id and the arguments, since the closure runs long after this helper has
    // returned. In `building` the copied pointer keeps the argument list alive in the same way.
    return [=, this] { op(*dir, attr, Op::opSet, nullptr, list(args)); };
  };
  auto const building = [](Ptr<GenericIf> const& value) {
    return [=] { dirType()->genericIf(static_cast<GenericIf const*>(value.ptr()), false); };
  };
  struct Case {
    char const* what;
    std::function<std::string()> error;
    std::string text;
  };
  using TypeError = Kiv::GenericIfTypeException;
  using UnknownArg = Kiv::GenericIfUnknownArgException;
  // The expected text follows the kind of mistake. A missing or null argument gives the argument's
  // name, as [n] gives "deviceId". An argument of the wrong type gives the type that was wanted,
  // as [n, n] in 258 gives "Name" for a device id that is a name, or "SmbusDeviceId" for a name
  // that is an id, according to what was passed. One argument too many gives the attribute's name,
  // even when the extra one is null.
  std::vector<Case> const cases = {
      {"an index", raises<Kiv::GenericIfBadIndexException>([&] {
         op(*dir, 258, Op::opSet, n, list({n, id}));
       }),
       "powerController"},
      {"no list", raises<TypeError>([&] { op(*dir, 258, Op::opSet, nullptr, n); }),
       "Kiv::GenericIf::List_"},
      {"no value", raises<TypeError>([&] { op(*dir, 258, Op::opSet); }), "Kiv::GenericIf::List_"},
      {"[]", raises<TypeError>(creating(258, {})), "name"},
      {"[null, id]", raises<TypeError>(creating(258, {nullptr, id})), "name"},
      {"[n]", raises<TypeError>(creating(259, {n})), "deviceId"},
      {"[id, id]", raises<TypeError>(creating(258, {id, id})), "SmbusDeviceId"},
      {"[n, n]", raises<TypeError>(creating(258, {n, n})), "Name"},
      {"[n, id, x] in 258", raises<UnknownArg>(creating(258, {n, id, n})), "powerController"},
      {"[n, id, x] in 259", raises<UnknownArg>(creating(259, {n, id, nullptr})),
       "ucd9032PowerController"},
      {"[n, id, x] in 260", raises<UnknownArg>(creating(260, {n, id, id})), "psocPowerController"},
      {"get without a name", raises<TypeError>([&] { op(*dir, 258, Op::opGet); }), "name"},
      {"hasKey without a name", raises<TypeError>([&] { op(*dir, 259, Op::opHasKey); }), "name"},
      {"del without a name", raises<TypeError>([&] { op(*dir, 260, Op::opDel); }), "name"},
      {"iterator without a name",
       raises<TypeError>([&] { dir->attributeIteratorKeyConst(258, nullptr); }), "name"},
      {"a directory from []", raises<TypeError>(building(list({}))), "name"},
      {"a directory from [null]", raises<TypeError>(building(list({nullptr}))), "name"},
      {"a directory from no list", raises<TypeError>(building(n)), "Kiv::GenericIf::List_"},
      {"a directory from nothing", raises<TypeError>(building(nullptr)), "Kiv::GenericIf::List_"},
      {"a directory from [n, x]", raises<UnknownArg>(building(list({n, n}))),
       "Ucd9012ControllerDir"},
      {"the directory as a rail",
       raises<TypeError>([&] { dir->voidPtrIs(Inventory::VoltageRail::_fwkType()); }),
       "Ucd9012ControllerDir"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(c.error(), c.text) << c.what;
  // All the refusals above ran against this one directory, so three empty collections show that no
  // refused call left a member behind.
  for (U32 attr = 258; attr <= 260; ++attr)
    EXPECT_EQ(count(attr), 0u);
  EXPECT_TRUE(heard->told.empty());

  try {
    op(*dir, 258, 100);
    ADD_FAILURE() << "code 100 accepted";
  } catch (Kiv::GenericIfOpNotSupportedException const& e) {
    // The error carries the attribute's name as its text, and the refused code beside it.
    EXPECT_EQ(std::string(e.what()), "powerController");
    EXPECT_EQ(e.opId(), 100);
    EXPECT_FALSE(e.flag());
  }
  // The directory's chain, and only it.
  for (KivType const* t : {dirType(), static_cast<KivType const*>(Kiv::Entity::_fwkType()),
                           static_cast<KivType const*>(Kiv::PtrInterface::_fwkType())})
    EXPECT_EQ(dir->voidPtrIs(t), &directory());
}

TEST_F(DirectoryGenericIfTest, AConstInterfaceReadsButRefusesEveryWriteWhateverTheAttribute) {
  create(259, "u", 1);
  // A second interface over the fixture's own directory, so 'u', which was created through the
  // modifiable one, can be seen through it.
  Ptr<GenericIf> const frozen = dirType()->genericIf_(&directory(), true);
  EXPECT_TRUE(frozen->isConst());
  EXPECT_TRUE(frozen->clone()->isConst());
  // All three writes pass a null index and value, and the last names an attribute outside the
  // three collections. Each still gets the const error, so constness is checked before the
  // attribute or its arguments. Without that order the set would raise the type error for its
  // absent list.
  for (Op const write : {Op{258, Op::opSet}, Op{259, Op::opDel}, Op{5, 200}})
    EXPECT_EQ(errorOf<Kiv::GenericIfConstException>(
                  [&] { frozen->attributeOp(write, nullptr, nullptr); }),
              "attempting to modify a const instance")
        << write.attributeId;
  EXPECT_EQ(text(op(*frozen, 259, Op::opMemberCount)), "1");
  Ptr<GenericIf> const u = op(*frozen, 259, Op::opGet, nameOf("u"));
  EXPECT_TRUE(u->isConst()); // a member carries the const flag
  // Counted through the modifiable interface, to show that the refused deletion removed nothing.
  EXPECT_EQ(count(259), 1u);
}

TEST_F(DirectoryGenericIfTest, AnInterfaceOverNoDirectoryRefusesItsOwnAttributes) {
  Ptr<GenericIf> const none = dirType()->genericIf_(nullptr, false);
  EXPECT_EQ(text(none), "None");
  // The second and fourth uses also lack their arguments, which on a real directory raises the
  // type error "name". Here they raise "null ValidPtr", so the check for a directory comes before
  // the check of the arguments.
  std::vector<std::function<void()>> const uses = {
      [&] { op(*none, 258, Op::opMemberCount); },
      [&] { op(*none, 259, Op::opSet, nullptr, list({})); },
      [&] { none->attributeIteratorConst(260); },
      [&] { none->attributeIteratorKeyConst(258, nullptr); },
  };
  for (auto const& use : uses)
    EXPECT_EQ(errorOf<Kiv::RangeException>(use), "null ValidPtr");
  // The text "None" is accepted by the text factory and gives an interface over no directory,
  // which prints as "None" again.
  EXPECT_EQ(text(dirType()->genericIf(Kiv::String8("None"), false)), "None");
}

// Two names of one hash stand in one chain; a keyed iterator must stop at
// the very name asked for.
TEST_F(DirectoryGenericIfTest, AKeyedIteratorStandsOnTheExactNameAmongCollidingOnes) {
  // Scattered texts collide about as soon as random ones (some 10^5 in).
  auto const textOf = [](U32 i) {
    // Eight hexadecimal digits and the terminating zero.
    char s[9];
    // Multiplying by an odd number modulo 2^32 maps different counters to different values, so no
    // text repeats and two equal hashes are a real collision between two names.
    std::snprintf(s, sizeof s, "%08x", i * 2654435761u);
    return std::string(s);
  };
  std::unordered_map<U32, U32> seen;
  std::pair<std::string, std::string> same;
  for (U32 i = 0; same.first.empty(); ++i) {
    // `emplace` leaves an existing entry alone. When the hash is already there, `at->second` is
    // therefore the earlier counter, and both texts can be rebuilt from their counters without
    // having been stored.
    auto const [at, fresh] = seen.emplace(Kiv::hashText(textOf(i)), i);
    if (!fresh) same = {textOf(at->second), textOf(i)};
  }
  // The search used `hashText`, while the collection holds names. Unless the two names collide by
  // their own hash as well, the rest of the test would prove nothing, so this check is fatal.
  ASSERT_EQ(Kiv::Name(same.first).hash(), Kiv::Name(same.second).hash());
  create(258, same.first.c_str(), 1);
  create(258, same.second.c_str(), 2);
  create(258, "other", 3);
  for (auto const& s : {same.first, same.second}) {
    auto const it = dir->attributeIteratorKeyConst(258, nameOf(s.c_str()));
    ASSERT_TRUE(it.nonNull()) << s;
    EXPECT_EQ(text(it.key()), "'" + s + "'");
  }
  // A keyed iterator for a name that is not there is already at its end, and its object and key
  // are null instead of an error.
  auto const absent = dir->attributeIteratorKeyConst(258, nameOf("absent"));
  EXPECT_FALSE(absent.nonNull());
  EXPECT_EQ(absent.obj(), nullptr);
  EXPECT_EQ(absent.key(), nullptr);

  // A copied iterator walks on its own.
  auto const it = dir->attributeIteratorConst(258);
  auto const copy = it;
  // Moves the original alone. The copy still has all three members ahead of it, and the original
  // has two.
  it.inc();
  EXPECT_EQ(walk(copy).size(), 3u);
  EXPECT_EQ(walk(it).size(), 2u);
}

} // namespace
