#include <Kiv/FlowIn.h>
#include <Kiv/NboAttrLog.h>

namespace Kiv::NboAttrLog {

FlowIn::~FlowIn() { kivInputIs(nullptr); }

void FlowIn::heldAdd(U64 n) noexcept {
  if (in_) in_->textsHeld_ += n;
}

void FlowIn::heldSub(U64 n) noexcept {
  if (in_) in_->textsHeld_ -= n;
}

void FlowIn::kivInputIs(In* in) noexcept {
  if (in == in_) return;
  U64 held = 0;
  for (auto const& t : texts_)
    held += t.second.received();
  heldSub(held);
  in_ = in;
  heldAdd(held);
}

String8::Iterator const* FlowIn::find(AttributeId aid) const noexcept {
  for (auto const& t : texts_)
    if (t.first == aid) return &t.second;
  return nullptr;
}

String8::Iterator& FlowIn::text(AttributeId aid) {
  if (auto const* t = find(aid)) return const_cast<String8::Iterator&>(*t);
  return texts_.emplace_back(aid, String8::Iterator()).second;
}

String8::Iterator const& FlowIn::kivFlowInIterator(AttributeId aid) { return text(aid); }

void FlowIn::kivFlowInIteratorIs(AttributeId aid, String8::Iterator const& value) {
  String8::Iterator& t = text(aid);
  heldSub(t.received());
  t = value;
  heldAdd(t.received());
}

bool FlowIn::kivFlowInPieceIn(AttributeId aid, In& in) { return in.pieceIn(text(aid), &in == in_); }

void FlowIn::kivFlowInIteratorDel(AttributeId aid) noexcept {
  for (auto it = texts_.begin(); it != texts_.end(); ++it) {
    if (it->first != aid) continue;
    heldSub(it->second.received());
    texts_.erase(it);
    return;
  }
}

} // namespace Kiv::NboAttrLog
