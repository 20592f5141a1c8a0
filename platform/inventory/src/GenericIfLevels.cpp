// The generic-interface levels of the sibling entity types. Each answers
// its type's own attributes, its cases generated from the type's attribute
// table, and hands every other id to the level below unchanged.
#include <Inventory/PowerController.h>
#include <Inventory/Sensor/VoltageSensor.h>
#include <Kiv/GenericIfEntity.h>

#include <type_traits>

namespace Inventory {

namespace {

using Kiv::GenericIf;
using Kiv::GenericIfEntity;
using Kiv::GenericIfLevel;
using Kiv::Ptr;
using Op = GenericIf::AttributeOp;
using Index = Ptr<GenericIf const>;
using Value = Ptr<GenericIf>;
using View = GenericIfLevel::View;

// One operation on scalar `name` of type T of the level's entity X, read
// with `get` and written with `set` (null: read only). The entity is looked
// at only here, so an interface over none refuses the level's own ids alone.
template <class T, class X, class Get, class Set>
Ptr<GenericIf> scalarOp(GenericIfEntity& gi, Op const& op, Index const& index, Value const& value,
                        char const* name, Get get, Set set) {
  X& x = static_cast<X&>(gi.validObj());
  auto const read = [&] { return (x.*get)(); };
  if constexpr (std::is_null_pointer_v<Set>)
    return gi.valueOp<T>(op, name, index, value, read, nullptr);
  else
    return gi.valueOp<T>(op, name, index, value, read, [&](T const& v) { (x.*set)(v); });
}

// The case of one attribute row of level X.
#define PELMORA_LEVEL_CASE(X, name, id, Type, setter)                                              \
  case id:                                                                                         \
    return scalarOp<Type, X>(gi, op, index, value, #name, &X::name, setter);

Ptr<GenericIf> componentOp(GenericIfEntity& gi, View const& next, Op const& op, Index const& index,
                           Value const& value) {
  switch (op.attributeId) {
#define PELMORA_LEVEL_ATTR(Name, name, id, Type)                                                   \
  PELMORA_LEVEL_CASE(ComponentBase, name, id, Type, &ComponentBase::name##Is)
#include <Inventory/ComponentBase.def>
  }
  return next.attributeOp(op, index, value);
}

Ptr<GenericIf> deviceOp(GenericIfEntity& gi, View const& next, Op const& op, Index const& index,
                        Value const& value) {
  switch (op.attributeId) {
#define PELMORA_LEVEL_KEY(Name, name, id, Type)                                                    \
  PELMORA_LEVEL_CASE(Smbus::Device, name, id, Type, nullptr)
#define PELMORA_LEVEL_ATTR(Name, name, id, Type)                                                   \
  PELMORA_LEVEL_CASE(Smbus::Device, name, id, Type, &Smbus::Device::name##Is)
#include <Inventory/Smbus/Device.def>
  }
  return next.attributeOp(op, index, value);
}

Ptr<GenericIf> powerControllerOp(GenericIfEntity& gi, View const& next, Op const& op,
                                 Index const& index, Value const& value) {
  switch (op.attributeId) {
#define PELMORA_LEVEL_ATTR(Name, name, id, Type)                                                   \
  PELMORA_LEVEL_CASE(PowerController, name, id, Type, &PowerController::name##Is)
#include <Inventory/PowerController.def>
  }
  return next.attributeOp(op, index, value);
}

Ptr<GenericIf> voltageSensorOp(GenericIfEntity& gi, View const& next, Op const& op,
                               Index const& index, Value const& value) {
  switch (op.attributeId) {
#define PELMORA_LEVEL_ATTR(Name, name, id, Type)                                                   \
  PELMORA_LEVEL_CASE(Sensor::VoltageSensor, name, id, Type, &Sensor::VoltageSensor::name##Is)
#include <Inventory/Sensor/VoltageSensor.def>
  }
  return next.attributeOp(op, index, value);
}

#undef PELMORA_LEVEL_CASE

constexpr GenericIfLevel componentLevel{&ComponentBase::_fwkType, &componentOp, nullptr};
constexpr GenericIfLevel deviceLevel{&Smbus::Device::_fwkType, &deviceOp, &componentLevel};
constexpr GenericIfLevel powerControllerLevel{&PowerController::_fwkType, &powerControllerOp,
                                              &deviceLevel};
constexpr GenericIfLevel voltageSensorLevel{&Sensor::VoltageSensor::_fwkType, &voltageSensorOp,
                                            nullptr};

} // namespace

GenericIfLevel const* ComponentBase::interfaceLevel() noexcept { return &componentLevel; }
GenericIfLevel const* Smbus::Device::interfaceLevel() noexcept { return &deviceLevel; }
GenericIfLevel const* PowerController::interfaceLevel() noexcept { return &powerControllerLevel; }
GenericIfLevel const* Sensor::VoltageSensor::interfaceLevel() noexcept {
  return &voltageSensorLevel;
}

} // namespace Inventory
