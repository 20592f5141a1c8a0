// Preloaded into a process (LD_PRELOAD) to put faults into what it reads:
//   PELMORA_FAULT_EINTR=k  every k-th read() or recv() fails with EINTR,
//                          reading nothing;
//   PELMORA_FAULT_DROP=n   the n-th byte read from sockets is lost;
//   PELMORA_FAULT_END=n    the socket read after the n-th byte ends the
//                          stream (returns 0), once;
//   PELMORA_FAULT_IN=parent or child: the bytes lost or ended only in the
//                          process that forked, or only in the one forked.
// Bytes count over every socket the process reads, from its start; a
// process forked keeps counting from where its parent was.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);
using RecvFn = ssize_t (*)(int, void*, size_t, int);

unsigned long long setting(char const* name) {
  char const* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : 0;
}

bool forked = false;

// True when the socket faults are for this process.
bool thisSide() {
  char const* side = std::getenv("PELMORA_FAULT_IN");
  if (!side || !*side) return true;
  return std::strcmp(side, forked ? "child" : "parent") == 0;
}

struct Faults {
  unsigned long long eintrEvery = setting("PELMORA_FAULT_EINTR");
  unsigned long long dropAt = setting("PELMORA_FAULT_DROP");
  unsigned long long endAt = setting("PELMORA_FAULT_END");
  unsigned long long calls = 0;
  unsigned long long socketBytes = 0;
  bool ended = false;
};

Faults& faults() {
  static Faults f;
  return f;
}

__attribute__((constructor)) void watchForks() {
  pthread_atfork(nullptr, nullptr, [] { forked = true; });
}

bool interrupted() {
  Faults& f = faults();
  return f.eintrEvery && ++f.calls % f.eintrEvery == 0;
}

bool isSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One read from a socket, through `real`, with the faults put in.
template <class Real> ssize_t faulty(int fd, void* buf, size_t n, Real const& real) {
  if (!thisSide()) return real(fd, buf, n);
  Faults& f = faults();
  if (f.endAt && !f.ended) {
    if (f.socketBytes >= f.endAt) {
      f.ended = true;
      return 0;
    }
    if (n > f.endAt - f.socketBytes) n = f.endAt - f.socketBytes;
  }
  ssize_t const got = real(fd, buf, n);
  if (got <= 0) return got;
  unsigned long long const first = f.socketBytes + 1;
  f.socketBytes += static_cast<unsigned long long>(got);
  if (f.dropAt < first || f.dropAt > f.socketBytes) return got;
  auto* const bytes = static_cast<char*>(buf);
  size_t const at = f.dropAt - first;
  std::memmove(bytes + at, bytes + at + 1, static_cast<size_t>(got) - at - 1);
  if (got > 1) return got - 1;
  // Nothing left of this read: as if nothing had arrived yet.
  errno = EAGAIN;
  return -1;
}

} // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n) {
  static ReadFn const real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  if (interrupted()) {
    errno = EINTR;
    return -1;
  }
  if (!isSocket(fd)) return real(fd, buf, n);
  return faulty(fd, buf, n, [&](int d, void* b, size_t m) { return real(d, b, m); });
}

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags) {
  static RecvFn const real = reinterpret_cast<RecvFn>(dlsym(RTLD_NEXT, "recv"));
  if (interrupted()) {
    errno = EINTR;
    return -1;
  }
  return faulty(fd, buf, n, [&](int d, void* b, size_t m) { return real(d, b, m, flags); });
}
