// Type descriptors and the framework's tree of types by full name.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/Notifiee.h>

#include <vector>

namespace Kiv {

class Dir;
class GenericIf;
struct GenericIfLevel;
class KivAttr;
namespace NboAttrLog {
class In;
class Out;
} // namespace NboAttrLog

// Describes one type to the framework: its base, size, kind, constructor
// parameters, attributes and derived types. Descriptors live for the whole
// process; a type's scope holds its attributes by name.
class KivType : public Entity {
public:
  // Creation-time settings of a descriptor; none are defined yet.
  struct KivTypeFlags {
    U32 bits = 0;
  };

  // The id of an enum's pseudo-attribute "value".
  static constexpr AttributeId kEnumValueId = 1;

  KivType(Name shortName, KivType* outer, KivType* base, KivTypeFlags const& flags);
  ~KivType() override;

  KivType const* base() const noexcept { return base_; }
  KivType* base() noexcept { return base_; }
  KivTypeFlags flags() const noexcept { return flags_; }

  // The full name the type is bound under ("Inventory::Cause"), or empty.
  Name const& fullName() const noexcept { return fullName_; }
  // Binds `type` under `fullName` in the type tree.
  static void typeNodeIs(KivType const* type, Name const& fullName);
  // The type bound under `fullName`, or null.
  static KivType const* typeNode(Name const& fullName) noexcept;

  U32 size() const noexcept { return size_; }
  void sizeIs(U32 size) noexcept { size_ = size; }
  bool isValue() const noexcept { return isValue_; }
  void isValueIs(bool v) noexcept { isValue_ = v; }
  bool isEnumType() const noexcept { return isEnumType_; }
  // An enum gets its pseudo-attribute "value" (id 1).
  void isEnumTypeIs(bool v);
  bool isEntity() const noexcept { return isEntity_; }
  void isEntityIs(bool v) noexcept { isEntity_ = v; }
  bool hasGenericIfSupport() const noexcept { return hasGenericIfSupport_; }
  void hasGenericIfSupportIs(bool v) noexcept { hasGenericIfSupport_ = v; }
  // True once the type has been told its kind.
  bool isDescribed() const noexcept { return isValue_ || isEntity_; }

  void constructorArgNameQEnq(Name name) { constructorArgNames_.push_back(std::move(name)); }
  void constructorArgTypeQEnq(Name typeName) {
    constructorArgTypes_.push_back(std::move(typeName));
  }
  std::vector<Name> const& constructorArgNames() const noexcept { return constructorArgNames_; }
  std::vector<Name> const& constructorArgTypes() const noexcept { return constructorArgTypes_; }

  // The attributes in definition order, inherited copies first. An
  // attribute of a name already queued takes that one's place.
  void attributeQEnq(Ptr<KivAttr> const& attr);
  std::vector<Ptr<KivAttr>> const& attributes() const noexcept { return attributes_; }

  void derivedTypeQEnq(Ptr<KivType> const& derived) { derivedTypes_.push_back(derived); }
  std::vector<Ptr<KivType>> const& derivedTypes() const noexcept { return derivedTypes_; }

  // The scope holding this type's attributes by name.
  KivAttr* scope() const noexcept { return scope_.ptr(); }
  // An enum's attribute that holds its value.
  void valAttrIs(KivAttr* attr) const noexcept { valAttr_ = attr; }
  KivAttr const* valAttr() const noexcept { return valAttr_; }

  // True when this type is `other` or derives from it.
  bool isA(KivType const* other) const noexcept;

  // Builds an entity of this type named `name`; types that cannot be built
  // from a name alone raise the range error.
  virtual Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  // Builds an entity from constructor arguments read from an attribute log;
  // types that cannot be raise the range error.
  virtual Ptr<Entity> newEntity(Ptr<NboAttrLog::In> const& in,
                                PtrInterface::NotifieeConst::Kiv_BitSet bits, U32 n,
                                PtrInterface* parent) const;
  // Told when `child` is put under `attr` of an entity streamed to `out`;
  // types whose children need no adapter of their own do nothing.
  virtual void childAttrLogIs(Ptr<KivAttr const> const& attr, Ptr<PtrInterface> const& child,
                              Ptr<NboAttrLog::Out> const& out) const;
  // The generic interface of a value, of a value built from an argument
  // list or from text, and of an entity; types without one raise the range
  // error.
  virtual Ptr<GenericIf> genericIf(void const* value, bool isConst) const;
  virtual Ptr<GenericIf> genericIf(GenericIf const* args, bool isConst) const;
  virtual Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const;
  virtual Ptr<GenericIf> genericIf_(PtrInterface* entity, bool isConst) const;
  // The interface of `entity`, built by its own type's descriptor; null
  // for no entity.
  static Ptr<GenericIf> genericIf(PtrInterface* entity, bool isConst);

  // What a generic interface of this type's entities answers of the type's
  // own attributes when the type has no interface class (Kiv/GenericIfEntity.h).
  GenericIfLevel const* genericIfLevel() const noexcept { return genericIfLevel_; }
  void genericIfLevelIs(GenericIfLevel const* level) noexcept { genericIfLevel_ = level; }

  // Takes a reference that is never given back: the descriptor never dies.
  void referencesLeak() const noexcept { newRef(); }

private:
  KivType* base_;
  KivTypeFlags flags_;
  Name fullName_;
  U32 size_ = 0;
  bool isValue_ = false;
  bool isEnumType_ = false;
  bool isEntity_ = false;
  bool hasGenericIfSupport_ = false;
  std::vector<Name> constructorArgNames_;
  std::vector<Name> constructorArgTypes_;
  std::vector<Ptr<KivAttr>> attributes_;
  std::vector<Ptr<KivType>> derivedTypes_;
  Ptr<KivAttr> scope_;
  mutable KivAttr* valAttr_ = nullptr;
  GenericIfLevel const* genericIfLevel_ = nullptr;
};

} // namespace Kiv
