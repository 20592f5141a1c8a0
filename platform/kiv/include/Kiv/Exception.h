// The framework's exception kinds, their throw functions and `Expect`.
#pragma once

#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <exception>

namespace Kiv {

// Exception ids as `Expect` guards name them.
namespace ExceptionIds {
inline constexpr ExceptionId any = 0;
inline constexpr ExceptionId internal = 4;
inline constexpr ExceptionId range = 12;
inline constexpr ExceptionId nameInUse = 16;
inline constexpr ExceptionId readOnly = 20;
inline constexpr ExceptionId attrLogRecord = 48; // also entity id unavailable
inline constexpr ExceptionId attrLogEntity = 52;
inline constexpr ExceptionId attrLogSend = 56;
} // namespace ExceptionIds

// Base of every framework error: a short text, the kind's id, and what
// the framework knew besides of what was wrong and with what.
class Exception : public std::exception {
public:
  explicit Exception(String8 message) noexcept : message_(std::move(message)) {}
  char const* what() const noexcept override { return message_.c_str(); }
  String8 const& message() const noexcept { return message_; }
  virtual ExceptionId fwkExceptionId() const noexcept = 0;

  // Where the short text is fixed (a type's or an attribute's name alone),
  // what it does not say: the attribute, the type expected and the one
  // given, the text that did not parse ("pollingEnabled: expected bool,
  // given U32"). Empty when the text says all there is.
  String8 const& context() const noexcept { return context_; }
  void contextIs(String8 context) noexcept { context_ = std::move(context); }

private:
  String8 message_;
  String8 context_;
};

// Declares an exception kind with its id; the generic interface's kinds
// are declared with it too.
#define KIV_EXCEPTION_KIND(Kind, id)                                                               \
  class Kind : public Exception {                                                                  \
  public:                                                                                          \
    using Exception::Exception;                                                                    \
    ExceptionId fwkExceptionId() const noexcept override { return id; }                            \
  };

// A value, text or required reference out of range.
KIV_EXCEPTION_KIND(RangeException, ExceptionIds::range)
// A name already taken by another entity.
KIV_EXCEPTION_KIND(NameInUseException, ExceptionIds::nameInUse)
// A broken framework invariant.
KIV_EXCEPTION_KIND(InternalException, ExceptionIds::internal)
// A write to a copy that may not be written.
KIV_EXCEPTION_KIND(ReadOnlyException, ExceptionIds::readOnly)
// A short or malformed attribute-log record.
KIV_EXCEPTION_KIND(AttrLogRecordException, ExceptionIds::attrLogRecord)
// An entity the attribute log cannot name yet.
KIV_EXCEPTION_KIND(EntityIdUnavailableException, ExceptionIds::attrLogRecord)
// An entity read from the attribute log of the wrong type.
KIV_EXCEPTION_KIND(AttrLogEntityException, ExceptionIds::attrLogEntity)
// An attribute-log output that can send nothing more: a send failed.
KIV_EXCEPTION_KIND(AttrLogSendException, ExceptionIds::attrLogSend)

// A record longer than its output can ever carry: it can never go.
class RecordTooLargeException : public RangeException {
public:
  using RangeException::RangeException;
};

[[noreturn]] void throwRangeException(String8 const& message);
// The same, with its context().
[[noreturn]] void throwRangeException(String8 const& message, String8 const& context);
[[noreturn]] void throwRecordTooLargeException(String8 const& message);
[[noreturn]] void throwNameInUseException(String8 const& message);
[[noreturn]] void throwInternalException(String8 const& message);
[[noreturn]] void throwReadOnlyException(String8 const& message);
[[noreturn]] void throwAttrLogRecordException(String8 const& message);
[[noreturn]] void throwEntityIdUnavailableException(String8 const& message);
[[noreturn]] void throwAttrLogEntityException(String8 const& message);
[[noreturn]] void throwAttrLogSendException(String8 const& message);

class Expect;

namespace detail {
// The innermost open guard of this thread. Initial-exec TLS: a guard opens
// and closes on hot paths, which must not call into the TLS resolver.
extern __thread Expect const* gExpectTop __attribute__((tls_model("initial-exec")));
} // namespace detail

// Declares, for its scope, that the code inside expects and handles
// exceptions of one kind (0: any kind). Guards nest per thread. An exception
// raised where no open guard expects it is counted as unexpected.
class Expect {
public:
  explicit Expect(ExceptionId id) noexcept : id_(id), outer_(detail::gExpectTop) {
    detail::gExpectTop = this;
  }
  ~Expect() { detail::gExpectTop = outer_; }
  Expect(Expect const&) = delete;
  Expect& operator=(Expect const&) = delete;

  // True when an open guard on this thread expects exceptions of `id`.
  static bool expected(ExceptionId id) noexcept;
  // The number of exceptions raised so far outside any guard expecting them.
  static U64 unexpectedCount() noexcept;

  // Closes the guard for a while, as though it had gone, and opens it again:
  // for code that runs in the guard's scope but outside what it expects. Only
  // while this guard is the innermost one.
  void suspend() const noexcept { detail::gExpectTop = outer_; }
  void resume() const noexcept { detail::gExpectTop = this; }

private:
  ExceptionId id_;
  Expect const* outer_;
};

} // namespace Kiv
