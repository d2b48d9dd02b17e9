// imagemap.h -- server-side image maps: a click's coordinates against the shapes of a map stored
// under ImageMaps\<name>.
#pragma once

#include "../tcb.h"

namespace kestrel {

// Answers a click on the map `map_name`: from a form body (POST) or from the query (GET, HEAD). The
// caller has checked the "/~imagemap" access and counted the request.
void handle_imagemap(bool from_form, const char* map_name, const char* query, TCB* tcb);

// Serves `url` in place, or redirects the client to it when it is a full URL or holds a fragment.
void imagemap_goto(const char* url, TCB* tcb);

} // namespace kestrel
