// Descriptors of the framework's builtin value types.
#pragma once

#include <Kiv/KivType.h>

namespace Kiv {

// The descriptor of a builtin: bool, U8, U16, U32 or String8.
template <class T> struct Builtin { static KivType* _fwkType(); };

template <> KivType* Builtin<bool>::_fwkType();
template <> KivType* Builtin<U8>::_fwkType();
template <> KivType* Builtin<U16>::_fwkType();
template <> KivType* Builtin<U32>::_fwkType();
template <> KivType* Builtin<String8>::_fwkType();

// Helpers for libraries that describe their own types directly.
namespace TypeSetup {

// A descriptor kept for the whole process, bound under `fullName`.
KivType* newType(char const* shortName, char const* fullName, KivType* base);
// Defines an attribute of `owner`, in its scope and attribute queue.
Ptr<KivAttr> attr(KivType* owner, char const* name, KivType const* type, AttributeId id,
                  KivType const* keyType = nullptr);
// Copies the base's attributes into `derived`, in the base's queue order.
void inheritAttributes(KivType* derived);

} // namespace TypeSetup
} // namespace Kiv
