// A test-only stand-in for send(2), linked ahead of the C library so that
// the framework's transport calls it: it counts the calls on each
// descriptor and makes those on one descriptor fail with a chosen errno,
// as a kernel out of buffers (ENOBUFS) would. Unarmed, it is send(2).
#pragma once

extern "C" {
// From now on every send() on `fd` fails with `error` (0: none fails).
void pelmoraSendFaultIs(int fd, int error);
// The send() calls made on `fd` so far, failed ones included.
unsigned pelmoraSendCalls(int fd);
}
