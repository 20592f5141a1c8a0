// A small client: builds a directory of controllers, observes them and
// prints what its observers heard.
#include <Inventory/Ucd9012Controller.h>
#include <Inventory/Ucd9012ControllerDir.h>

#include <iostream>

namespace {

// Prints every change of the directory's collections it is told of.
class DirPrinter : public Inventory::Ucd9012ControllerDir::Notifiee {
public:
  void onPowerController(Kiv::Name name) override { say("powerController", name); }
  void onUcd9032PowerController(Kiv::Name name) override { say("ucd9032PowerController", name); }

private:
  static void say(char const* collection, Kiv::Name const& name) {
    std::cout << "directory: " << collection << " '" << name << "' changed\n";
  }
};

// Prints every change of a controller it is told of.
class ControllerPrinter : public Inventory::Ucd9012ControllerBase::Notifiee {
public:
  void onPollingEnabled() override { say("pollingEnabled"); }
  void onLocation() override { say("location"); }
  void onRail(Kiv::U8 id) override {
    std::cout << component()->name() << ": rail " << unsigned{id} << " changed\n";
  }

private:
  void say(char const* what) const { std::cout << component()->name() << ": " << what << "\n"; }
};

template <class T> Kiv::Ptr<T> observe(Kiv::Ptr<Kiv::PtrInterface const> const& entity) {
  auto observer = Kiv::make<T>();
  observer->isRegisteredNotifieeIs(true);
  observer->notifierIs(entity);
  return observer;
}

} // namespace

int main() {
  auto dir = Inventory::ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  auto dirPrinter = observe<DirPrinter>(dir);

  auto ucd = dir->powerControllerIs(Kiv::Name("ucd0"), Hardware::SmbusDeviceId(0x34));
  dir->ucd9032PowerControllerIs(Kiv::Name("ucd1"), Hardware::SmbusDeviceId(0x35));
  dir->powerControllerIs(Kiv::Name("ucd0"), Hardware::SmbusDeviceId(0x34)); // found: told nobody

  auto printer = observe<ControllerPrinter>(ucd);
  ucd->pollingEnabledIs(false);
  ucd->pollingEnabledIs(false); // no change: nothing is told
  ucd->locationIs("slot 2");
  ucd->railIs(1);

  auto pmbus =
      Kiv::make<Inventory::PsocPmbusController>(Kiv::Name("pmbus0"), Hardware::SmbusDeviceId(0x40));
  printer->notifierIs(pmbus);
  pmbus->pollingEnabledIs(false);

  std::cout << "shelf version " << dir->version() << ", ucd0 version " << ucd->version() << "\n";
  return 0;
}
