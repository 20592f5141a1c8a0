// The framework's introspection reactor: where libraries describe their types.
#pragma once

#include <Kiv/KivAttr.h>

namespace Kiv {

// Receives the description of each library's types and builds the type tree
// from it: namespaces, types with their bases, and their attributes. A
// library registers only while the reactor is ready.
class IntrospectionReactor : public PtrInterface {
public:
  // Sees every call the reactor receives, in order; for tools and tests.
  class Tracer {
  public:
    virtual ~Tracer() = default;
    // `operation` is the call's name, `subject` what it was about.
    virtual void onCall(char const* operation, String8 const& subject) = 0;
  };

  // The process's reactor.
  static Ptr<IntrospectionReactor> global();

  bool ready() const noexcept { return ready_ != 0; }
  void readyIs(bool ready) noexcept { ready_ = ready ? 1 : 0; }
  void tracerIs(Tracer* tracer) noexcept { tracer_ = tracer; }

  void handleNameSpace(char const* name);
  void handleType(Ptr<KivType const> const& type, Ptr<KivType const> const& base);
  // Defines an attribute of `owner`: in its scope and at the end of its
  // attribute queue.
  Ptr<KivAttr> defNoninstantiatingAttr(Ptr<KivType> const& owner, Name name,
                                       Ptr<KivType> const& type, Ptr<KivType> const& keyType,
                                       KivAttr::AttrFlags const& flags,
                                       KivAttr::KivAttrIntrospectionFlags introspectionFlags,
                                       AttributeId id);
  void handleAttr(Ptr<KivAttr> const& attr);
  void handleAttrContextExit();
  // Closes the innermost open type, or else the innermost namespace.
  void handleScopeExit();

  // The namespace a type was described in, or empty.
  String8 nameSpace() const;
  KivType const* currentType() const noexcept { return type_; }

  // Called by libraries with an address they need kept alive in the image.
  void pointerAccess(void const* address);
  // Told when a type is bound under its full name.
  void typeNodeBound(KivType const* type) { trace("typeNodeIs", type->fullName().string()); }

private:
  void trace(char const* operation, String8 const& subject) const {
    if (tracer_) tracer_->onCall(operation, subject);
  }
  U8 ready_ = 1;
  Tracer* tracer_ = nullptr;
  std::vector<String8> nameSpaces_;
  KivType const* type_ = nullptr;
  KivAttr const* attr_ = nullptr;
};

// Keeps the code at `address` referenced from the caller's image.
void forcePointerAccessH(void const* address);

} // namespace Kiv
