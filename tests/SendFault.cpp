/*
 * Takes the place of send() for the program: counts the calls on descriptors 0 to 1023, then fails
 * the armed descriptor or forwards to the next definition dlsym finds.
 */
#include "SendFault.h"

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <sys/socket.h>

namespace {

constexpr int kFds = 1024;
std::atomic<int> gFaultFd{-1};
std::atomic<int> gFaultError{0};
std::atomic<unsigned> gCalls[kFds];

using Send = ssize_t (*)(int, void const*, size_t, int);

Send realSend() {
  static Send const real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  return real;
}

} // namespace

extern "C" {

void pelmoraSendFaultIs(int fd, int error) {
  // The errno is stored first, so a send() that sees the newly armed descriptor finds it.
  gFaultError = error;
  gFaultFd = error ? fd : -1;
}

unsigned pelmoraSendCalls(int fd) { return fd >= 0 && fd < kFds ? gCalls[fd].load() : 0; }

ssize_t send(int fd, void const* bytes, size_t n, int flags) {
  if (fd >= 0 && fd < kFds) ++gCalls[fd];
  if (fd == gFaultFd) {
    errno = gFaultError;
    return -1;
  }
  return realSend()(fd, bytes, n, flags);
}

} // extern "C"
