/*
 * Builds attribute-log endpoints, either two joined in memory or one over file descriptors.
 */
#include <Kiv/NboAttrLogConnection.h>

namespace Kiv::NboAttrLog {

std::pair<Endpoint, Endpoint> memoryConnection(String8 const& nameA, String8 const& nameB,
                                               U32 capacity, U32 maxMessageSize) {
  auto const toB = make<ByteRing>(capacity);
  auto const toA = make<ByteRing>(capacity);
  Endpoint a, b;
  a.in = make<In>(toA, nullptr);
  b.in = make<In>(toB, nullptr);
  // The rings cross: a.out fills toB, which b.in reads. Inputs come first because each Out takes
  // its own side's In.
  a.out = make<Out>(toB, nullptr, a.in, nameB, maxMessageSize);
  b.out = make<Out>(toA, nullptr, b.in, nameA, maxMessageSize);
  return {std::move(a), std::move(b)};
}

Endpoint fdConnection(int readFd, int writeFd, String8 const& peerName, U32 capacity,
                      U32 maxMessageSize) {
  // Both directions share this transport but have a ring each.
  auto const transport = make<FdTransport>(readFd, writeFd);
  Endpoint e;
  e.in = make<In>(make<ByteRing>(capacity), transport);
  e.out = make<Out>(make<ByteRing>(capacity), transport, e.in, peerName, maxMessageSize);
  return e;
}

} // namespace Kiv::NboAttrLog
