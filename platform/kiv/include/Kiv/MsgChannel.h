// Message channels: how adapters that share a peer are grouped.
#pragma once

#include <Kiv/Ptr.h>

namespace Kiv::MsgChannel {

// Groups the state adapters that reach one peer over one channel.
class Constrainer : public PtrInterface {
public:
  class KivEntry;
};

// One adapter's place in a channel. Its mode says how far the entity it
// stands for has been received: the decoders set it as records arrive.
class Constrainer::KivEntry : public PtrInterface {
public:
  // The modes the decoders set: a record of a text, a reference or a
  // member has arrived; the peer's sync-mode record has.
  static constexpr U32 kModeRecordArrived = 1;
  static constexpr U32 kModeSyncModeArrived = 3;

  U32 mode() const noexcept { return mode_; }
  void modeIs(U32 mode) noexcept { mode_ = mode; }

private:
  U32 mode_ = 0;
};

// Names, for its scope, the entity id of the entity being created from a
// record, and the entity creating it; a thread's anchors nest.
class DeserializingEidAnchor {
public:
  DeserializingEidAnchor(EntityId id, PtrInterface const* parent) noexcept;
  ~DeserializingEidAnchor();
  DeserializingEidAnchor(DeserializingEidAnchor const&) = delete;
  DeserializingEidAnchor& operator=(DeserializingEidAnchor const&) = delete;

  // The innermost open anchor of this thread, or null.
  static DeserializingEidAnchor const* current() noexcept;
  EntityId entityId() const noexcept { return id_; }
  PtrInterface const* parent() const noexcept { return parent_; }

private:
  EntityId id_;
  PtrInterface const* parent_;
  DeserializingEidAnchor const* outer_;
};

} // namespace Kiv::MsgChannel
