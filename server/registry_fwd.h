// registry_fwd.h -- forward declaration of the registry key type for headers that only pass keys on.
#pragma once

namespace portico::registry {
class Key;
}
