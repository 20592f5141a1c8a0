// Where a connection's bytes go and come from.
#pragma once

#include <Kiv/Ptr.h>
#include <Kiv/Types.h>

namespace Kiv {

// The far end of a byte stream. An output hands it bytes, an input takes
// bytes from it; neither ever blocks, nor raises: an output hands its bytes
// on when a batch closes, in a destructor. An in-memory connection needs
// none: its two sides share one ring.
class Transport : public PtrInterface {
public:
  // Takes up to `n` bytes; the number taken (0: the far end is full now).
  virtual U32 send(U8 const* bytes, U32 n) = 0;
  // Gives up to `n` bytes; the number given (0: nothing has arrived).
  virtual U32 receive(U8* bytes, U32 n) = 0;
  // True once nothing more can be sent (`sending`) or will arrive.
  virtual bool closed(bool sending) const noexcept = 0;
  // The error (an errno value) that closed sending for good; 0 while it
  // is open, or when it closed without one.
  virtual int sendError() const noexcept { return 0; }
  // Waits at most `timeoutMs` until sending (or receiving) can go on; true
  // when it can, or when the direction has closed.
  virtual bool await(bool sending, int timeoutMs) = 0;
};

// A transport over file descriptors: one socket for both directions, or
// one pipe each way (-1 for a direction not used). It takes the descriptors
// over, makes them non-blocking and closes them when it goes. A send that
// fails for any reason but a full descriptor or a signal (the peer has
// gone, ENOBUFS, ...) closes the sending direction for good and shuts the
// descriptor's sending side (a pipe's is closed), so that a peer still
// reading sees the end of the stream; no SIGPIPE is ever raised.
class FdTransport : public Transport {
public:
  FdTransport(int readFd, int writeFd);
  ~FdTransport() override;

  int readFd() const noexcept { return readFd_; }
  int writeFd() const noexcept { return writeFd_; }

  U32 send(U8 const* bytes, U32 n) override;
  U32 receive(U8* bytes, U32 n) override;
  bool closed(bool sending) const noexcept override {
    return sending ? sendClosed_ : receiveClosed_;
  }
  bool await(bool sending, int timeoutMs) override;
  int sendError() const noexcept override { return sendError_; }

private:
  void sendLost(int error) noexcept;

  int readFd_;
  int writeFd_;
  int sendError_ = 0;
  bool isSocket_ = false;
  bool sendClosed_ = false;
  bool receiveClosed_ = false;
};

} // namespace Kiv
