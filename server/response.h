// response.h -- status lines, response headers, error and redirect pages, document sending and the
// content-type map look-up.
#pragma once

#include "tcb.h"

namespace kestrel {

void write_status_line(const char* status_text, TCB* tcb);
void write_response_header(bool with_extra_headers, TCB* tcb);

// Writes the page for `status` (204, 302, 304, 400, 401, 403, 404, 413, 500, 501; any other status writes
// no header) and ends the transaction by raising Failure. Text that came from a request is escaped for
// HTML before it is placed in the page.
[[noreturn]] void send_error(int status, const char* text, TCB* tcb);

// As send_error, for a text that is already HTML (every piece of request text in it escaped).
[[noreturn]] void send_error_html(int status, const char* html, TCB* tcb);

void send_file_response(const char* local_path, const char* query, TCB* tcb);
void type_of_path(const char* path, TCB* tcb);
char* cgi_type_of_path(const char* path); // heap copy (free()), or NULL when the path has no usable extension
bool not_modified_since(const char* last_modified, const char* if_modified_since);

} // namespace kestrel
