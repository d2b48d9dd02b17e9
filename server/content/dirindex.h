// dirindex.h -- directory listings (plain and fancy) and index documents.
#pragma once

#include "../registry_fwd.h"
#include "../tcb.h"

namespace kestrel {

// Reads DirIndex\IconMap and DirIndex\Ignore into the listing tables (part of the configuration load).
void load_listing_tables(const portico::registry::Key& dir_index_key);
void free_listing_tables();

// Looks for an index document: `path` is the directory path joined with IndexDoc (which may hold
// wildcards); on success the pattern is replaced by the name found. `path` is a TCB_NETBUF_SIZE buffer.
bool find_index_file(char* path);

// Produces the whole listing response for a directory.
void index_directory(const char* directory_path, TCB* tcb);

} // namespace kestrel
