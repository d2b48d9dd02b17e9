// config.cpp -- loading and unloading the server's configuration from the registry.
#include "config.h"

namespace kestrel {

Configuration config;

} // namespace kestrel
