// pending_links.cpp -- a weak stand-in for a request-path routine that the access check calls, so that
// kestrel32 links until urlmap.cpp arrives; the real definition replaces it.
#include "request.h"

namespace kestrel {

__attribute__((weak)) void path_to_url(char*, TCB*) {}

} // namespace kestrel
