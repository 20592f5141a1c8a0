// Attribute-log connections: in memory, and over file descriptors.
#pragma once

#include <Kiv/NboAttrLog.h>

#include <utility>

namespace Kiv::NboAttrLog {

// One side of a duplex connection: what `out` writes the other side's `in`
// reads, and `in` reads what the other side writes back; `in` is also
// `out`'s reverse log.
struct Endpoint {
  Ptr<Out> out;
  Ptr<In> in;
};

// Two sides joined in this process. Each direction is one ring of
// `capacity` bytes that the writer fills and the reader empties, so a
// writer runs out of room while its reader lags. Each output's peer name is
// the other side's name.
std::pair<Endpoint, Endpoint>
memoryConnection(String8 const& nameA, String8 const& nameB,
                 U32 capacity = Connection::Out::kDefaultCapacity,
                 U32 maxMessageSize = Connection::Out::kDefaultMaxMessageSize);

// This side of a connection to another process over file descriptors: one
// socket (`readFd` == `writeFd`), or a pipe each way. It takes the
// descriptors over. Both sides should use the same capacity: a record must
// fit the reader's ring. Nothing blocks: `out->flush(timeout)` and
// `in->awaitMessage(timeout)` wait when asked to.
Endpoint fdConnection(int readFd, int writeFd, String8 const& peerName,
                      U32 capacity = Connection::Out::kDefaultCapacity,
                      U32 maxMessageSize = Connection::Out::kDefaultMaxMessageSize);

} // namespace Kiv::NboAttrLog
