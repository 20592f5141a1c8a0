/*
 * Changes the flag, raises the version and then tells the observers, unless the value is
 * unchanged.
 */
#include "PlainNotify.h"

namespace bench {

void PlainNotifier::pollingEnabledIs(bool v) {
  if (v == pollingEnabled) return;
  pollingEnabled = v;
  ++version;
  if (observers.empty()) return;
  snapshot.assign(observers.begin(), observers.end());
  for (PlainObserver* o : snapshot)
    o->onPollingEnabled();
}

} // namespace bench
