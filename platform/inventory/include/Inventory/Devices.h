// Entities that controllers refer to: EEPROMs, outputs, pins and buses.
#pragma once

#include <Kiv/Entity.h>

namespace Inventory {

// A device on an I2C bus, such as the EEPROM that keeps kernel-panic records.
class I2cDevice : public Kiv::Entity {
public:
  using Entity::Entity;
  Kiv::KivType const* fwkType() const override;
  static Kiv::KivType* _fwkType();
};

// A general-purpose output, such as an EEPROM's write protect.
class Gpo : public Kiv::Entity {
public:
  using Entity::Entity;
  Kiv::KivType const* fwkType() const override;
  static Kiv::KivType* _fwkType();
};

// A general-purpose I/O pin.
class GpioPin : public Kiv::Entity {
public:
  using Entity::Entity;
  Kiv::KivType const* fwkType() const override;
  static Kiv::KivType* _fwkType();
};

namespace Smbus {

// An SMBus bus that devices sit on.
class Bus : public Kiv::Entity {
public:
  using Entity::Entity;
  Kiv::KivType const* fwkType() const override;
  static Kiv::KivType* _fwkType();
};

} // namespace Smbus
} // namespace Inventory
