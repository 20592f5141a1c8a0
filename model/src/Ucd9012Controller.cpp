/*
 * Defines the destructors of four controller classes out of line, each with the default behaviour.
 */
#include <Inventory/Ucd9012Controller.h>

namespace Inventory {

Ucd9012Controller::~Ucd9012Controller() = default;
Ucd9032Controller::~Ucd9032Controller() = default;
PsocPowerController::~PsocPowerController() = default;
PsocPmbusController::~PsocPmbusController() = default;

} // namespace Inventory
