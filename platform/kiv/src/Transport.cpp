#include <Kiv/Transport.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kiv {

namespace {

void nonBlocking(int fd) {
  int const flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool isSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// write() on a pipe whose reader has gone raises SIGPIPE, which would end
// the process. Block it for the call and take back one it raised.
ssize_t writeWithoutSigpipe(int fd, U8 const* bytes, U32 n) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigset_t pending;
  sigpending(&pending);
  bool const wasPending = sigismember(&pending, SIGPIPE);
  ssize_t r = write(fd, bytes, n);
  int const err = errno;
  if (r < 0 && err == EPIPE && !wasPending) {
    struct timespec zero = {0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return r;
}

} // namespace

FdTransport::FdTransport(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {
  if (readFd_ >= 0) nonBlocking(readFd_);
  if (writeFd_ >= 0 && writeFd_ != readFd_) nonBlocking(writeFd_);
  if (writeFd_ >= 0) isSocket_ = isSocket(writeFd_);
  sendClosed_ = writeFd_ < 0;
  receiveClosed_ = readFd_ < 0;
}

FdTransport::~FdTransport() {
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
}

U32 FdTransport::send(U8 const* bytes, U32 n) {
  if (sendClosed_ || n == 0) return 0;
  for (;;) {
    ssize_t const r = isSocket_ ? ::send(writeFd_, bytes, n, MSG_NOSIGNAL)
                                : writeWithoutSigpipe(writeFd_, bytes, n);
    if (r >= 0) return static_cast<U32>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) sendLost(errno);
    return 0;
  }
}

void FdTransport::sendLost(int error) noexcept {
  sendClosed_ = true;
  sendError_ = error;
  // What follows the last byte sent can never come: a peer still reading
  // is told so, instead of waiting for it.
  if (isSocket_) {
    shutdown(writeFd_, SHUT_WR);
  } else if (writeFd_ != readFd_) {
    close(writeFd_);
    writeFd_ = -1;
  }
}

U32 FdTransport::receive(U8* bytes, U32 n) {
  if (receiveClosed_ || n == 0) return 0;
  for (;;) {
    ssize_t const r = read(readFd_, bytes, n);
    if (r > 0) return static_cast<U32>(r);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) receiveClosed_ = true;
    return 0;
  }
}

bool FdTransport::await(bool sending, int timeoutMs) {
  if (closed(sending)) return true;
  struct pollfd p = {sending ? writeFd_ : readFd_, short(sending ? POLLOUT : POLLIN), 0};
  // A signal cuts the wait short; what is left of it is waited, not the
  // whole timeout again, so a periodic signal cannot make it last for ever.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (int left = timeoutMs;;) {
    int const r = poll(&p, 1, left);
    if (r >= 0) return r > 0;
    if (errno != EINTR) return true; // let the next call find out what is wrong
    if (timeoutMs < 0) continue;
    left = int(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count());
    if (left <= 0) return false;
  }
}

} // namespace Kiv
