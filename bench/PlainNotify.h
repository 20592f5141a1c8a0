// The hand-written subject of the notification baseline. Its setter is
// built apart from the observers it tells, as the library's walk is built
// apart from a client's observers: the compiler sees no implementation of
// the interface there, so every observer is told by a real virtual call
// rather than an inlined body.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// The baseline's observer interface.
struct PlainObserver {
  virtual ~PlainObserver() = default;
  virtual void onPollingEnabled() = 0;
};

// A bool, a version and a snapshot of the observers taken before they are
// told, so that they may unsubscribe.
struct PlainNotifier {
  bool pollingEnabled = true;
  std::uint32_t version = 0;
  std::vector<PlainObserver*> observers;
  std::vector<PlainObserver*> snapshot;

  void pollingEnabledIs(bool v);
};

} // namespace bench
