// Whether a component must be present.
#pragma once

#include <Kiv/Types.h>

namespace Inventory {

enum Requirement : Kiv::U32 { required = 0, optional = 1, notApplicable = 2 };

// The enumerator of a number; a number without one is a range error.
Requirement RequirementInstance(Kiv::U32 value);

} // namespace Inventory
