// The generic attribute interface: values, enums and entities read and
// written by attribute id, and built from text or argument lists.
#pragma once

#include <Kiv/Builtin.h>
#include <Kiv/Entity.h>
#include <Kiv/Exception.h>
#include <Kiv/KivType.h>
#include <Kiv/Notifiee.h>
#include <Kiv/Text.h>

#include <deque>
#include <memory>

namespace Kiv {

namespace ExceptionIds {
inline constexpr ExceptionId genericIfType = 64;
inline constexpr ExceptionId genericIfBadIndex = 68;
inline constexpr ExceptionId genericIfOpNotSupported = 72;
inline constexpr ExceptionId genericIfUnknownArg = 76;
inline constexpr ExceptionId genericIfUnknownAttr = 80;
inline constexpr ExceptionId genericIfConst = 84;
} // namespace ExceptionIds

// The errors of the generic interface; each text names what was refused.

// An argument, index or value of the wrong type, or a missing one.
KIV_EXCEPTION_KIND(GenericIfTypeException, ExceptionIds::genericIfType)
// An index given for an attribute that takes none.
KIV_EXCEPTION_KIND(GenericIfBadIndexException, ExceptionIds::genericIfBadIndex)
// An argument list longer than the constructor takes.
KIV_EXCEPTION_KIND(GenericIfUnknownArgException, ExceptionIds::genericIfUnknownArg)
// An attribute name or id the type does not have.
KIV_EXCEPTION_KIND(GenericIfUnknownAttrException, ExceptionIds::genericIfUnknownAttr)
// A write through a const interface.
KIV_EXCEPTION_KIND(GenericIfConstException, ExceptionIds::genericIfConst)

// An operation an attribute does not support: its code, and whether the
// attribute would support it with an index.
class GenericIfOpNotSupportedException : public Exception {
public:
  GenericIfOpNotSupportedException(String8 message, I32 opId, bool flag) noexcept
      : Exception(std::move(message)), opId_(opId), flag_(flag) {}
  ExceptionId fwkExceptionId() const noexcept override {
    return ExceptionIds::genericIfOpNotSupported;
  }
  I32 opId() const noexcept { return opId_; }
  bool flag() const noexcept { return flag_; }

private:
  I32 opId_;
  bool flag_;
};

class ActivitySm;
// What a deferred delivery is handed; nothing yet.
struct ActivityConfig {};

// Base of every generic interface object: a value, enum value or entity
// reached by attribute id. A const one refuses every modifying operation.
// Generic clients register on it (Client) to be told of each change.
class GenericIf : public PtrInterface::NotifieeConst {
public:
  // One operation on one attribute. Codes of 128 and above modify.
  struct AttributeOp {
    enum OpId : I32 {
      opGet = 0,
      opMemberCount = 1,
      opModCount = 2,
      opHasKey = 3,
      opEquals = 100,
      opSet = 128,
      opDel = 129
    };
    U32 attributeId = 0;
    I32 opId = opGet;
    bool modifies() const noexcept { return opId > 127; }
  };
  class AttributeIteratorConst;
  class Cursor;
  class Client;
  // The elements of an argument list, in order; an element may be null.
  class List : public std::deque<Ptr<GenericIf>> {
  public:
    static KivType* _fwkType();
  };
  class List_;

  explicit GenericIf(bool isConst = false) noexcept;
  ~GenericIf() override;

  bool isConst() const noexcept { return isConst_; }

  // The virtual operations keep their order, the slot order that interfaces
  // are built against (tests/slot_order_test.cpp).
  // A deferred delivery of the pending attribute; here nothing.
  virtual void handleNotification(ActivityConfig*) {}
  // The interface's type.
  virtual KivType const* type() const = 0;
  // The held value (an entity: the entity) as `type`; the type error
  // naming this interface's type when it is not that type.
  virtual void const* voidPtrIs(KivType const* type) const;
  // The id of attribute `name`; the unknown-attribute error naming it
  // when the type has none.
  virtual AttributeId attributeId(String8 const& name) const;
  // One operation; here no attribute holds a value: one the type declares
  // refuses the operation, any other id is unknown.
  virtual Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                                     Ptr<GenericIf> const& value);
  virtual String8 strRep() const { return {}; }
  virtual String8 attributeString(AttributeId id) const;
  // Marks the interface for deletion, or unmarks it.
  virtual void kivDoZombieReactors(bool zombie);

  // Walks over a collection attribute: an iterator at its first member, or
  // at `key`'s (at its end when the key is absent). Here every attribute is
  // unknown.
  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                           Ptr<GenericIf const> const& key) const;
  // The steps of an iterator this interface made, through its cursor: the
  // current member's interface (null at the end), the current key's (always
  // const), advancing, a copy of the cursor, whether there is a member, and
  // freeing the cursor, after which the iterator is at its end.
  virtual Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it);
  virtual Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it) const;
  virtual Ptr<GenericIf> attributeIterator_iterInc(AttributeIteratorConst const& it) const;
  virtual Ptr<GenericIf> attributeIterator_iterKey(AttributeIteratorConst const& it) const;
  virtual std::unique_ptr<Cursor>
  attributeIterator_iterClone(AttributeIteratorConst const& it) const;
  virtual bool attributeIterator_nonNull(AttributeIteratorConst const& it) const;
  virtual Ptr<GenericIf> attributeIterator_iterDel(AttributeIteratorConst const& it) const;
  virtual Ptr<GenericIf> clone() = 0;

  // The short name of the interface's type, as its errors name it.
  String8 typeName() const;
  // A type as the framework's own error texts name it: its full name (its
  // short one when it has none), or "none".
  static String8 errorName(KivType const* type);

  // What argument `arg` holds as a `type`, through its voidPtrIs; a null
  // argument is the type error `name`. Either type error's context says
  // what `name` expected and what it was given.
  static void const* argumentOf(GenericIf const* arg, KivType const* type, String8 const& name);

  // Tells the registered clients of a change, keyless or with its key.
  void onAttribute(AttributeId id);
  void onAttribute(AttributeId id, Ptr<GenericIf const> const& key);
  // False: deliver now. True: deferred; `id` is pending (-1 when another
  // was pending already) and `count` raised, saturating.
  bool kivOnAttribute(AttributeId id, U8* count);
  AttributeId kivPendingAttributeId() const noexcept { return pending_; }
  void kivPendingAttributeIdIs(AttributeId id) noexcept { pending_ = id; }
  // The run queue of deferred deliveries.
  ActivitySm* actsm() const noexcept;
  // Between the attributes of a full delivery: lets other deliveries run.
  void redispatch(ActivitySm* sm) noexcept;
  // The immediate handling of a change, shared by every entity interface:
  // a scalar attribute's, and a keyed collection change, whose key is kept
  // in `slot` and told wrapped as a K.
  void scalarChanged(AttributeId id);
  template <class K> void keyedChanged(AttributeId id, PendingSlot<K>& slot, K const& key);
  // The deferred delivery of a collection: keyless when asked or when
  // several changes were deferred, with its key when one was.
  template <class K> void deliverSlot(AttributeId id, PendingSlot<K>& slot, bool keyless);

  // What an observer that forwards an entity's changes to this interface
  // (Kiv/ReactorAdapter.h) hands it.
  void kivForwardedException(AttributeId id) {
    PtrInterface::NotifieeConst::onNotificationException(id);
  }
  void kivForwardedZeroReferences() { PtrInterface::NotifieeConst::onZeroReferences(); }
  void kivForwardedNotifierGone() noexcept {}
  void collectionChanged(AttributeId id) { onAttribute(id); }

  ListRaw<Client> const& clients() const noexcept { return clients_; }

  // Errors of the generic interface.
  [[noreturn]] static void throwTypeException(String8 const& text);
  // The same, with its context().
  [[noreturn]] static void throwTypeException(String8 const& text, String8 const& context);
  [[noreturn]] static void throwBadIndexAttrException(String8 const& text);
  [[noreturn]] static void throwOpNotSupportedException(String8 const& text, I32 opId, bool flag);
  [[noreturn]] static void throwUnknownArgException(String8 const& text);
  [[noreturn]] static void throwUnknownAttrException(String8 const& text);
  [[noreturn]] static void throwConstException(String8 const& text);

  // Switching off unregisters, remembering it; switching on registers
  // again.
  void hasNotificationActiveIs(bool active) override;

private:
  friend class ActivitySm;
  mutable ListRaw<Client> clients_;
  AttributeId pending_ = 0;
  bool queued_ = false;
  bool isConst_;
};

// A generic client: registered on an interface, it is told of every
// change the interface hears, with the key of a keyed one.
class GenericIf::Client : public Entity::NotifieeConst {
public:
  virtual void onAttribute(GenericIf const&, AttributeId, Ptr<GenericIf const> const& /*key*/) {}

protected:
  ListRawBase* kivListOf(PtrInterface const* notifier) const override;
};

// Where an iterator stands in a collection; made by the interface that
// made the iterator, which alone knows the collection.
class GenericIf::Cursor {
public:
  virtual ~Cursor() = default;
  virtual bool nonNull() const noexcept = 0;
  // The current member's interface, with `owner`'s const flag; null at the end.
  virtual Ptr<GenericIf> obj(GenericIf const& owner) const = 0;
  // The current key's interface, const; null at the end.
  virtual Ptr<GenericIf> key() const = 0;
  // To the next member; at the end, nothing.
  virtual void inc() noexcept = 0;
  virtual std::unique_ptr<Cursor> clone() const = 0;
};

// A walk over a collection attribute of one interface: the interface (by
// a count), the attribute and the cursor, which the iterator owns. Once
// the cursor is freed (attributeIterator_iterDel) the iterator is at its
// end; copying copies the cursor.
class GenericIf::AttributeIteratorConst {
public:
  AttributeIteratorConst() noexcept = default;
  AttributeIteratorConst(Ptr<GenericIf const> gi, AttributeId id,
                         std::unique_ptr<Cursor> cursor) noexcept
      : gi_(std::move(gi)), id_(id), cursor_(std::move(cursor)) {}
  AttributeIteratorConst(AttributeIteratorConst&&) noexcept = default;
  AttributeIteratorConst& operator=(AttributeIteratorConst&&) noexcept = default;
  AttributeIteratorConst(AttributeIteratorConst const& o)
      : gi_(o.gi_), id_(o.id_), cursor_(o.gi_ ? o.gi_->attributeIterator_iterClone(o) : nullptr) {}
  AttributeIteratorConst& operator=(AttributeIteratorConst const& o) {
    if (this != &o) *this = AttributeIteratorConst(o);
    return *this;
  }

  GenericIf const* genericIf() const noexcept { return gi_.ptr(); }
  AttributeId attributeId() const noexcept { return id_; }
  Cursor* cursor() const noexcept { return cursor_.get(); }
  // Frees the cursor; the iterator's interface does it.
  void cursorDel() const noexcept { cursor_.reset(); }

  // The steps, through the interface that made the iterator.
  bool nonNull() const { return gi_ && gi_->attributeIterator_nonNull(*this); }
  Ptr<GenericIf> obj() const {
    return gi_ ? const_cast<GenericIf&>(*gi_).attributeIterator_iterObj(*this) : nullptr;
  }
  Ptr<GenericIf> key() const { return gi_ ? gi_->attributeIterator_iterKey(*this) : nullptr; }
  void inc() const {
    if (gi_) gi_->attributeIterator_iterInc(*this);
  }

private:
  Ptr<GenericIf const> gi_;
  AttributeId id_ = 0;
  mutable std::unique_ptr<Cursor> cursor_;
};

// An argument list of generic interfaces, read from the front.
class GenericIf::List_ : public GenericIf {
public:
  List_() noexcept = default;
  explicit List_(List elements) noexcept : elements_(std::move(elements)) {}

  List const& elements() const noexcept { return elements_; }
  void elementIs(Ptr<GenericIf> const& element) { elements_.push_back(element); }

  KivType const* type() const override { return List::_fwkType(); }
  void const* voidPtrIs(KivType const* type) const override;
  String8 strRep() const override;
  Ptr<GenericIf> clone() override { return make<List_>(elements_); }

private:
  List elements_;
};

// Deferred delivery without threads: while deferral is on, a change is
// queued with its interface instead of told at once, and the client drains
// the queue when it likes. A delivery never defers again.
class ActivitySm {
public:
  bool deferral() const noexcept { return deferral_; }
  void deferralIs(bool on) noexcept { deferral_ = on; }
  bool delivering() const noexcept { return delivering_; }
  // How many times full deliveries let others run between two attributes.
  U32 redispatches() const noexcept { return redispatches_; }
  U32 queued() const noexcept { return static_cast<U32>(queue_.size()); }
  // Queues `gi` for a delivery of every attribute (-2).
  void fullPassIs(GenericIf& gi);
  // Delivers what is queued, in order; returns how many were delivered.
  U32 drain();

private:
  friend class GenericIf;
  void enqueue(GenericIf& gi);
  std::deque<Ptr<GenericIf>> queue_;
  U32 redispatches_ = 0;
  bool deferral_ = false;
  bool delivering_ = false;
};

// The one run queue of deferred deliveries.
ActivitySm& genericIfActivitySm() noexcept;

// The descriptor of value type T: `T::_fwkType()`, or the builtin's.
template <class T> struct KivTypeOf {
  static KivType const* get() { return T::_fwkType(); }
};
template <class T> struct KivBuiltinTypeOf {
  static KivType const* get() { return Builtin<T>::_fwkType(); }
};
template <> struct KivTypeOf<bool> : KivBuiltinTypeOf<bool> {};
template <> struct KivTypeOf<U8> : KivBuiltinTypeOf<U8> {};
template <> struct KivTypeOf<U16> : KivBuiltinTypeOf<U16> {};
template <> struct KivTypeOf<U32> : KivBuiltinTypeOf<U32> {};
template <> struct KivTypeOf<String8> : KivBuiltinTypeOf<String8> {};

template <class K>
void GenericIf::keyedChanged(AttributeId id, PendingSlot<K>& slot, K const& key) {
  slot.lastKey = key;
  if (kivOnAttribute(id, &slot.count)) return;
  actsm();
  onAttribute(id, KivTypeOf<K>::get()->genericIf(static_cast<void const*>(&key), isConst()));
}

template <class K> void GenericIf::deliverSlot(AttributeId id, PendingSlot<K>& slot, bool keyless) {
  U8 const n = slot.count;
  slot.count = 0;
  if (keyless || n > 1)
    onAttribute(id);
  else if (n == 1)
    keyedChanged(id, slot, K(slot.lastKey));
}

// Reads a whole text as a value of a builtin type; a text that is not one
// is a range error, text left over the junk error.
bool kivParse(String8 const& text, bool*);
U8 kivParse(String8 const& text, U8*);
U16 kivParse(String8 const& text, U16*);
U32 kivParse(String8 const& text, U32*);
String8 kivParse(String8 const& text, String8*);
Name kivParse(String8 const& text, Name*);

// The generic interface over a copy of one value of T, for the builtin
// types and the sibling value types: read whole with attribute 1
// ("value"), compared with opEquals.
template <class T> class GenericIfValue : public GenericIf {
public:
  GenericIfValue(T value, bool isConst) noexcept : GenericIf(isConst), value_(std::move(value)) {}
  T const& value() const noexcept { return value_; }
  KivType const* type() const override;
  void const* voidPtrIs(KivType const* t) const override {
    if (t == type()) return &value_;
    throwTypeException(typeName());
  }
  AttributeId attributeId(String8 const& name) const override {
    return name.view() == "value" ? KivType::kEnumValueId : GenericIf::attributeId(name);
  }
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override;
  String8 strRep() const override;
  Ptr<GenericIf> clone() override {
    auto c = make<GenericIfValue>(value_, isConst());
    c->hasNotificationActiveIs(true);
    return c;
  }

private:
  T value_;
};

template <class T> KivType const* GenericIfValue<T>::type() const { return KivTypeOf<T>::get(); }

template <class T> String8 GenericIfValue<T>::strRep() const { return valueToStrep(value_); }

// Attribute 1 ("value") reads the whole value, or with opSet replaces it;
// opEquals on attribute 0 compares with an interface of the same type.
template <class T>
Ptr<GenericIf> GenericIfValue<T>::attributeOp(AttributeOp const& op,
                                              Ptr<GenericIf const> const& index,
                                              Ptr<GenericIf> const& value) {
  if (op.modifies() && isConst()) throwConstException("attempting to modify a const instance");
  if (op.attributeId == 0 && op.opId == AttributeOp::opEquals) {
    bool const equal =
        *static_cast<T const*>(argumentOf(index.ptr(), type(), "kivOpArg")) == value_;
    return Builtin<bool>::_fwkType()->genericIf(static_cast<void const*>(&equal), isConst());
  }
  if (op.attributeId != KivType::kEnumValueId) return GenericIf::attributeOp(op, index, value);
  if (op.opId == AttributeOp::opGet) return clone();
  if (op.opId != AttributeOp::opSet) throwOpNotSupportedException("value", op.opId, false);
  value_ = *static_cast<T const*>(argumentOf(value.ptr(), type(), "value"));
  return nullptr;
}

// The descriptor of a value type whose values a GenericIfValue wraps: its
// value factory copies a value (or takes T's default), its text factory
// reads one with `kivParse`.
template <class T> class GenericIfValueType : public KivType {
public:
  using KivType::genericIf;
  using KivType::KivType;
  Ptr<GenericIf> genericIf(void const* value, bool isConst) const override {
    auto g = make<GenericIfValue<T>>(value ? *static_cast<T const*>(value) : T{}, isConst);
    g->hasNotificationActiveIs(true);
    return g;
  }
  Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const override {
    T const v = kivParse(text, static_cast<T*>(nullptr));
    return genericIf(static_cast<void const*>(&v), isConst);
  }
};

} // namespace Kiv
