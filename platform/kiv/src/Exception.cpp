#include <Kiv/Exception.h>

#include <atomic>

namespace Kiv {

namespace detail {
__thread Expect const* gExpectTop __attribute__((tls_model("initial-exec"))) = nullptr;
} // namespace detail

namespace {

std::atomic<U64> gUnexpected{0};

template <class E> [[noreturn]] void raise(String8 const& message, String8 context = {}) {
  E e(message);
  e.contextIs(std::move(context));
  if (!Expect::expected(e.fwkExceptionId())) gUnexpected.fetch_add(1, std::memory_order_relaxed);
  throw e;
}

} // namespace

bool Expect::expected(ExceptionId id) noexcept {
  // An entry for ExceptionIds::any covers every id, and one match anywhere in the chain is enough.
  for (Expect const* e = detail::gExpectTop; e; e = e->outer_)
    if (e->id_ == ExceptionIds::any || e->id_ == id) return true;
  return false;
}

U64 Expect::unexpectedCount() noexcept { return gUnexpected.load(std::memory_order_relaxed); }

void throwRangeException(String8 const& m) { raise<RangeException>(m); }
void throwRangeException(String8 const& m, String8 const& context) {
  raise<RangeException>(m, context);
}
void throwRecordTooLargeException(String8 const& m) { raise<RecordTooLargeException>(m); }
void throwNameInUseException(String8 const& m) { raise<NameInUseException>(m); }
void throwInternalException(String8 const& m) { raise<InternalException>(m); }
void throwReadOnlyException(String8 const& m) { raise<ReadOnlyException>(m); }
void throwAttrLogRecordException(String8 const& m) { raise<AttrLogRecordException>(m); }
void throwEntityIdUnavailableException(String8 const& m) { raise<EntityIdUnavailableException>(m); }
void throwAttrLogEntityException(String8 const& m) { raise<AttrLogEntityException>(m); }
void throwAttrLogSendException(String8 const& m) { raise<AttrLogSendException>(m); }

} // namespace Kiv
