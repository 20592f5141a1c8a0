// What a demultiplexer keeps of an incoming flow for one entity.
#pragma once

#include <Kiv/EntityKey.h>
#include <Kiv/HashMap.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8Iterator.h>

#include <utility>
#include <vector>

namespace Kiv::NboAttrLog {

class In;

// An incoming flow of one entity: the attribute whose transaction is being
// received, and the texts that arrive over several records. Each text is
// kept under its own attribute, so two half-received texts never mix. What
// the texts hold is counted in the input of the demultiplexer that keeps
// the flow (In::textsHeld), which bounds it.
class FlowIn : public PtrInterface {
public:
  explicit FlowIn(EntityId id) noexcept : id_(id) {}
  ~FlowIn() override;

  EntityId entityId() const noexcept { return id_; }

  // The attribute whose transaction is open; 0 for none.
  AttributeId aid() const noexcept { return aid_; }
  void aidIs(AttributeId aid) noexcept { aid_ = aid; }
  // Set once the transaction's closing marker has been handled.
  bool handlingTransaction() const noexcept { return handlingTransaction_; }
  void handlingTransactionIs(bool handling) noexcept { handlingTransaction_ = handling; }

  // The text received in part under `aid`; a fresh one (the complete empty
  // text) is stored and returned when there is none.
  String8::Iterator const& kivFlowInIterator(AttributeId aid);
  bool hasKivFlowInIterator(AttributeId aid) const noexcept { return find(aid) != nullptr; }
  bool hasKivFlowInIterators() const noexcept { return !texts_.empty(); }
  void kivFlowInIteratorIs(AttributeId aid, String8::Iterator const& text);
  // Reads the next piece of the text of `aid` from `in`
  // (In::nextStringPiece) into the text held under `aid`, made when there
  // is none; true when that text is complete.
  bool kivFlowInPieceIn(AttributeId aid, In& in);
  // Drops the text of `aid`, if any.
  void kivFlowInIteratorDel(AttributeId aid) noexcept;

  // The input whose count the texts are in (null: none); the demultiplexer
  // sets it while it keeps the flow, and moves the count with it.
  In* kivInput() const noexcept { return in_; }
  void kivInputIs(In* in) noexcept;

  EntityKey fwkKey() const noexcept { return {id_}; }

private:
  friend class Demuxer;

  String8::Iterator const* find(AttributeId aid) const noexcept;
  String8::Iterator& text(AttributeId aid);
  // Adds `n` characters to the input's count, or takes them off.
  void heldAdd(U64 n) noexcept;
  void heldSub(U64 n) noexcept;

  EntityId id_;
  In* in_ = nullptr;
  AttributeId aid_ = 0;
  bool handlingTransaction_ = false;
  std::vector<std::pair<AttributeId, String8::Iterator>> texts_;
};

} // namespace Kiv::NboAttrLog
