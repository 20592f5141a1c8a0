// An owner in the test's process and its copy in a child of it, joined by
// a socket pair, the child taking commands on one pipe and answering on
// another: the fixture of the tests that need a copy in a process of its own.
#pragma once

#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace logtest {

inline constexpr Kiv::U32 kProcessCapacity = 8192;
inline constexpr Kiv::U32 kProcessMaxMessage = 1024;
inline constexpr int kProcessWaitMs = 10000;

// The whole of `n` bytes, or false at an end or an error.
inline bool readAll(int fd, void* to, std::size_t n) {
  auto* p = static_cast<char*>(to);
  while (n) {
    ssize_t const got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

inline bool writeAll(int fd, void const* from, std::size_t n) {
  auto const* p = static_cast<char const*>(from);
  while (n) {
    ssize_t const put = write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// A text on a pipe: its U32 size, then its bytes.
inline bool sendText(int fd, std::string const& text) {
  Kiv::U32 const size = static_cast<Kiv::U32>(text.size());
  return writeAll(fd, &size, sizeof size) && writeAll(fd, text.data(), size);
}

inline std::string receiveText(int fd) {
  Kiv::U32 size = 0;
  if (!readAll(fd, &size, sizeof size)) return "no answer";
  std::string text(size, '\0');
  return readAll(fd, text.data(), size) ? text : "no answer";
}

// Starts the child with start(copy) and ends it, told to quit with 'Q', at
// the test's end: a child that does not exit cleanly fails the test.
class CopyProcessTest : public testing::Test {
protected:
  // `copy(socket, commands, results)` is the child's whole life. A send
  // buffer, when given, is the owner's socket's: small, so that the owner
  // really runs out of room.
  void start(void (*copy)(int, int, int), int sendBuffer = 0) {
    int sv[2], cmd[2], res[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(pipe(cmd), 0);
    ASSERT_EQ(pipe(res), 0);
    if (sendBuffer) setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(sv[0]);
      close(cmd[1]);
      close(res[0]);
      copy(sv[1], cmd[0], res[1]);
      _exit(0);
    }
    close(sv[1]);
    close(cmd[0]);
    close(res[1]);
    cmd_ = cmd[1];
    result_ = res[0];
    ep_ = Kiv::NboAttrLog::fdConnection(sv[0], sv[0], "copy", kProcessCapacity, kProcessMaxMessage);
    demux_ = Kiv::NboAttrLog::Demuxer::demuxerIs(ep_.in, ep_.out);
  }
  void TearDown() override {
    if (child_ <= 0) return;
    char const q = 'Q';
    writeAll(cmd_, &q, 1);
    int status = -1;
    for (int i = 0; i < kProcessWaitMs / 10 && waitpid(child_, &status, WNOHANG) == 0; ++i)
      usleep(10000);
    if (!WIFEXITED(status)) {
      kill(child_, SIGKILL);
      waitpid(child_, &status, 0);
      ADD_FAILURE() << "the copy's process did not finish";
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    Kiv::NboAttrLog::demuxDel(ep_.in.ptr());
    close(cmd_);
    close(result_);
  }

  void command(char c) { ASSERT_TRUE(writeAll(cmd_, &c, 1)); }
  // A command the child answers with one byte once it has done it.
  void acked(char c) {
    command(c);
    char ack = 0;
    ASSERT_TRUE(readAll(result_, &ack, 1));
  }

  pid_t child_ = -1;
  int cmd_ = -1, result_ = -1;
  Kiv::NboAttrLog::Endpoint ep_;
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux_;
};

} // namespace logtest
