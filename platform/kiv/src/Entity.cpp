#include <Kiv/Entity.h>
#include <Kiv/StreamAdapter.h>

namespace Kiv {

Entity::~Entity() = default;

String8 Entity::fullName() const {
  if (!parent_) return name_.string();
  return parent_->fullName() + "/" + name_.view();
}

String8 Entity::attributeString(AttributeId id) const {
  if (id == kivHasAttrLogInterfaceId) return "kivHasAttrLogInterface";
  return {};
}

void Entity::kivLastReferenceReleased() {
  newRef(); // keeps the entity whole while its observers hear of it
  zeroReferencesIs(true);
  // The reference is kept through destruction: a destructor that notifies
  // may reach a handler that takes and drops one, which must not free the
  // entity again.
  if (references() == 1)
    delete this;
  else
    kivDropRef();
}

bool isStateAdapter(PtrInterface const* reactor) noexcept {
  return kivDynamicCast<Entity::KivNboAttrLogSa const>(reactor) != nullptr;
}

Entity::NotifieeConst::~NotifieeConst() {
  // An observer freed by its notifier's teardown is out already.
  if (ListRawBase* list = kivList()) list->forget(this);
}

ListRawBase* Entity::NotifieeConst::kivListOf(PtrInterface const*) const { return nullptr; }

void Entity::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
  if (registered == isRegisteredNotifiee()) return;
  ListRawBase* list = kivList();
  // The one step that may fail, before any change.
  if (list) list->reserve(this);
  PtrInterface::NotifieeConst::isRegisteredNotifieeIs(registered);
  if (!list) return;
  auto* self = const_cast<NotifieeConst*>(this);
  list->remove(self);
  if (registered)
    list->link(self);
  else
    list->park(self);
}

void Entity::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  ListRawBase* list = notifier ? kivListOf(notifier.ptr()) : nullptr;
  Ptr<PtrInterface const> target = list ? notifier : nullptr;
  if (target.ptr() == this->notifier()) return;
  if (list) list->reserve();
  // Leave the old list before the old notifier's count is released: that
  // release may free it.
  if (ListRawBase* old = kivList()) old->remove(this);
  if (list) isRegisteredNotifiee() ? list->link(this) : list->park(this);
  PtrInterface::NotifieeConst::notifierIs(target);
}

} // namespace Kiv
