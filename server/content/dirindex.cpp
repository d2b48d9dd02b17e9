// dirindex.cpp -- directory listings (not yet built: no index document is found and a listing is
// answered 501; the listings issue replaces this file).
#include "dirindex.h"

#include "../response.h"

namespace kestrel {

void load_listing_tables(const portico::registry::Key&) {}
void free_listing_tables() {}
bool find_index_file(char*) {
    return false;
}
void index_directory(const char*, TCB* tcb) {
    send_error(501, "GET", tcb);
}

} // namespace kestrel
