// A small client: builds controllers, observes them and prints what it heard.
#include <Inventory/Ucd9012Controller.h>

#include <iostream>

namespace {

// Prints every change it is told of.
class Printer : public Inventory::Ucd9012ControllerBase::Notifiee {
public:
  void onPollingEnabled() override { say("pollingEnabled", component()->name()); }
  void onLocation() override { say("location", component()->name()); }
  void onHasWatchdog() override { say("hasWatchdog", component()->name()); }

private:
  static void say(char const* what, Kiv::Name const& who) {
    std::cout << who << ": " << what << " changed\n";
  }
};

} // namespace

int main() {
  auto pmbus =
      Kiv::make<Inventory::PsocPmbusController>(Kiv::Name("pmbus0"), Hardware::SmbusDeviceId(0x40));
  auto ucd =
      Kiv::make<Inventory::Ucd9012Controller>(Kiv::Name("ucd0"), Hardware::SmbusDeviceId(0x34));
  auto printer = Kiv::make<Printer>();
  printer->isRegisteredNotifieeIs(true);
  printer->notifierIs(pmbus);

  pmbus->pollingEnabledIs(false);
  pmbus->pollingEnabledIs(false); // no change: nothing is told
  pmbus->locationIs("shelf 2");

  printer->notifierIs(ucd);
  ucd->hasWatchdogIs(true);

  std::cout << "pmbus0 version " << pmbus->version() << ", ucd0 version " << ucd->version() << "\n";
  return 0;
}
