// access_pending.cpp -- a weak stand-in for the reverse URL mapping that the access check uses, so that
// kestrel32 links while the request path is being written; its definition in the request path replaces
// this one, and this file goes when it lands.
#include "../request.h"

namespace kestrel {

// Leaves the path as it is: until the request path exists no transaction reaches the access check.
__attribute__((weak)) void path_to_url(char*, TCB*) {}

} // namespace kestrel
