/*
 * Keeps a per-thread chain of anchors: the constructor makes its anchor the innermost and the
 * destructor restores the outer one, so they must end in reverse order.
 */
#include <Kiv/MsgChannel.h>

namespace Kiv::MsgChannel {

namespace {
thread_local DeserializingEidAnchor const* gInnermost = nullptr;
} // namespace

DeserializingEidAnchor::DeserializingEidAnchor(EntityId id, PtrInterface const* parent) noexcept
    : id_(id), parent_(parent), outer_(gInnermost) {
  gInnermost = this;
}

DeserializingEidAnchor::~DeserializingEidAnchor() { gInnermost = outer_; }

DeserializingEidAnchor const* DeserializingEidAnchor::current() noexcept { return gInnermost; }

} // namespace Kiv::MsgChannel
