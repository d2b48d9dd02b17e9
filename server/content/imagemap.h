// imagemap.h -- server-side image maps: a click's coordinates against the shapes of a map stored
// under ImageMaps\<name>.
#pragma once

#include "../tcb.h"

namespace kestrel {

void handle_imagemap(bool from_form, const char* map_name, const char* query, TCB* tcb);

} // namespace kestrel
