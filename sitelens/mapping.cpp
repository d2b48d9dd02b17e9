// mapping.cpp -- local or external, URL to file, and classification by scheme and type.
#include "mapping.h"

#include "linkurl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace portico::sitelens {

namespace reg = portico::registry;

namespace {

// Pairs a "~name" file in the root URL directory with the kind of virtual node it yields. Names
// compare without regard to case.
struct SpecialFunction {
    std::string_view name;
    Kind kind;
};
constexpr std::array<SpecialFunction, 5> SPECIAL_FUNCTIONS = {{
    {"stats", Kind::Stats},
    {"zero-ctrs", Kind::ZeroStats},
    {"cycle-acc", Kind::CycleAccess},
    {"cycle-err", Kind::CycleErrors},
    {"cycle-both", Kind::CycleAll},
}};

// `name` begins `directory` (without regard to case) and ends there at a "/": "/docs" begins
// "/docs/a/" but not "/docsfoo/", as the server matches its maps.
bool begins_directory(std::string_view directory, std::string_view name) {
    // An empty name never matches. Name "/" ends in "/", so it begins every directory that starts
    // with "/" and serves as the shortest fallback.
    if (name.empty() || !starts_with_nocase(directory, name)) return false;
    return name.back() == '/' || directory.size() == name.size() || directory[name.size()] == '/';
}

bool file_exists(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0;
}

// True only for an existing regular file the process can read. A directory or an unreadable file
// gives false.
bool is_regular_readable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The directory of a local path, dot segments removed ("/srv/a/../b/" -> "/srv/b/").
std::string clean_directory(const std::string& directory) {
    // Relative or empty paths are returned unchanged; only absolute ones have their dot segments
    // removed.
    if (directory.empty() || directory[0] != '/') return directory;
    return remove_dot_segments(directory);
}

// Clears Broken. Size is kept only for regular files and is -1 for a directory; modified takes the
// status's modification time.
void store_status(SiteNode& node, const struct stat& st) {
    node.flags &= ~FLAG_BROKEN;
    node.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    node.modified = st.st_mtime;
}

// The base directory and the length of the URL directory it stands for.
struct Base {
    // The program or document map's data with forward slashes; it may be relative.
    std::string directory;
    // How many leading characters of the URL directory the map's name covered. The remainder is
    // appended below the base.
    size_t matched = 0;
    // Set when the base came from a program map, which makes the node virtual.
    bool program = false;
    bool found = false;
};

// Within the three program maps taken together, the longest matching name wins, and on equal
// lengths the first one found is kept. For "/cgi-bin/x/" with "/cgi-bin" and "/cgi-bin/x" mapped,
// the second wins with matched 10. The document map is consulted only when no program map matches.
Base find_base(std::string_view url_directory, const ServerSettings& s) {
    Base base;
    for (const auto* map : {&s.cons_exe_map, &s.shell_exe_map, &s.win_exe_map})
        for (const MapEntry& e : *map)
            if (begins_directory(url_directory, e.name) && (!base.found || e.name.size() > base.matched)) {
                base = {forward_slashes(e.data), e.name.size(), true, true};
            }
    if (base.found) return base;

    // The document map's "/" entry is the root; relative document directories are resolved against
    // it.
    const MapEntry* root = nullptr;
    for (const MapEntry& e : s.doc_map)
        if (e.name == "/") {
            root = &e;
            break;
        }
    std::string r = root ? forward_slashes(root->data) : std::string();
    // The root URL directory uses the root entry directly. With no root entry it has no base.
    if (url_directory == "/") return root ? Base{r, 1, false, true} : Base{};

    // The longest matching document map name wins, and ties keep the first entry.
    const MapEntry* best = nullptr;
    for (const MapEntry& e : s.doc_map)
        if (begins_directory(url_directory, e.name) && (!best || e.name.size() > best->name.size()))
            best = &e;
    if (!best) return Base{};
    if (best->name == "/") return Base{r, 1, false, true};
    std::string d = forward_slashes(best->data);
    // A relative directory is joined to the root entry's directory. Without a root entry the URL
    // has no base.
    if (!is_absolute_path(d)) {
        if (!root) return Base{};
        d = join_path(r, d);
    }
    return Base{d, best->name.size(), false, true};
}

} // namespace

std::string machine_host_name() {
    // The buffer is zeroed and one byte less is passed, so the name stays NUL-terminated even if
    // gethostname truncates it. On failure the name is "".
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool is_local(const UrlParts& url, const ServerSettings& s, std::string_view machine_name) {
    // Opaque URLs and every scheme but "http" are external. So is any URL when the server's port
    // is unset or differs.
    if (url.opaque || url.scheme != "http") return false;
    if (!s.port || url.port != *s.port) return false;
    if (url.host == "localhost" || url.host == "127.0.0.1") return true;
    std::string_view name = s.server_name.empty() ? machine_name : std::string_view(s.server_name);
    return !name.empty() && equals_nocase(url.host, name);
}

std::string type_for_path(std::string_view path, const ServerSettings& s) {
    // Only the last path segment is searched for the dot, so "/a.b/readme" has no extension and
    // "/x/page.tar.gz" has "gz". TypeMap is read in order and the first matching value wins;
    // ".HTML" and "html" both match the extension "html".
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string_view extension = name.substr(dot + 1);
    for (const MapEntry& e : s.type_map) {
        std::string_view entry = e.name;
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (!entry.empty() && equals_nocase(entry, extension)) return e.data;
    }
    return {};
}

std::string extension_for_type(std::string_view mime_type, const ServerSettings& s) {
    for (const MapEntry& e : s.type_map) {
        std::string_view entry = e.name;
        if (entry.starts_with('.')) entry.remove_prefix(1);
        // Types compare without regard to case. An entry named only "." is skipped.
        if (!entry.empty() && equals_nocase(e.data, mime_type)) return std::string(entry);
    }
    return {};
}

// The scheme alone decides for the five non-web schemes tested first. Every other scheme falls
// through to classification by type.
void classify(SiteNode& node, const ServerSettings& s) {
    const std::string& scheme = node.url.scheme;
    if (scheme == "mailto") {
        node.kind = Kind::MailTo;
        return;
    }
    if (scheme == "telnet") {
        node.kind = Kind::Telnet;
        return;
    }
    if (scheme == "gopher") {
        node.kind = Kind::Gopher;
        return;
    }
    if (scheme == "news" || scheme == "nntp") {
        node.kind = Kind::News;
        return;
    }
    if (scheme == "ftp") {
        node.kind = Kind::FTP;
        return;
    }

    // The type comes from the local path, else from the URL's file; an empty path on a non-opaque
    // URL is a directory URL. A path whose extension TypeMap lacks becomes
    // application/octet-stream, so Unknown below is left for nodes with no path, such as opaque
    // URLs.
    if (node.mime_type.empty()) {
        std::string_view path = node.local_path;
        if (path.empty() && !node.url.opaque) path = node.url.file;
        if (!path.empty())
            node.mime_type = type_for_path(path, s);
        else if (!node.url.opaque)
            node.mime_type = "text/html"; // a directory URL: a page, or a listing
        if (node.mime_type.empty() && !path.empty()) node.mime_type = "application/octet-stream";
    }
    if (node.mime_type.empty()) {
        node.kind = Kind::Unknown;
        return;
    }

    const std::string& type = node.mime_type;
    if (starts_with_nocase(type, "image/")) {
        node.kind = Kind::Image;
    } else if (node.url.has_fragment) {
        node.kind = Kind::HTML;
        node.mime_type = "text/html";
    } else if (starts_with_nocase(type, "text/html")) {
        node.kind = Kind::HTML;
    } else if (starts_with_nocase(type, "text/plain")) {
        node.kind = Kind::Text;
    } else if (starts_with_nocase(type, "video/")) {
        node.kind = Kind::Video;
    } else if (starts_with_nocase(type, "audio/")) {
        node.kind = Kind::Audio;
    } else if (starts_with_nocase(type, "application/postscript")) {
        node.kind = Kind::Text;
    } else if (starts_with_nocase(type, "wwwserver/shellcgi") ||
               starts_with_nocase(type, "wwwserver/doscgi") || starts_with_nocase(type, "wwwserver/wincgi")) {
        node.kind = Kind::Program;
    } else if (node.has(FLAG_VIRTUAL)) {
        node.kind = Kind::Program;
    } else {
        node.kind = Kind::Unknown;
    }
}

// url refers into the node, so step 6's directory redirect rewrites node.url in place. Path, type,
// size and modification time are reset on every call, so a node mapped again after a redirect
// keeps none of them; other flags carry over.
MapResult map_local(SiteNode& node, const ServerSettings& s, const reg::Key& server_key) {
    UrlParts& url = node.url;
    node.local_path.clear();
    node.mime_type.clear();
    node.size = -1;
    node.modified = 0;

    // 1. Special functions.
    if (url.directory == "/" && url.file.starts_with('~')) {
        std::string_view name = std::string_view(url.file).substr(1);
        for (const SpecialFunction& f : SPECIAL_FUNCTIONS)
            if (equals_nocase(name, f.name)) {
                node.kind = f.kind;
                node.flags |= FLAG_VIRTUAL;
                return MapResult::Mapped;
            }
    }
    if (equals_nocase(url.directory, "/~imagemap/")) {
        node.kind = Kind::ImageMap;
        node.flags |= FLAG_VIRTUAL;
        node.mime_type = "application/imagemap";
        reg::Key map;
        std::string sub_key = std::string("ImageMaps\\") + url.file;
        bool defined = server_key.is_open() && !url.file.empty() &&
                       url.file.find('\\') == std::string::npos &&
                       reg::open_key(server_key, sub_key, map) == reg::ERROR_SUCCESS;
        if (defined)
            node.flags &= ~FLAG_BROKEN;
        else
            node.flags |= FLAG_BROKEN;
        return MapResult::Mapped;
    }
    // The prefix is eight characters, so "/~icons/small/dir.gif" reads icon_dir + "small/" +
    // "dir.gif". Anything but a regular file there is Broken.
    if (url.directory.starts_with("/~icons/")) {
        // The server serves its listing icons from IconDir under this URL.
        node.local_path = s.icon_dir + url.directory.substr(8) + url.file;
        classify(node, s);
        struct stat st {};
        if (file_exists(node.local_path, st) && S_ISREG(st.st_mode))
            store_status(node, st);
        else
            node.flags |= FLAG_BROKEN;
        return MapResult::Mapped;
    }

    // 2. Redirects: a name that, read as a URL relative to the node, names the same document.
    for (const MapEntry& e : s.redir_map) {
        Interpretation name = interpret_link(e.name, &url);
        if (name.broken || !equals_nocase(name.url.directory, url.directory) ||
            !equals_nocase(name.url.file, url.file))
            continue;
        Interpretation target = interpret_link(e.data, &url);
        node.url = target.url;
        node.full_url = target.full_url;
        if (target.broken) node.flags |= FLAG_BROKEN;
        return MapResult::Redirected;
    }

    // 3. Base directory: the program maps, then the document map.
    Base base = find_base(url.directory, s);
    // With no base the node is Broken but still classified, from its URL's file, since it has no
    // local path.
    if (!base.found) {
        node.flags |= FLAG_BROKEN;
        classify(node, s);
        return MapResult::Mapped;
    }
    if (base.program) node.flags |= FLAG_VIRTUAL;

    // 4. Path: the base, the rest of the URL's directory, the file or the index document.
    std::string directory =
        is_absolute_path(base.directory) ? base.directory : join_path(s.server_root, base.directory);
    directory = join_path(directory, std::string_view(url.directory).substr(base.matched));
    if (directory.empty() || directory.back() != '/') directory += '/';
    directory = clean_directory(directory);
    // An empty file names the directory, so the index document is tried. With no IndexDoc
    // configured, the path is the directory itself.
    bool index_appended = url.file.empty();
    node.local_path = directory + (index_appended ? s.index_doc.value_or(std::string()) : url.file);

    // 5. Type; a program named in the middle of a path is the file that exists.
    classify(node, s);
    if (starts_with_nocase(node.mime_type, "wwwserver/")) node.flags |= FLAG_VIRTUAL;
    // A virtual path that is not a readable file may carry extra segments after the program. For
    // "/srv/cgi/prog/extra" the loop tries "/srv/cgi/prog", then "/srv/cgi", then "/srv", and
    // stops at the first readable file. The type is cleared and looked up again from that file's
    // name.
    if (node.has(FLAG_VIRTUAL) && !is_regular_readable(node.local_path)) {
        for (size_t slash = node.local_path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = node.local_path.rfind('/', slash - 1)) {
            std::string lead = node.local_path.substr(0, slash);
            if (is_regular_readable(lead)) {
                node.local_path = lead;
                node.mime_type.clear();
                classify(node, s);
                if (starts_with_nocase(node.mime_type, "wwwserver/")) node.flags |= FLAG_VIRTUAL;
                break;
            }
        }
    }

    // 6. Status; a directory without its index document is a listing.
    struct stat st {};
    bool exists = file_exists(node.local_path, st);
    // This is a directory named as a file. The URL gains the trailing slash, so "/docs/guide"
    // becomes "/docs/guide/", and full_url is rebuilt for the caller to interpret again.
    if (exists && S_ISDIR(st.st_mode) && !index_appended) {
        // The server answers a directory named without its "/" with a redirect to the directory.
        url.directory += url.file + "/";
        url.file.clear();
        node.full_url = build_full_url(url);
        return MapResult::Redirected;
    }
    // A directory URL whose index document is missing or not configured becomes a listing. The
    // listing is valid only while indexing is enabled and the directory exists.
    if (index_appended && (!exists || !s.index_doc || s.index_doc->empty())) {
        node.local_path = directory;
        node.kind = Kind::HtmlDir;
        node.mime_type = "text/html";
        struct stat dir_st {};
        if (s.enable_indexing && file_exists(directory, dir_st) && S_ISDIR(dir_st.st_mode))
            store_status(node, dir_st);
        else
            node.flags |= FLAG_BROKEN;
        return MapResult::Mapped;
    }
    // A missing file stays Broken, with size -1 and modification time 0 from the reset at the
    // start.
    if (!exists) {
        node.flags |= FLAG_BROKEN;
        return MapResult::Mapped;
    }
    store_status(node, st);
    return MapResult::Mapped;
}

} // namespace portico::sitelens
