// util.h -- small routines shared by the server: HTTP and log dates, URL decoding and escaping, the
// dot-segment cleaner, path joining, wildcard matching, Base64, host names and full URLs.
// All work on zero-terminated 8-bit text; most change their argument in place.
#pragma once

#include <cstddef>
#include <ctime>

#include "tcb.h"

namespace kestrel {

const char* http_date(time_t t); // "Thursday, 07-Dec-95 18:45:00 GMT", in a per-thread buffer
const char* log_date();          // "07/Dec/1995:13:45:00 -0500", in a per-thread buffer
void unescape_url(char* text);
void plus_to_space(char* text);
void to_forward_slashes(char* text);
void escape_url(char* text);         // text shorter than 1024 characters, buffer of at least 1024*3 bytes
bool normalize_url_path(char* path); // true when anything was removed
void collapse_slashes(char* path);   // every run of "/" becomes one "/"
void strip_trailing_slash(char* text);
void join_path(const char* base, const char* name, char* out);
void with_trailing_slash(const char* text, char* out);
void split_word(char* out, char* text, char separator);
void replace_prefix(size_t count, char* text, const char* new_prefix);
int count_slashes(const char* text);
int wildcard_match(const char* text, const char* pattern); // 0 match, 1 mismatch, -1 text ran out
bool has_wildcards(const char* text);
bool is_full_url(const char* text);
size_t base64_decode(const char* text, char* out, size_t limit); // bytes decoded; out gets a zero after
void find_client_host(TCB* tcb);
void find_local_host_name();
const char* local_host_name();
void make_full_url(char* out, const char* path, TCB* tcb); // out: TCB_NETBUF_SIZE bytes, not `path`
void lower_case(char* text);

// Process flag: host name look-ups allowed (cleared by -d or when the local name does not resolve).
extern bool dns_enabled;

} // namespace kestrel
