// cgi_internal.h -- the pieces of the CGI gateways and the per-request record they share.
//
// run_cgi (cgi.cpp) owns the flow; the gateway writers (wincgi.cpp, stdcgi.cpp), the command-line
// templates (template.cpp), the process runner (spawn.cpp) and the output interpreter (cgi_output.cpp)
// each take the CgiRequest that run_cgi filled in, so that every piece works on plain data.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../config.h"
#include "../tcb.h"

namespace kestrel::cgi {

// How paths are written for the child. Every style writes POSIX paths on this platform; the numbers
// still decide what depends on them (the "NoEqualsInBrainDeadDOS" rule of style 0).
enum PathStyle : int {
    STYLE_DOS = 0,
    STYLE_POSIX = 1,
    STYLE_WINCGI = 2,
    STYLE_WIN32 = 3,
};

// Slots of the temporary file names in tcb->cgi_files.
enum CgiFile : int {
    CGI_CONTENT = 0, // ".inp", the request body
    CGI_ACCEPT = 1,  // ".acc", the accept-types file
    CGI_OUTPUT = 2,  // ".out", the program's output
    CGI_BATCH = 3,   // ".bat", the console CGI batch file
    CGI_PROFILE = 4, // ".ini", the Windows CGI profile file
};

constexpr unsigned DEFAULT_TIME_LIMIT_MS = 300000; // 5 minutes; fixed for users
constexpr int LOCK_RETRIES = 90;
constexpr unsigned LOCK_RETRY_MS = 300;
// The environment a program gets: the server's own strings and the CGI variables. A request can make
// its variables long (a joined header of 100 lines, a path info near 1 KB, its PATH_TRANSLATED), about
// 120 KB at most, so the limits are those of the kernel, not of the Windows block: one string holds at
// most MAX_ARG_STRLEN (32 pages) with its NUL, and the block stays well inside ARG_MAX.
constexpr size_t ENV_BLOCK_SIZE = 256 * 1024;
constexpr size_t ENV_STRING_LIMIT = 32 * 4096;

struct CgiRequest {
    std::string method;
    std::string script;          // physical path of the program
    std::string script_url;      // its URL path
    std::string path_info;       // "/a/b" after the program's name, empty when none
    std::string path_translated; // path info mapped to a physical path, empty when no path info
    std::string query;           // as received, not decoded
    MapKind kind = MAP_DOCUMENT;
    int style = STYLE_DOS;
    bool has_content = false;      // POST or PUT
    long content_length = 0;       // request body bytes (0 when the request gave none)
    std::string content_type;      // request Content-type
    bool password_passing = false; // program name begins with "$"
    bool debug = false;            // TraceFlags 0x40: keep files, trace, tell the program
    std::string gmt_offset;        // seconds east of GMT, standard time
    std::string temp_base;         // TempDir "/" name, without extension

    const char* file(const TCB* tcb, CgiFile which) const { return tcb->cgi_files[which]; }
};

// An open that failed because another process holds the file: worth a retry after a pause.
inline bool lock_like_error(int e) {
    return e == EACCES || e == EBUSY || e == ETXTBSY || e == EAGAIN;
}

// The last component of a path.
std::string_view base_name(std::string_view path);
bool has_prefix_nocase(std::string_view text, std::string_view prefix);

// --- template.cpp ---
std::string to_child_path(std::string_view path, int style);
std::string shell_quote(std::string_view value); // one shell word; "" for an empty value
std::string form_decode(std::string_view text);  // "+" to blank, then each %xx to its byte
std::string make_cgi_args(std::string_view query, int style);

// Values of the template codes; a code whose value is empty inserts nothing.
struct TemplateValues {
    std::string a, i, j, o, p, s, v, x;
};
// Expands the codes (~ and a letter, any case). Every inserted value is quoted for the shell; ~a gives
// each blank-separated word of the argument text as its own word. With `one_line`, CR and LF in the
// values become blanks so that the expansion stays one line of a batch file.
std::string expand_template(std::string_view tmpl, const TemplateValues& values, bool one_line = false);

// --- spawn.cpp ---
enum class SpawnOutcome { Exited, TimedOut, WaitFailed, StartFailed };
struct SpawnResult {
    SpawnOutcome outcome;
    int status = 0; // exit code (or 128 + signal) when Exited
    int error = 0;  // errno when StartFailed or WaitFailed
};
// Runs `/bin/sh -c command_line` in its own process group with the given descriptors as standard
// input, output and error (-1: /dev/null) and `env` as its environment (null: the server's own).
// While it runs its pid is in *pid_slot. At the time limit the whole group is killed.
SpawnResult spawn_and_wait(const std::string& command_line, const std::vector<char>* env, int in_fd,
                           int out_fd, int err_fd, unsigned limit_ms, int32_t* pid_slot);
unsigned cgi_time_limit_ms(); // 5 minutes, or KESTREL_TEST_CGI_TIMEOUT_MS for the test suite
// SpawnWait: spawn_and_wait with the traces, log lines and error pages of a CGI run.
void spawn_wait(const std::string& command_line, const std::vector<char>* env, int in_fd, int out_fd,
                int err_fd, const CgiRequest& req, TCB* tcb);

// --- stdcgi.cpp ---
using Variables = std::vector<std::pair<std::string, std::string>>;
Variables cgi_variables(const CgiRequest& req, TCB* tcb); // in order; empties the request's extra headers
std::string cgi_header_variable_name(std::string_view header, bool ncsa_prefix);
std::vector<char> build_cgi_environment(const CgiRequest& req, TCB* tcb);
// Appends NAME=value; a string or block over its limit ends the request with a 500 page.
void add_env_variable(std::string_view name, std::string_view value, std::vector<char>& block, TCB* tcb);
std::vector<std::string> accept_items(std::string_view accept);
std::FILE* create_temp_file(const char* path, const char* mode); // fresh, private, never through a link
void write_accept_file(TCB* tcb);
void write_batch_file(const CgiRequest& req, TCB* tcb, std::vector<char>* env_out);
int shell_path_style(const std::string& shell); // ends with 500 when the shell cannot run
struct ShellHandles {
    int in = -1;
    int out = -1;
};
ShellHandles open_shell_handles(const CgiRequest& req, TCB* tcb);

// --- wincgi.cpp ---
void write_cgi_profile(const CgiRequest& req, TCB* tcb);
bool is_form_content_type(std::string_view type);
enum class FormSection { Literal, External, Huge, End };
struct FormField {
    FormSection section = FormSection::End;
    std::string key;
    std::string value; // literal value, or the text of the External or Huge entry
};
// Reads one field of a URL-encoded form from `in`; `previous` and `repeats` carry the repeated-name
// suffix from one call to the next.
FormField decode_form_field(std::FILE* in, const CgiRequest& req, std::string& previous, int& repeats,
                            TCB* tcb);

// --- cgi_header.cpp, cgi_output.cpp ---
void copy_field(char* field, size_t size, std::string_view text); // cut to the field's size
void parse_cgi_header(std::FILE* f, const CgiRequest& req, TCB* tcb);
void send_cgi_output(const CgiRequest& req, TCB* tcb);

// --- script.cpp ---
// Deletes the five temporary files of `temp_base` and its first `external_files` form files; a file
// that does not exist is no error.
void delete_cgi_files(const std::string& temp_base, int external_files);
bool split_path_info(std::string_view path, int depth, std::string& script, std::string& path_info);
std::string find_executable(const std::string& script, int* error);

} // namespace kestrel::cgi
