// Adapters that stream an entity's state through the attribute log.
#pragma once

#include <Kiv/Entity.h>

namespace Kiv {

// Base of every object that streams state. Observers whose reactor is an
// entity's state adapter are told of changes before all others.
class StreamAdapter : public PtrInterface {};

// Base of the state adapter of every entity type.
class Entity::KivNboAttrLogSa : public StreamAdapter {};

} // namespace Kiv
