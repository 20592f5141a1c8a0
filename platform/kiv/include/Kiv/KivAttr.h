// Attribute descriptors and the scopes that hold them by name.
#pragma once

#include <Kiv/KivType.h>

#include <vector>

namespace Kiv {

// Describes one attribute of a type: its name, type, key type, flags and
// id. A type's scope is a `KivAttr` too, holding the type's attributes.
class KivAttr : public Entity {
public:
  // Two flag words whose bits the framework gives meaning to.
  struct AttrFlags {
    U32 first = 0;
    U32 second = 0;
    friend bool operator==(AttrFlags, AttrFlags) noexcept = default;
  };
  using KivAttrIntrospectionFlags = U32;

  KivAttr(Name name, KivType* owner, Ptr<KivType const> type, Ptr<KivType const> keyType,
          AttrFlags const& flags, KivAttrIntrospectionFlags introspectionFlags, AttributeId id);
  ~KivAttr() override;

  KivType* owner() const noexcept { return owner_; }
  KivType const* type() const noexcept { return type_.ptr(); }
  KivType const* keyType() const noexcept { return keyType_.ptr(); }
  AttrFlags const& flags() const noexcept { return flags_; }
  KivAttrIntrospectionFlags introspectionFlags() const noexcept { return introspectionFlags_; }
  AttributeId id() const noexcept { return id_; }
  // The attribute a collection is keyed by, when it names one.
  KivAttr const* keyAttr() const noexcept { return keyAttr_; }
  // The attribute this one was copied from, for inherited attributes.
  KivAttr const* original() const noexcept { return original_; }

  // Scope operations: the attribute named `name`, or null.
  Ptr<KivAttr> attr(Name const& name) const noexcept;
  // Removes the attribute named `name`; returns it, or null.
  Ptr<KivAttr> attrDel(Name const& name);
  // Defines (or redefines) the attribute `name` in this scope.
  Ptr<KivAttr> attrIs(Name name, Ptr<KivType> const& type, KivAttr* keyAttr, KivAttr* other,
                      AttrFlags const& flags, AttributeId id);
  // Puts `attr` into this scope, replacing one of the same name.
  void attrInsert(Ptr<KivAttr> const& attr);
  std::vector<Ptr<KivAttr>> const& members() const noexcept { return members_; }

  // This attribute's counterpart in `derived`, a type derived from its
  // owner: a copy owned by `derived` and put into its scope.
  virtual Ptr<KivAttr> attrInDerivedType(Ptr<KivType> const& derived) const;

  // What a member collection declares about the members its owner creates.
  void keyTypeIs(Ptr<KivType const> const& keyType) noexcept { keyType_ = keyType; }
  void memberConstructorArgNameQEnq(Name name) { memberArgNames_.push_back(std::move(name)); }
  void memberConstructorArgTypeQEnq(Name typeName) {
    memberArgTypes_.push_back(std::move(typeName));
  }
  void keyAttrNameIs(Name name) noexcept { keyAttrName_ = std::move(name); }
  void keyOffsetIs(U32 offset) noexcept { keyOffset_ = offset; }
  void memberFlagsIs(U32 flags) noexcept { memberFlags_ = flags; }
  std::vector<Name> const& memberConstructorArgNames() const noexcept { return memberArgNames_; }
  std::vector<Name> const& memberConstructorArgTypes() const noexcept { return memberArgTypes_; }
  Name const& keyAttrName() const noexcept { return keyAttrName_; }
  U32 keyOffset() const noexcept { return keyOffset_; }
  U32 memberFlags() const noexcept { return memberFlags_; }

private:
  KivType* owner_;
  Ptr<KivType const> type_;
  Ptr<KivType const> keyType_;
  AttrFlags flags_;
  KivAttrIntrospectionFlags introspectionFlags_;
  AttributeId id_;
  KivAttr const* keyAttr_ = nullptr;
  KivAttr const* original_ = nullptr;
  std::vector<Ptr<KivAttr>> members_;
  std::vector<Name> memberArgNames_;
  std::vector<Name> memberArgTypes_;
  Name keyAttrName_;
  U32 keyOffset_ = 0;
  U32 memberFlags_ = 0;
};

} // namespace Kiv
