#include <Kiv/FlowOut.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>

namespace Kiv::NboAttrLog {

FlowOut::FlowOut(Ptr<Out> const& out, Ptr<StreamAdapter> const& adapter,
                 ConnectDesc const& connection, bool, AttributeId startAttributeId)
    : out_(out), adapter_(adapter.ptr()), connection_(connection), start_(startAttributeId) {}

FlowOut::~FlowOut() = default;

void FlowOut::operator delete(FlowOut* state, std::destroying_delete_t) noexcept {
  StreamAdapter::ChildBlock::destroy(state, state->blockPlace_, state->blockStride_);
}

bool FlowOut::kivFlowOutValueEnq(AttributeId id, String8 text, I32 position) {
  // A parked value is never overwritten; the caller must dequeue it first.
  if (valueIter_) return false;
  valueIter_ = std::make_unique<ValueIter>(ValueIter{id, std::move(text), position});
  return true;
}

std::optional<FlowOut::ValueIter> FlowOut::kivFlowOutValueDeq(AttributeId id) {
  if (!valueIter_ || valueIter_->attributeId != id) return std::nullopt;
  // Moved out before the reset, which destroys the parked object. A different id leaves it parked.
  std::optional<ValueIter> rest(std::move(*valueIter_));
  valueIter_.reset();
  return rest;
}

bool FlowOut::pendingAbortIs(AttributeId id) {
  if (std::find(aborts_.begin(), aborts_.end(), id) != aborts_.end()) return false;
  aborts_.push_back(id);
  return true;
}

bool FlowOut::pendingAbortDel(AttributeId id) noexcept {
  auto it = std::find(aborts_.begin(), aborts_.end(), id);
  if (it == aborts_.end()) return false;
  aborts_.erase(it);
  return true;
}

bool FlowOut::hasDirtyAttributes() const { return bookmark_ || valueIter_ || !aborts_.empty(); }

} // namespace Kiv::NboAttrLog
