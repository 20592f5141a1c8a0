// The record protocol of the state adapters: how one attribute's record
// goes out, waits for the flow-out pass, crosses a copy's write-update,
// comes back in and is applied. Internal to the adapters: the field
// policies (Kiv/Fields.h, Kiv/MemberStream.h) and the adapter levels run
// it; no client calls it.
#pragma once

#include <Kiv/Codec.h>
#include <Kiv/EntityStreamAdapter.h>

namespace Kiv {

template <RecordPayload Write>
void Entity::KivNboAttrLogSa::kivRecordOut(AttributeId id, U32 fixedSize, Write&& write,
                                           U32 insertMark) {
  Ptr<NboAttrLog::Out> const& out = nboAttrLogOut();
  bool progressed = false;
  using W = std::remove_cvref_t<Write>;
  if constexpr (requires(W const& w, U8* at) {
                  W::kFixedSize;
                  w.store(at);
                }) {
    // A value of a known size: the whole record in one step when it fits.
    // Only the owner reads how far its copy had read (as kivHeaderOut).
    if (owner_ != Owner::yes && !kivOwner()) out->progressOut();
    progressed = true;
    auto const store = [&](U8* at) { write.store(at); };
    bool done = false;
    if (fixedSize == W::kFixedSize) {
      if constexpr (requires { W::kValueSize; })
        done = out->template recordOut<W::kFixedSize, W::kValueSize>(entityId(), id, insertMark,
                                                                     store);
      else
        done = out->recordOut(entityId(), id, insertMark, 0, write.valueSize(), store);
    }
    if (done) {
      lastRecordEnd_ = out->written(); // as kivRecordDone
      return;
    }
  }
  NboAttrLog::MsgHeader h;
  h.entityId = entityId();
  h.attributeId = id;
  h.variableSize = fixedSize ? 0 : 1;
  h.fixedSize = fixedSize;
  h.insertMark = insertMark;
  try {
    if (progressed)
      out->nextHeaderIs(h);
    else
      kivHeaderOut(h);
    NboAttrLog::operator<<(out, Connection::Out::TransactToken::begin);
    write(out);
    NboAttrLog::operator<<(out, Connection::Out::TransactToken::end);
  } catch (RecordTooLargeException const&) {
    return kivTooLarge(id);
  }
  kivRecordDone();
}

template <DirtyMarker Mark>
bool Entity::KivNboAttrLogSa::kivPeersChange(AttributeId id, Mark& mark) {
  if (!kivFlag(kApplying) || (applying_.id && applying_.id != id)) return false;
  kivFlagIs(kApplying, false);
  if (applying_.echo) return false;
  mark(false);
  // A text of ours still going out in pieces is older than the peer's now:
  // the rest is dropped, and the peer told to drop what came of it.
  if (NboAttrLog::FlowOut* fo = flowOut().ptr())
    if (fo->kivFlowOutValueDeq(id)) fo->pendingAbortIs(id);
  return true;
}

template <DirtyMarker Mark>
bool Entity::KivNboAttrLogSa::kivSendNow(AttributeId id, KivAttr const* attr, Mark& mark,
                                         bool keyed) {
  if (kivFlag(kNotStreaming) || !kivFlag(kConnected)) return false;
  Ptr<NboAttrLog::Out> const& out = nboAttrLogOut();
  if (!out) return false;
  if (kivFlag(kReadOnlyOut) && kivRefused(attr)) {
    mark(false);
    return false;
  }
  if (kivHeldByFlowIn(id)) return false;
  bool const sufficient = out->hasSufficientBuffer();
  if (!kivFlag(kFlowControlled)) {
    bool const now = keyed ? prepareImmediateTransmission(id, false) && sufficient
                           : prepareImmediateTransmission(id, !sufficient);
    // A change that waits gets a state, made now when there is none: a mark
    // is never lost.
    if (!now && !flowOut()) kivDefer(id);
    mark(!now);
    if (!now) kivDumpStop();
    return now;
  }
  if (kivFlag(kFlushing) || (sufficient && !kivFlag(kDeferAlways))) return true;
  kivDefer(id);
  mark(true);
  kivDumpStop();
  return false;
}

template <DirtyMarker Mark, RecordPayload Write>
void Entity::KivNboAttrLogSa::kivScalarOut(AttributeId id, U32 fixedSize, KivAttr const* attr,
                                           Mark&& mark, Write&& write) {
  if (kivSendNow(id, attr, mark)) kivRecordOut(id, fixedSize, write);
}

template <class Mark> void Entity::KivNboAttrLogSa::kivPause(AttributeId id, Mark& mark) {
  if (!flowOut()) kivDefer(id);
  mark(true);
  if (NboAttrLog::FlowOut* fo = flowOut().ptr())
    fo->kivDataBitsIs(fo->kivDataBits() | NboAttrLog::FlowOut::kWriteFailed);
}

template <class Mark, class Write>
bool Entity::KivNboAttrLogSa::kivRecordTried(AttributeId id, Mark& mark, Write&& write) {
  for (int attempt = 1;; ++attempt) {
    try {
      Expect guard(ExceptionIds::attrLogRecord);
      write();
      return true;
    } catch (AttrLogRecordException const&) {
      // A record the output refused is written again, but not for ever: the
      // output will not have made room meanwhile.
      if (attempt < kRecordAttempts) continue;
    } catch (EntityIdUnavailableException const&) {}
    kivPause(id, mark);
    return false;
  }
}

template <DirtyMarker Mark, class Reference>
void Entity::KivNboAttrLogSa::kivReferenceOut(AttributeId id, KivAttr const* attr, Mark&& mark,
                                              Reference&& reference) {
  if (kivFlag(kSilenced) || kivPeersChange(id, mark)) return;
  if (!kivSendNow(id, attr, mark)) return;
  kivRecordTried(id, mark, [&] {
    // Everything that can fail comes before the header: no part of a
    // record is left behind.
    auto const target = reference();
    EntityId const value = target ? target->entityId(nboAttrLogOut(), false, true, true) : 0;
    kivRecordOut(id, 0, NboAttrLog::EntityIdValue{value});
  });
}

template <DirtyMarker Mark, class Text>
WriteResult Entity::KivNboAttrLogSa::kivTextOut(AttributeId id, KivAttr const* attr, Mark&& mark,
                                                Text&& text) {
  using enum WriteResult;
  if (kivFlag(kSilenced)) return deferred;
  if (kivPeersChange(id, mark)) return nothingToSend;
  if (kivFlag(kNotStreaming) || !kivFlag(kConnected)) return nothingToSend;
  Ptr<NboAttrLog::Out> const out = nboAttrLogOut();
  if (!out) return nothingToSend;
  if (kivRefused(attr)) {
    mark(false);
    if (NboAttrLog::FlowOut* fo = flowOut().ptr()) fo->kivFlowOutValueDeq(id);
    return nothingToSend;
  }
  if (kivHeldByFlowIn(id)) return nothingToSend;
  if (!kivFlag(kFlowControlled) && !flowOut()) kivDefer(id);
  NboAttrLog::FlowOut* fo = flowOut().ptr();
  if (fo && !kivFlag(kFlowControlled) && !kivFlag(kFlushing)) {
    // Sent by the pass only; a rest of an older value is stale now.
    if (auto const* rest = fo->valueIter(); rest && rest->attributeId == id)
      fo->valueIterIs(nullptr);
    prepareImmediateTransmission(id, true);
    mark(true);
    return deferred;
  }
  String8 value;
  I32 position = 0;
  if (fo && kivFlag(kFlushing)) {
    if (auto rest = fo->kivFlowOutValueDeq(id)) {
      value = std::move(rest->text);
      position = rest->position;
      if (position > 0 && static_cast<std::size_t>(position) >= value.size()) return sent;
    } else {
      value = text();
    }
    String8::IteratorConst cursor = value.begin();
    cursor += position;
    for (;;) {
      if (!continueFlowOut() || out->freeSpace() < out->maxMessageSize()) break;
      kivPieceOut(id, cursor);
      if (cursor == value.end()) return sent;
    }
    fo->kivFlowOutValueEnq(id, value, static_cast<I32>(cursor - value.begin()));
    return deferred;
  }
  // Flow control: at most one piece now, the rest from the pass.
  if (fo) {
    if (auto const* rest = fo->valueIter(); rest && rest->attributeId == id)
      fo->valueIterIs(nullptr);
  }
  value = text();
  String8::IteratorConst cursor = value.begin();
  if (out->freeSpace() >= kTextPieceFreeSpace) {
    kivPieceOut(id, cursor);
    if (cursor == value.end()) return sent;
  }
  kivDefer(id);
  mark(true);
  if ((fo = flowOut().ptr())) {
    fo->outstandingKeysIs(1);
    // When another text's rest is held, this one goes whole from the pass.
    if (cursor != value.begin() &&
        !fo->kivFlowOutValueEnq(id, value, static_cast<I32>(cursor - value.begin())))
      mark(true);
  }
  return deferred;
}

template <class Mark, class Announce>
void Entity::KivNboAttrLogSa::kivChildOut(AttributeId id, Mark& mark, Announce&& announce) {
  Ptr<StreamAdapter> child;
  if (!kivRecordTried(id, mark, [&] { child = announce(); })) return;
  doFixChildFlags(child);
  if (child && child->syncMode() != syncModeResync &&
      (kivFlag(kFlushing) || (syncMode() == syncModeResync && kivOwner())))
    child->doThis();
}

template <DirtyMarker Mark, RecordPayload Removal, class Announce, class Bind>
void Entity::KivNboAttrLogSa::kivMemberOut(AttributeId id, bool member, bool applyingThis,
                                           KivAttr const* attr, Mark& mark, Removal&& removal,
                                           Announce&& announce, Bind&& bind) {
  if (kivFlag(kSilenced)) return;
  bool const crossed = kivCrossedChange(id);
  bool const peers = kivPeersChange(id, mark);
  if (member && applyingThis) {
    // The insert being applied binds its member, whatever the flags that
    // stop sending. It goes back only when it crossed a record of ours, so
    // that the peer ends with the member this side holds.
    bind();
    if (!crossed) return;
  }
  if (peers || !kivSendNow(id, attr, mark, true)) return;
  if (!member) return kivRecordOut(-id, 0, removal);
  struct Reannounce {
    bool& on;
    ~Reannounce() { on = false; }
  } const scope{kivReannounce_};
  kivReannounce_ = crossed;
  kivChildOut(id, mark, announce);
}

template <class Child, class E, class Payload>
Ptr<Child> Entity::KivNboAttrLogSa::kivChildIs(AttributeId id, Ptr<E> const& member,
                                               Kiv_BitSet bits, U32 n, PtrInterface* parent,
                                               bool always, Payload&& payload,
                                               ChildBlocks* blocks) {
  Ptr<NboAttrLog::Out> const out = nboAttrLogOut();
  if (!member || !out) return nullptr;
  Ptr<Child> child = dynamicPtrCast<Child>(member->kivNboAttrLogSa(out));
  if (child) {
    child->notificationFlagsIs(bits);
    if (child->kivFlag(kAnnounced) && !always && !kivReannounce_) return child;
  } else {
    child = kivChildNew<Child>(member, bits, n, parent, blocks);
    child->kivOnInit();
  }
  kivRecordOut(id, 0, payload(*child), NboAttrLog::MsgHeader::kInsertMark);
  // A copy keeps the member past its owner's resend until the owner has
  // read the insert (kivInsertUnread).
  if (!kivOwner()) child->kivInsertEndIs(lastRecordEnd_);
  return child;
}

template <class Held, class Del>
void Entity::KivNboAttrLogSa::kivStaleMemberDel(EntityId peer, Held const& held, Del const& del) {
  // Dropping an ephemeral adapter of `peer` leaves the member under the key
  // as it was: one lookup serves both.
  auto const member = held();
  if (Ptr<NboAttrLog::Demuxer> const d = streamDemuxer())
    d->checkEphemeralEntityDeletion(member, peer, true);
  if (member) {
    auto const a = member->kivNboAttrLogSa(nboAttrLogOut());
    if (a && a->entityId() != peer) kivApplied(del);
  }
}

template <class Map, class Open, class Stale, class Remove>
void Entity::KivNboAttrLogSa::kivMemberTransaction(Map const& map, AttrTransactionType type,
                                                   Open open, Stale stale, Remove remove) {
  if (type == transactionAbort) return;
  // Each removal can only shrink the map: a walk per member at the start,
  // and one more, is all that can be needed.
  for (U32 walk = 0, walks = map.size() + 1; walk < walks; ++walk) {
    U32 const stamp = map.stamp();
    for (auto it = map.iterator(); it; it.advance()) {
      if (type == transactionOpen) {
        open(*it);
        continue;
      }
      if (stale(*it)) kivApplied([&] { remove(it->fwkKey()); });
    }
    if (map.stamp() == stamp) return;
  }
}

template <DumpedCollection C>
WriteResult Entity::KivNboAttrLogSa::kivDumpOut(AttributeId id, KivAttr const* attr, C&& c) {
  using enum WriteResult;
  if (kivFlag(kSilenced)) return deferred;
  if (kivFlag(kNotStreaming | kApplying) || !kivFlag(kConnected) || !nboAttrLogOut())
    return nothingToSend;
  auto& map = c.map();
  Ptr<NboAttrLog::FlowOut> const fo = flowOut();
  if (kivRefused(attr)) {
    // Given up whole: none of its changes may go from here.
    if (fo) {
      for (auto it = c.dirty().iterator(); it; it.advance())
        c.dirty().del(it);
      fo->template kivFlowOutBookmarkDeq<typename std::remove_cvref_t<decltype(map)>::key_type>(id);
      c.syncedIs(true);
    }
    return nothingToSend;
  }
  if (!fo) {
    for (auto it = map.iterator(); it; it.advance())
      c.write(*it);
    return sent;
  }
  using Key = typename std::remove_cvref_t<decltype(map)>::key_type;
  auto const failed = [&] { return (fo->kivDataBits() & NboAttrLog::FlowOut::kWriteFailed) != 0; };
  // A record that cannot go now fails the write: the member stays where
  // the dump resumes, and its key stays dirty.
  auto const dumping = [&](auto&& write) {
    struct Dumping {
      bool& on;
      ~Dumping() { on = false; }
    } const scope{kivDumping_};
    kivDumping_ = true;
    write();
  };
  // A marker goes only when the output takes it whole; a refused one is
  // sent by a later pass, like a member that did not fit.
  auto const marker = [&](AttrTransactionType type) {
    try {
      Expect guard(ExceptionIds::attrLogRecord);
      sendTransactionMarker(id, type, 0);
      return true;
    } catch (AttrLogRecordException const&) {
      return false;
    }
  };
  // The bookmark of a dump whose members all went before its closing
  // marker could.
  struct CloseOwed {};
  if (!(fo->kivDataBits() & NboAttrLog::FlowOut::kNoCollectionDump) && !c.synced()) {
    if (fo->template kivFlowOutBookmarkDeq<CloseOwed>(id)) {
      if (!marker(transactionClose)) {
        fo->kivFlowOutBookmarkEnq(id, CloseOwed{});
        return deferred;
      }
      c.syncedIs(true);
      return c.dirty().empty() ? sent : deferred;
    }
    auto it = map.iterator();
    if (std::optional<Key> const from = fo->template kivFlowOutBookmarkDeq<Key>(id))
      it = map.iteratorAt(*from);
    else if (!marker(transactionOpen))
      return deferred;
    for (; it; it.advance()) {
      dumping([&] { c.write(*it); });
      if (!failed()) c.dirty().del(it->fwkKey());
      if (!failed() && continueFlowOut()) continue;
      // Paused: a member that failed is written again, else the next one.
      if (!failed()) it.advance();
      if (it) {
        // Another collection's bookmark gives way: that dump restarts whole.
        if (!fo->kivFlowOutBookmarkEnq(id, Key(it->fwkKey()))) {
          fo->bookmarkIs(nullptr);
          fo->kivFlowOutBookmarkEnq(id, Key(it->fwkKey()));
        }
        return deferred;
      }
      if (!marker(transactionClose)) {
        if (!fo->kivFlowOutBookmarkEnq(id, CloseOwed{})) {
          fo->bookmarkIs(nullptr);
          fo->kivFlowOutBookmarkEnq(id, CloseOwed{});
        }
        return deferred;
      }
      c.syncedIs(true);
      return c.dirty().empty() ? sent : deferred;
    }
  }
  // The dirty keys go only from the pass's own step of this collection.
  if (fo->attrId() != id) return sent;
  if (!c.synced()) {
    if (!marker(transactionClose)) return deferred;
    c.syncedIs(true);
  }
  for (auto it = c.dirty().iterator(); it; it.advance()) {
    if (!continueFlowOut()) return deferred;
    dumping([&] { c.writeKey(it->fwkKey()); });
    if (failed()) return deferred;
    c.dirty().del(it);
  }
  return sent;
}

template <class Step>
AttributeId Entity::KivNboAttrLogSa::kivFlowOutWalk(AttributeId from, AttributeId last,
                                                    Step&& step) {
  Ptr<NboAttrLog::FlowOut> const fo = flowOut();
  if (!fo) return 0;
  NboAttrLog::Out const* const out = nboAttrLogOut().ptr();
  // The output's count of bytes written when continueFlowOut() last held: a
  // step that wrote nothing leaves the room as it was, and is not asked about.
  U64 roomAt = ~U64{0};
  for (AttributeId id = from;; ++id) {
    fo->attrIdIs(id);
    bool done = true;
    // A step that wrote a run of attributes moves `id` on to the last of them.
    bool const whole = step(id, done);
    if (fo->kivDataBits() & NboAttrLog::FlowOut::kWriteFailed) return id;
    if (id >= last) return whole && !done ? id : 0;
    if (out && out->written() == roomAt) continue;
    if (continueFlowOut()) {
      roomAt = out->written();
      continue;
    }
    if (!whole) return id + 1;
    if (!done) return id;
    return fo->hasDirtyAttributes() ? id + 1 : 0;
  }
}

template <class E>
E Entity::KivNboAttrLogSa::kivEnumIn(IncomingRecord const& record, E (*instance)(U32)) {
  U32 const value = record.input()->nextU32();
  try {
    Expect guard(ExceptionIds::range);
    return instance(value);
  } catch (RangeException const&) {
    kivUnknownEnumsInc();
    return static_cast<E>(value);
  }
}

} // namespace Kiv
