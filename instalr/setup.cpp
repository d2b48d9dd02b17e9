// setup.cpp -- the installation and the uninstall, step by step.
#include "setup.h"

#include "desktop.h"
#include "files.h"
#include "instance.h"
#include "registry.h"
#include "seed_import.h"
#include "seedfile.h"
#include "system.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>

namespace fs = std::filesystem;
namespace reg = portico::registry;
namespace seed = portico::seedfile;

namespace instalr {

namespace {

// The same path is compared in desktop_entries; both decide whether a registry is the system one.
constexpr const char* SYSTEM_REGISTRY = "/var/lib/portico/registry.db";
constexpr const char* UNIT_NAME = "kestrel32.service";
constexpr const char* SERVICE_USER = "portico";

// The top-level folders of the destination that hold the site and what the server writes; files there
// that already exist are the user's and a reinstallation keeps them.
bool in_site(const fs::path& relative, std::string_view docroot) {
    if (relative.empty()) return false;
    const std::string top = relative.begin()->string();
    for (std::string_view site : {"htdocs", "icons", "cgi-bin", "cgi-win", "cgi-dos", "logs", "temp"})
        if (top == site) return true;
    fs::path root(docroot);
    return root.is_relative() && !root.empty() && top == root.begin()->string();
}

std::string in_quotes(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// Example output: the registry's text for the code, followed by " (error 2)".
std::string describe(int32_t code) {
    return reg::error_text(code) + " (error " + std::to_string(code) + ")";
}

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// Only bytes below 0x20 and DEL count; bytes from 0x80 up pass, so UTF-8 names are allowed.
bool has_control_characters(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Opens the registry file for writing, creating it (and its directory) when missing.
reg::Key open_for_writing(const std::string& file) {
    // The parent directory is made first, since open_registry_file is handed only the file path.
    make_directories(fs::path(file).parent_path());
    reg::Key root;
    if (int32_t err = reg::open_registry_file(file, root); err != reg::ERROR_SUCCESS)
        throw SetupError("Cannot open the registry file " + in_quotes(file) + ": " +
                         reg::open_failure_reason(file, err));
    return root;
}

void import_seed(const reg::Key& root, const std::string& registry, const fs::path& file,
                 std::string_view under) {
    // A parse error is reported with its line in the seed file; the sections are imported below
    // the key `under`.
    std::string text = read_file(file);
    std::vector<seed::Section> sections;
    seed::ParseError error;
    if (!seed::parse(text, sections, error))
        throw SetupError("Unable to restore registry keys from " + in_quotes(file.string()) + ": line " +
                         std::to_string(error.line) + ": " + error.message);
    std::string failure;
    if (seed::import_sections(root, under, sections, file.string(), failure) != reg::ERROR_SUCCESS)
        throw SetupError("Cannot write the registry file " + in_quotes(registry) + ": " + failure);
}

// The values that belong to this machine: written on every installation, whatever was there before.
void write_machine_values(const reg::Key& root, const std::string& registry, const Answers& a,
                          const std::string& destination) {
    std::string failure;
    // Picks the registry call by the value's type: uint32_t goes to set_number, and strings go to
    // set_string. Every failing call overwrites `failure`, so it holds the message of the last one
    // that failed.
    auto set = [&](const char* key_path, std::string_view name, auto value) -> int32_t {
        reg::Key key;
        int32_t err = reg::create_key(root, key_path, key);
        if (err == reg::ERROR_SUCCESS) {
            if constexpr (std::is_same_v<decltype(value), uint32_t>)
                err = reg::set_number(key, name, value);
            else
                err = reg::set_string(key, name, value);
        }
        if (err != reg::ERROR_SUCCESS)
            failure = "cannot set " + in_quotes(name) + " in " + in_quotes(key_path) + ": " + describe(err);
        return err;
    };
    // Subkey paths use backslash separators, as in SERVER_KEY + "\\DocMap".
    const std::string server = SERVER_KEY;
    const std::string docmap = server + "\\DocMap";
    const std::string dirindex = server + "\\DirIndex";
    const std::string imagemap = server + "\\ImageMaps\\portico";
    int32_t result = reg::write_together(root, [&]() -> int32_t {
        // Every set call in the braced list runs, left to right, before the loop looks at any
        // result. A failure therefore does not stop later values from being set, and the lambda
        // returns the first error in the list.
        for (int32_t err :
             {set(SERVER_KEY, "ServerRoot", destination), set(SERVER_KEY, "ServerName", a.server_name),
              set(SERVER_KEY, "ServerAdmin", a.admin), set(SERVER_KEY, "TempDir", destination + "/temp"),
              set(SERVER_KEY, "ServiceMode", uint32_t{a.service ? 1u : 0u}),
              set(SITELENS_KEY, "ServerRoot", destination), set(docmap.c_str(), "/", a.docroot),
              set(dirindex.c_str(), "IndexDoc", a.index),
              set(imagemap.c_str(), "Image", destination + "/htdocs/images/portico.gif")})
            if (err != reg::ERROR_SUCCESS) return err;
        // The performance key is only created; no values go into it.
        reg::Key key;
        if (int32_t err = reg::create_key(root, PERFORMANCE_KEY, key); err != reg::ERROR_SUCCESS) {
            failure = "cannot create the key " + in_quotes(PERFORMANCE_KEY) + ": " + describe(err);
            return err;
        }
        return reg::ERROR_SUCCESS;
    });
    // describe(result) is the fallback when the error came without a message from set or from
    // creating the key.
    if (result != reg::ERROR_SUCCESS)
        throw SetupError("Cannot write the registry file " + in_quotes(registry) + ": " +
                         (failure.empty() ? describe(result) : failure));
}

// The account the unit runs as: a system user without a login, made when missing.
void ensure_service_user(const std::string& home, Outcome& outcome) {
    // An existing account is used as it is, with no check of its settings.
    if (::getpwnam(SERVICE_USER) != nullptr) return;
    // The account is a system account with its own group and no home directory created; its home
    // is set to the destination, and nologin stops it from logging in.
    int status = run_command({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", home,
                              "--shell", "/usr/sbin/nologin", SERVICE_USER});
    if (status != 0)
        throw SetupError("Cannot create the user \"portico\" that the service runs as (useradd ended with " +
                         std::to_string(status) + ")");
    outcome.notes.push_back("Created the system user \"portico\" that the service runs as.");
}

// What the service writes is the service's: the server root's files the server creates, the logs, the
// temporary files and the registry (with SQLite's journal files and the lock file beside it).
void give_to_service_user(const std::string& destination, const std::string& registry) {
    // Without the account, for example when the service is not being installed, ownership is left
    // as it is.
    const passwd* pw = ::getpwnam(SERVICE_USER);
    if (!pw) return;
    auto give = [&](const fs::path& p) {
        std::error_code ec;
        // Paths that do not exist yet are skipped rather than reported.
        if (!fs::exists(p, ec)) return;
        if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw SetupError("Cannot give " + in_quotes(p.string()) +
                             " to the user \"portico\": " + std::strerror(errno));
    };
    give(destination);
    for (const char* file : {"abort.log", "wwwctrs.dat"})
        give(fs::path(destination) / file);
    for (const char* dir : {"logs", "temp"}) {
        fs::path sub = fs::path(destination) / dir;
        give(sub);
        std::error_code ec;
        // An error while walking the tree stops the walk quietly; the files already given keep
        // their new owner.
        for (fs::recursive_directory_iterator it(sub, ec), end; !ec && it != end; it.increment(ec))
            give(it->path());
    }
    const fs::path reg_file(registry);
    // The registry's own directory only when it is the system one: a registry named elsewhere may sit
    // in a directory shared with others.
    if (registry == SYSTEM_REGISTRY) give(reg_file.parent_path());
    // Example: registry.db gives registry.db, registry.db-wal, registry.db-shm and
    // registry.db.lock.
    for (const char* suffix : {"", "-wal", "-shm", ".lock"})
        give(reg_file.string() + suffix);
}

void install_service(const Answers& a, const Environment& env, const std::string& destination,
                     Outcome& outcome) {
    // The template is read from the installed copy, so this has to run after copy_tree.
    const fs::path template_file = fs::path(destination) / "admin" / UNIT_NAME;
    const std::string unit = fill_unit_template(read_file(template_file), destination, env.registry);
    make_directories(env.unit_dir);
    const fs::path unit_file = fs::path(env.unit_dir) / UNIT_NAME;
    write_file_whole(unit_file, unit);
    // Order: the unit is written, the user made, ownership given, and only then is systemd told.
    ensure_service_user(destination, outcome);
    give_to_service_user(destination, env.registry);
    // Without systemd the step still succeeds; the note tells the user what is left to do.
    if (!env.systemd) {
        outcome.notes.push_back(
            "systemd is not running on this machine: " + unit_file.string() +
            " is written, but systemctl daemon-reload and enable were skipped and the "
            "server was not started. Once systemd runs: systemctl enable --now kestrel32");
        return;
    }
    if (int status = run_command({"systemctl", "daemon-reload"}); status != 0)
        throw SetupError("systemctl daemon-reload failed (status " + std::to_string(status) +
                         ") after writing " + unit_file.string());
    std::vector<std::string> enable = {"systemctl", "enable"};
    // With --now, enable also starts the unit, which is why install does not start the server
    // itself when it installs the service.
    if (a.start) enable.push_back("--now");
    enable.push_back(UNIT_NAME);
    if (int status = run_command(enable); status != 0)
        throw SetupError("systemctl enable failed (status " + std::to_string(status) + ") for " +
                         unit_file.string());
}

} // namespace

Environment current_environment() {
    Environment env;
    // Root is judged by the effective user id, the one that decides file permissions.
    env.root = ::geteuid() == 0;
    env.home = env_or("HOME", "");
    // An unset or empty HOME falls back to the home directory in the password database.
    if (env.home.empty())
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) env.home = pw->pw_dir;
    env.registry = reg::registry_file_path();
    env.unit_dir = env_or("PORTICO_UNIT_DIR", "/etc/systemd/system");
    // Root writes the system-wide menu entries; any other user writes only their own.
    env.applications = env_or("PORTICO_APPLICATIONS_DIR", env.root ? "/usr/local/share/applications"
                                                                   : env.home + "/.local/share/applications");
    env.systemd = systemd_running();
    return env;
}

std::string home_destination(const Environment& env) {
    return env.home + "/portico";
}

std::string home_registry(const Environment& env) {
    return env.home + "/.local/share/portico/registry.db";
}

// Assumes the program lives in SRC/bin. Example: /media/cd/bin/instalr gives /media/cd. An
// unreadable link gives "".
std::string own_source() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    return exe.parent_path().parent_path().string();
}

// Example: "/opt//portico/" becomes "/opt/portico". "/" stays "/" because a single character is
// never stripped.
std::string normalize_directory(std::string_view dir) {
    if (dir.empty()) return "";
    fs::path p = fs::path(dir).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string check_destination(std::string_view destination, std::string_view source) {
    if (destination.find_first_not_of(" \t") == std::string_view::npos)
        return "Please enter the directory to install the suite into.";
    // This checks the raw text, so a destination with leading blanks is refused here.
    if (destination.front() != '/')
        return "The destination must be an absolute directory, such as /opt/portico.";
    if (has_control_characters(destination)) return "The destination holds a control character.";
    const std::string dest = normalize_directory(destination);
    if (dest == "/") return "The destination cannot be the root directory.";
    std::error_code ec;
    if (fs::exists(dest, ec) && !fs::is_directory(dest, ec)) return "The destination " + dest + " is a file.";
    if (!source.empty()) {
        // weakly_canonical resolves links in the existing part of the path, so a destination that
        // reaches the source through a link is caught. Example: with source /media/cd, /media/cd/p
        // gives "p" and is refused, while /opt/p gives "../../opt/p" and passes.
        const fs::path src = fs::weakly_canonical(normalize_directory(source), ec);
        const fs::path dst = fs::weakly_canonical(dest, ec);
        if (src == dst) return "The destination is the directory setup installs from; choose another one.";
        const auto rel = dst.lexically_relative(src);
        if (!rel.empty() && *rel.begin() != "..")
            return "The destination lies inside the directory setup installs from; choose another one.";
    }
    return "";
}

std::string check_names(std::string_view server_name, std::string_view admin) {
    if (server_name.empty()) return "Please enter the server name.";
    if (admin.empty()) return "Please enter the administrator's address.";
    if (server_name.size() > NAME_LIMIT) return "The server name is longer than 64 characters.";
    if (admin.size() > NAME_LIMIT) return "The administrator's address is longer than 64 characters.";
    if (has_control_characters(server_name) || server_name.find_first_of(" /") != std::string_view::npos)
        return "The server name cannot hold blanks, \"/\" or control characters.";
    if (has_control_characters(admin)) return "The administrator's address holds a control character.";
    return "";
}

std::string check_answers(const Answers& a, const Environment& env) {
    if (auto m = check_destination(a.destination, a.source); !m.empty()) return m;
    if (auto m = check_names(a.server_name, a.admin); !m.empty()) return m;
    if (a.docroot.empty() || has_control_characters(a.docroot))
        return "The document root is not a directory name.";
    if (a.index.find('/') != std::string::npos || has_control_characters(a.index) || a.index == "." ||
        a.index == "..")
        return "The index document is a file name, without \"/\".";
    // Writing the unit file, creating the user and running chown need root.
    if (a.service && !env.root)
        return "Only root can install the web server as a systemd service; install without the service, or "
               "run "
               "setup as root.";
    std::error_code ec;
    // The source is checked last, and only for the server program; an empty source gives a message
    // with an empty directory name.
    if (a.source.empty() || !fs::is_regular_file(fs::path(a.source) / "bin" / "kestrel32", ec))
        return "The directory " + a.source + " holds no suite to install (bin/kestrel32 is missing).";
    return "";
}

// The installation counts only when the file exists and INSTALLATION_KEY opens. A missing file
// answers false without the file being opened.
bool is_installed(const std::string& registry) {
    std::error_code ec;
    if (!fs::exists(registry, ec)) return false;
    reg::Key root, key;
    return reg::open_registry_file(registry, root) == reg::ERROR_SUCCESS &&
           reg::open_key(root, INSTALLATION_KEY, key) == reg::ERROR_SUCCESS;
}

// Any failure (missing file, key or value) answers "", which uninstall takes as "no server root
// known".
std::string installed_root(const std::string& registry) {
    std::error_code ec;
    if (!fs::exists(registry, ec)) return "";
    reg::Key root, key;
    std::string value;
    if (reg::open_registry_file(registry, root) != reg::ERROR_SUCCESS ||
        reg::open_key(root, SERVER_KEY, key) != reg::ERROR_SUCCESS ||
        reg::query_string(key, "ServerRoot", value) != reg::ERROR_SUCCESS)
        return "";
    return value;
}

// Guards the deletions in uninstall. The length check refuses "/", and the program and admin
// directory must both be there.
bool looks_like_installation(const std::string& dir) {
    std::error_code ec;
    return dir.size() > 1 && dir.front() == '/' &&
           fs::is_regular_file(fs::path(dir) / "bin" / "kestrel32", ec) &&
           fs::is_directory(fs::path(dir) / "admin", ec);
}

// Reports a running server only when the lock file exists and another process holds the lock.
bool server_running(const std::string& registry) {
    const std::string lock = portico::instance::lock_path_for(registry);
    std::error_code ec;
    if (!fs::exists(lock, ec)) return false;
    portico::instance::InstanceLock probe;
    return probe.acquire(lock) == portico::instance::LockResult::held_elsewhere;
}

// Works line by line and ends every line with '\n', so a template whose last line has none gains
// one.
std::string fill_unit_template(std::string_view text, std::string_view destination,
                               std::string_view registry) {
    std::string out;
    out.reserve(text.size() + 128);
    // The template's explanation of its placeholders is no part of the written unit.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        std::string l(line);
        for (auto [mark, value] : {std::pair<std::string_view, std::string_view>{"@PREFIX@", destination},
                                   {"@REGISTRY@", registry}}) {
            // The search resumes after the inserted value, so a value that itself holds the mark
            // is not replaced again. Example: "ExecStart=@PREFIX@/bin/kestrel32" with /opt/p gives
            // "ExecStart=/opt/p/bin/kestrel32".
            for (size_t pos = l.find(mark); pos != std::string::npos; pos = l.find(mark, pos + value.size()))
                l.replace(pos, mark.size(), value);
        }
        out += l;
        out += '\n';
    }
    return out;
}

Outcome install(const Answers& answers, const Environment& env, const Progress& progress) {
    Outcome outcome;
    auto say = [&](std::string_view line) {
        if (progress) progress(line);
    };
    // The caller's answers are copied, so the normalizing and the defaults change only this copy.
    Answers a = answers;
    a.destination = normalize_directory(a.destination);
    a.source = normalize_directory(a.source);
    if (a.docroot.empty()) a.docroot = std::string(DEFAULT_DOCROOT);
    if (a.index.empty()) a.index = std::string(DEFAULT_INDEX);
    // The URL is set before the checks, so even a refused outcome carries it.
    outcome.url = "http://" + a.server_name + "/";
    if (auto message = check_answers(a, env); !message.empty()) {
        outcome.error = message;
        return outcome;
    }
    try {
        // This is asked before anything changes; it decides below whether a start is attempted or
        // only a note is left.
        const bool was_running = server_running(env.registry);
        say("Copying the files from " + a.source + " to " + a.destination);
        copy_tree(
            a.source, a.destination, [&](const fs::path& rel) { return in_site(rel, a.docroot); },
            [&](const fs::path& rel) { say("  " + rel.string()); });
        // logs and temp are made even when the source has none, since their ownership and TempDir
        // refer to them.
        make_directories(fs::path(a.destination) / "logs");
        make_directories(fs::path(a.destination) / "temp");

        say("Seeding the registry " + env.registry);
        reg::Key root = open_for_writing(env.registry);
        // The seeds go in first and the machine values after them, so the values in this
        // installation's answers replace the seeds' values.
        import_seed(root, env.registry, fs::path(a.destination) / "admin" / "ARVEL.INI", "SOFTWARE\\Arvel");
        import_seed(root, env.registry, fs::path(a.destination) / "admin" / "QOR.INI", "SOFTWARE\\Qor");
        write_machine_values(root, env.registry, a, a.destination);
        root.close();

        if (a.service) {
            say("Installing the service " + std::string(UNIT_NAME) + " in " + env.unit_dir);
            install_service(a, env, a.destination, outcome);
        }

        say("Writing the desktop entries in " + env.applications);
        write_desktop_entries(env.applications, a.destination, env.registry, a.server_name);

        // Example: with start and service both set, systemctl enable --now has already started the
        // server, so no branch starts it again.
        if (!a.start) {
            say("Done; the server was not started.");
        } else if (was_running) {
            outcome.notes.push_back("The web server was already running; restart it to run the programs just "
                                    "installed.");
        } else if (!a.service) {
            say("Starting the web server");
            outcome.server_pid = start_server(a.destination, env.registry);
        }
    } catch (const SetupError& e) {
        outcome.error = e.what();
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

std::string ask_files(std::string_view root) {
    return "Delete " + std::string(root) + "?";
}

Outcome uninstall(const UninstallAnswers& answers, const Environment& env, const Progress& progress) {
    Outcome outcome;
    auto say = [&](std::string_view line) {
        if (progress) progress(line);
    };
    // Nothing is removed while the server holds its lock.
    if (server_running(env.registry)) {
        outcome.error = RUNNING_MESSAGE;
        return outcome;
    }
    // The server root is read once, up front, before any registry key is deleted below.
    const std::string root_dir = normalize_directory(installed_root(env.registry));
    try {
        if (answers.service) {
            const fs::path unit_file = fs::path(env.unit_dir) / UNIT_NAME;
            std::error_code ec;
            if (fs::exists(unit_file, ec)) {
                say("Removing the service " + unit_file.string());
                // The status of disable is not checked; only a failed delete of the unit file
                // stops the uninstall.
                if (env.systemd) run_command({"systemctl", "disable", UNIT_NAME});
                // remove answers false with no error when the file is already gone, which is not a
                // failure.
                if (!fs::remove(unit_file, ec) && ec)
                    throw SetupError("Cannot delete " + in_quotes(unit_file.string()) + ": " + ec.message());
                if (env.systemd)
                    run_command({"systemctl", "daemon-reload"});
                else
                    outcome.notes.push_back("systemd is not running on this machine: systemctl disable and "
                                            "daemon-reload were skipped.");
            }
            std::error_code exists_ec;
            if (fs::exists(env.registry, exists_ec)) {
                reg::Key root;
                // A registry that cannot be opened is skipped here, whereas the registry step
                // below throws for it.
                if (reg::open_registry_file(env.registry, root) == reg::ERROR_SUCCESS) {
                    int32_t err = reg::delete_tree(root, SERVICE_KEY);
                    // A key that is already missing counts as deleted.
                    if (err != reg::ERROR_SUCCESS && err != reg::ERROR_FILE_NOT_FOUND)
                        throw SetupError("Cannot delete the key " + in_quotes(SERVICE_KEY) + " in " +
                                         in_quotes(env.registry) + ": " + describe(err));
                }
            }
        }
        if (answers.registry) {
            say("Deleting the registry keys SOFTWARE\\Arvel and SOFTWARE\\Qor");
            std::error_code ec;
            if (fs::exists(env.registry, ec)) {
                reg::Key root;
                if (int32_t err = reg::open_registry_file(env.registry, root); err != reg::ERROR_SUCCESS)
                    throw SetupError("Cannot open the registry file " + in_quotes(env.registry) + ": " +
                                     reg::open_failure_reason(env.registry, err));
                for (const char* key : {"SOFTWARE\\Arvel", "SOFTWARE\\Qor"}) {
                    int32_t err = reg::delete_tree(root, key);
                    if (err != reg::ERROR_SUCCESS && err != reg::ERROR_FILE_NOT_FOUND)
                        throw SetupError("Cannot delete the key " + in_quotes(key) + " in " +
                                         in_quotes(env.registry) + ": " + describe(err));
                }
            }
        }
        if (answers.files || answers.programs) {
            remove_desktop_entries(env.applications);
            std::vector<std::string> left;
            // An unknown server root (empty) deletes nothing and adds no note; a root that fails
            // the check adds a note instead.
            if (!root_dir.empty() && !looks_like_installation(root_dir)) {
                outcome.notes.push_back("The server root " + root_dir +
                                        " holds no installation of the suite; nothing was deleted there.");
            } else if (!root_dir.empty() && answers.files) {
                say("Deleting " + root_dir);
                left = remove_tree(root_dir);
            } else if (!root_dir.empty()) {
                // Removing only the programs leaves the site, logs and temp files in place.
                for (const char* dir : {"bin", "admin", "docs"}) {
                    say("Deleting " + root_dir + "/" + dir);
                    auto sub = remove_tree(fs::path(root_dir) / dir);
                    left.insert(left.end(), sub.begin(), sub.end());
                }
            }
            if (!left.empty()) {
                std::string list;
                // At most ten paths are listed, with "..." standing for the rest.
                for (size_t i = 0; i < left.size() && i < 10; ++i)
                    list += "\n  " + left[i];
                if (left.size() > 10) list += "\n  ...";
                outcome.notes.push_back("Some files could not be deleted:" + list);
            }
        }
    } catch (const SetupError& e) {
        outcome.error = e.what();
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

} // namespace instalr
