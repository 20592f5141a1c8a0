// The operations a member collection's table line gives its owner's
// adapter level, each handing over to Kiv::MemberStream.
#pragma once

#include <Kiv/MemberStream.h>

// In the level's class, for collection `name` of `Member`s by `Key`: the
// change handler, by key; the writer of one key's record (the member
// announced through its child adapter, or with a null member the removal of
// the key; while an incoming insert of the key is applied, the binding of
// the member's adapter to the peer's entity id instead); the dump (true
// when nothing of it is left); the member's child adapter on this adapter's
// output, found or made, with its insert record unless announced already
// (`out` is not read: callers pass this adapter's own); that adapter taken
// off the output; and, since a member's adapter is found through the
// member's own hooks, two lookups that give none.
// clang-format off
#define PELMORA_MEMBER_STREAM_DECLARATIONS(Name, name, Key, Member)                                \
  virtual void on##Name(Key key);                                                                  \
  void kivHandle##Name##SerializeSing(Key key, Kiv::Ptr<Member> const& member);                    \
  bool kivHandle##Name##SerializeColl();                                                           \
  Kiv::Ptr<Member::KivNboAttrLogSa> name##NboAttrLogAdapterIs(                                     \
      Kiv_BitSet bits, Kiv::Ptr<Member> const& member, Kiv::U32 n,                                 \
      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);                       \
  Kiv::Ptr<Member::KivNboAttrLogSa> name##NboAttrLogAdapterDel(Kiv::Ptr<Member> const& member);    \
  Kiv::Ptr<Member::KivNboAttrLogSa> name##NboAttrLogAdapter(Kiv::Ptr<Member const> const& member); \
  Kiv::Ptr<Member::KivNboAttrLogSa const> name##NboAttrLogAdapter(                                 \
      Kiv::Ptr<Member const> const& member) const;

// Their definitions, for level `Level` and the collection's line `Line`.
#define PELMORA_MEMBER_STREAM_DEFINITIONS(Level, Line, Name, name, Key, Member)                    \
  void Level::on##Name(Key key) { Kiv::MemberStream<Line>::changed(*this, key); }                  \
  void Level::kivHandle##Name##SerializeSing(Key key, Kiv::Ptr<Member> const& member) {            \
    Kiv::MemberStream<Line>::writeOne(*this, key, member, false);                                  \
  }                                                                                                \
  bool Level::kivHandle##Name##SerializeColl() { return Kiv::MemberStream<Line>::dump(*this); }    \
  Kiv::Ptr<Member::KivNboAttrLogSa> Level::name##NboAttrLogAdapterIs(                              \
      Kiv_BitSet bits, Kiv::Ptr<Member> const& member, Kiv::U32 n,                                 \
      Kiv::Ptr<Kiv::NboAttrLog::Out> const&, Kiv::PtrInterface* parent) {                          \
    return Kiv::MemberStream<Line>::childIs(*this, bits, member, n, parent, false);                \
  }                                                                                                \
  Kiv::Ptr<Member::KivNboAttrLogSa> Level::name##NboAttrLogAdapterDel(                             \
      Kiv::Ptr<Member> const& member) {                                                            \
    return Kiv::MemberStream<Line>::adapterDel(member, nboAttrLogOut());                           \
  }                                                                                                \
  Kiv::Ptr<Member::KivNboAttrLogSa> Level::name##NboAttrLogAdapter(Kiv::Ptr<Member const> const&) { \
    return nullptr;                                                                                \
  }                                                                                                \
  Kiv::Ptr<Member::KivNboAttrLogSa const> Level::name##NboAttrLogAdapter(                          \
      Kiv::Ptr<Member const> const& member) const {                                                \
    return const_cast<Level*>(this)->name##NboAttrLogAdapter(member);                              \
  }
// clang-format on
