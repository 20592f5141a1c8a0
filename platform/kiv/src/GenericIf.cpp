#include <Kiv/GenericIf.h>
#include <Kiv/KivAttr.h>

#include <limits>

namespace Kiv {

namespace {

// A deferral counts up to this and no further.
constexpr U8 kMaxPendingCount = 255;

// Parses as signed 64-bit first, so that a negative or too large number is refused instead of
// wrapping: for U8, 255 is returned, while 256 and -1 throw.
template <class U> U unsignedOf(String8 const& text, char const* what) {
  I64 const v = strepToValue<I64>(text);
  if (v < 0 || static_cast<U64>(v) > std::numeric_limits<U>::max())
    throwRangeException(format("%s: %lld is out of range", what, static_cast<long long>(v)));
  return static_cast<U>(v);
}

} // namespace

// ---- the errors

void GenericIf::throwTypeException(String8 const& text) { throw GenericIfTypeException(text); }
void GenericIf::throwTypeException(String8 const& text, String8 const& context) {
  GenericIfTypeException e(text);
  e.contextIs(context);
  throw e;
}
void GenericIf::throwBadIndexAttrException(String8 const& text) {
  throw GenericIfBadIndexException(text);
}
void GenericIf::throwOpNotSupportedException(String8 const& text, I32 opId, bool flag) {
  throw GenericIfOpNotSupportedException(text, opId, flag);
}
void GenericIf::throwUnknownArgException(String8 const& text) {
  throw GenericIfUnknownArgException(text);
}
void GenericIf::throwUnknownAttrException(String8 const& text) {
  throw GenericIfUnknownAttrException(text);
}
void GenericIf::throwConstException(String8 const& text) { throw GenericIfConstException(text); }

// ---- GenericIf

GenericIf::GenericIf(bool isConst) noexcept : isConst_(isConst) {
  flagsIs(kConnected);
  isRegisteredNotifieeIs(true);
}

GenericIf::~GenericIf() = default;

String8 GenericIf::typeName() const {
  KivType const* t = type();
  return t ? t->name().string() : String8();
}

String8 GenericIf::errorName(KivType const* t) {
  if (!t) return "none";
  return t->fullName().empty() ? t->name().string() : t->fullName().string();
}

void const* GenericIf::argumentOf(GenericIf const* arg, KivType const* type, String8 const& name) {
  try {
    if (!arg) throwTypeException(name);
    return arg->voidPtrIs(type);
  } catch (GenericIfTypeException& e) {
    if (e.context().empty())
      e.contextIs(format("%s: expected %s, given %s", name.c_str(), errorName(type).c_str(),
                         arg ? errorName(arg->type()).c_str() : "none"));
    throw;
  }
}

void const* GenericIf::voidPtrIs(KivType const*) const { throwTypeException(typeName()); }

AttributeId GenericIf::attributeId(String8 const& name) const {
  throwUnknownAttrException(
      format("%s has no attribute %s", errorName(type()).c_str(), valueToStrep(name).c_str()));
}

Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const&,
                                      Ptr<GenericIf> const&) {
  String8 const name = attributeString(static_cast<AttributeId>(op.attributeId));
  // An attribute the type declares but that holds no value here (the
  // framework's own, a key kept in no field) is known: only the operation
  // is refused.
  if (!name.empty()) throwOpNotSupportedException(name, op.opId, false);
  throwUnknownAttrException(
      format("%s has no attribute %d", errorName(type()).c_str(), int(op.attributeId)));
}

// Gives an empty string when there is no type or no attribute of that id; the throwing callers
// then report the type name instead.
String8 GenericIf::attributeString(AttributeId id) const {
  KivType const* t = type();
  if (!t) return {};
  for (Ptr<KivAttr> const& a : t->attributes())
    if (a->id() == id) return a->name().string();
  return {};
}

// ---- iterators: the cursor does the steps

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  String8 const name = attributeString(id);
  if (!name.empty())
    throwUnknownAttrException(
        format("%s of %s is no collection", name.c_str(), errorName(type()).c_str()));
  throwUnknownAttrException(format("%s has no attribute %d", errorName(type()).c_str(), int(id)));
}

GenericIf::AttributeIteratorConst
GenericIf::attributeIteratorKeyConst(AttributeId id, Ptr<GenericIf const> const&) const {
  return attributeIteratorConst(id);
}

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) {
  return it.cursor() ? it.cursor()->obj(*this) : nullptr;
}

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  return const_cast<GenericIf*>(this)->attributeIterator_iterObj(it);
}

Ptr<GenericIf> GenericIf::attributeIterator_iterInc(AttributeIteratorConst const& it) const {
  if (it.cursor()) it.cursor()->inc();
  // The step is the whole effect; the result is null with or without a cursor.
  return nullptr;
}

Ptr<GenericIf> GenericIf::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  return it.cursor() ? it.cursor()->key() : nullptr;
}

std::unique_ptr<GenericIf::Cursor>
GenericIf::attributeIterator_iterClone(AttributeIteratorConst const& it) const {
  return it.cursor() ? it.cursor()->clone() : nullptr;
}

bool GenericIf::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  return it.cursor() && it.cursor()->nonNull();
}

Ptr<GenericIf> GenericIf::attributeIterator_iterDel(AttributeIteratorConst const& it) const {
  it.cursorDel();
  return nullptr;
}

void GenericIf::onAttribute(AttributeId id) { onAttribute(id, nullptr); }

void GenericIf::onAttribute(AttributeId id, Ptr<GenericIf const> const& key) {
  // Holds a reference until the clients have been told, since one of them may drop the last other
  // one.
  Ptr<GenericIf> const self(this);
  notifyEach<false, &Client::onAttribute>(clients_, id, *this, id, key);
}

// True means the change is queued, false that the caller must deliver it itself, as scalarChanged
// does. Ids merge while the object is queued: 3 then 3 stays 3, 3 then 5 becomes -1, and the -2
// set by fullPassIs stays -2.
bool GenericIf::kivOnAttribute(AttributeId id, U8* count) {
  ActivitySm& sm = genericIfActivitySm();
  // A delivery never defers again: it would never end.
  if (!sm.deferral() || sm.delivering()) return false;
  // A stale id of an earlier delivery is replaced; two ids pending are
  // every attribute.
  if (!queued_ || pending_ == 0 || pending_ == id)
    pending_ = id;
  else if (pending_ != -2)
    pending_ = -1;
  // Stops at 255, as one more would wrap the U8 to 0.
  if (count && *count < kMaxPendingCount) ++*count;
  sm.enqueue(*this);
  return true;
}

ActivitySm* GenericIf::actsm() const noexcept { return &genericIfActivitySm(); }

void GenericIf::redispatch(ActivitySm* sm) noexcept {
  if (sm) ++sm->redispatches_;
}

void GenericIf::scalarChanged(AttributeId id) {
  if (kivOnAttribute(id, nullptr)) return;
  actsm();
  onAttribute(id);
}

void GenericIf::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  PtrInterface::NotifieeConst::hasNotificationActiveIs(active);
}

void GenericIf::kivDoZombieReactors(bool zombie) {
  if (zombie != kivMarkedForDeletion()) kivMarkedForDeletionIs(zombie);
}

ListRawBase* GenericIf::Client::kivListOf(PtrInterface const* notifier) const {
  auto const* gi = dynamic_cast<GenericIf const*>(notifier);
  return gi ? &gi->clients_ : nullptr;
}

// ---- argument lists

KivType* GenericIf::List::_fwkType() {
  // Built on the first call; later calls return the same pointer, which List_::voidPtrIs compares
  // by identity.
  static KivType* t = [] {
    KivType* l = TypeSetup::newType("List", "Kiv::GenericIf::List", nullptr);
    l->sizeIs(sizeof(List));
    l->isValueIs(true);
    return l;
  }();
  return t;
}

void const* GenericIf::List_::voidPtrIs(KivType const* type) const {
  if (type == List::_fwkType()) return &elements_;
  throwTypeException("Kiv::GenericIf::List_");
}

String8 GenericIf::List_::strRep() const {
  String8 text = "[";
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (i) text = text + ", ";
    text = text + (elements_[i] ? elements_[i]->strRep().view() : std::string_view("None"));
  }
  return text + "]";
}

// ---- deferred delivery

void ActivitySm::enqueue(GenericIf& gi) {
  // queued_ keeps an object in the queue at most once, so several changes before a drain cost one
  // delivery.
  if (gi.queued_) return;
  gi.queued_ = true;
  queue_.push_back(&gi);
}

void ActivitySm::fullPassIs(GenericIf& gi) {
  // Set even when the object is already queued, so a full pass replaces a single id that was
  // waiting.
  gi.pending_ = -2;
  enqueue(gi);
}

U32 ActivitySm::drain() {
  U32 delivered = 0;
  struct Delivering {
    bool& on;
    // Runs on an exception too; otherwise delivering_ would stay set and kivOnAttribute would
    // refuse later deferrals.
    ~Delivering() { on = false; }
  } const scope{delivering_};
  delivering_ = true;
  while (!queue_.empty()) {
    Ptr<GenericIf> const gi = std::move(queue_.front());
    queue_.pop_front();
    // Cleared before the handler runs, so that a fullPassIs made from it queues the object again
    // and this loop still reaches it.
    gi->queued_ = false;
    ActivityConfig cfg;
    gi->handleNotification(&cfg);
    ++delivered;
  }
  return delivered;
}

ActivitySm& genericIfActivitySm() noexcept {
  static ActivitySm sm;
  return sm;
}

// ---- the builtins' text forms read back

bool kivParse(String8 const& text, bool*) { return strepToValue<bool>(text); }
// The unnamed pointer is not read; its type just selects the overload.
U8 kivParse(String8 const& text, U8*) { return unsignedOf<U8>(text, "U8"); }
U16 kivParse(String8 const& text, U16*) { return unsignedOf<U16>(text, "U16"); }
U32 kivParse(String8 const& text, U32*) { return unsignedOf<U32>(text, "U32"); }
String8 kivParse(String8 const& text, String8*) { return strepToValue<String8>(text); }
Name kivParse(String8 const& text, Name*) { return Name(strepToValue<String8>(text).view()); }

// ---- the entity factory reached by any entity

Ptr<GenericIf> KivType::genericIf(PtrInterface* entity, bool isConst) {
  // Null comes back for a null entity and for one without a type.
  if (!entity) return nullptr;
  KivType const* t = entity->fwkType();
  return t ? t->genericIf_(entity, isConst) : nullptr;
}

} // namespace Kiv
