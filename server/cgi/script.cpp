// script.cpp -- locating a CGI program along its path, its associated interpreter, and deleting the
// temporary files of a CGI request.
#include "cgi_internal.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::cgi {

namespace {
constexpr int SE_ERR_FNF = 2;      // the script cannot be read
constexpr int SE_ERR_NOASSOC = 31; // no interpreter line and not executable
} // namespace

bool split_path_info(std::string_view path, int depth, std::string& script, std::string& path_info) {
    // Skip the mapped directory's own components: they are directories by construction.
    size_t pos = 0;
    for (int seen = 0; seen < depth; ++seen) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    for (;;) {
        size_t end = path.find('/', pos);
        std::string prefix(path.substr(0, end));
        struct stat st;
        if (!prefix.empty() && stat(prefix.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            script = prefix;
            path_info = end == std::string_view::npos ? "" : std::string(path.substr(end));
            return true;
        }
        if (end == std::string_view::npos) return false;
        pos = end + 1;
    }
}

std::string find_executable(const std::string& script, int* error) {
    // The program named on the script's "#!" line, else the script itself when it can run.
    std::FILE* f = std::fopen(script.c_str(), "rb");
    if (!f) {
        *error = SE_ERR_FNF;
        return {};
    }
    char line[TCB_FIELD_SIZE] = {};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (got && line[0] == '#' && line[1] == '!') {
        std::string_view rest(line + 2);
        size_t start = rest.find_first_not_of(" \t");
        if (start != std::string_view::npos) {
            size_t end = rest.find_first_of(" \t\r\n", start);
            return std::string(rest.substr(start, end == std::string_view::npos ? end : end - start));
        }
    }
    struct stat st;
    if (stat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(script.c_str(), X_OK) == 0)
        return script;
    *error = SE_ERR_NOASSOC;
    return {};
}

void delete_cgi_files(const std::string& temp_base, int external_files) {
    for (const char* ext : {".inp", ".acc", ".out", ".bat", ".ini"})
        unlink((temp_base + ext).c_str());
    char path[TCB_FIELD_SIZE + 16];
    for (int i = 0; i < external_files; ++i) {
        std::snprintf(path, sizeof path, "%s.%03d", temp_base.c_str(), i);
        unlink(path);
    }
}

} // namespace kestrel::cgi
