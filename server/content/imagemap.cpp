// imagemap.cpp -- image maps (not yet built: answered 501; the image map issue replaces this file).
#include "imagemap.h"

#include "../response.h"

namespace kestrel {

void handle_imagemap(bool from_form, const char*, const char*, TCB* tcb) {
    send_error(501, from_form ? "POST" : "GET", tcb);
}

} // namespace kestrel
