/*
 * Keeps one text iterator per attribute id in a small list searched linearly.
 */
#include <Kiv/FlowIn.h>

namespace Kiv::NboAttrLog {

FlowIn::~FlowIn() = default;

String8::Iterator const* FlowIn::find(AttributeId aid) const noexcept {
  for (auto const& t : texts_)
    if (t.first == aid) return &t.second;
  return nullptr;
}

// An unknown id gets a default-constructed iterator, so merely asking adds an entry.
String8::Iterator& FlowIn::kivFlowInIterator(AttributeId aid) {
  if (auto const* t = find(aid)) return const_cast<String8::Iterator&>(*t);
  return texts_.emplace_back(aid, String8::Iterator()).second;
}

void FlowIn::kivFlowInIteratorIs(AttributeId aid, String8::Iterator const& text) {
  kivFlowInIterator(aid) = text;
}

void FlowIn::kivFlowInIteratorDel(AttributeId aid) noexcept {
  for (auto it = texts_.begin(); it != texts_.end(); ++it) {
    if (it->first != aid) continue;
    texts_.erase(it);
    // Ids are unique here, and the erased iterator must not be advanced.
    return;
  }
}

} // namespace Kiv::NboAttrLog
