// tools.cpp -- command lines, program look-up and process starts for the viewer's tools.
#include "tools.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

// environ is handed to posix_spawn, so every tool starts with the viewer's environment unchanged.
extern char** environ;

namespace portico::sitelens {

namespace reg = portico::registry;

// Wizard has no value of its own: the empty name makes tool_command skip the registry and use
// tool_default, which is empty for Wizard too. The return after the switch covers values outside
// the enum.
std::string_view tool_value_name(Tool tool) {
    switch (tool) {
    case Tool::Browser:
        return "BrowserCommand";
    case Tool::Index:
        return "IndexCommand";
    case Tool::Admin:
        return "AdminCommand";
    case Tool::Spotdraw:
        return "SpotdrawCommand";
    case Tool::Stats:
        return "StatsCommand";
    case Tool::Wizard:
        return "";
    }
    return "";
}

// The ".exe" names still work on this platform because find_program retries a name ending in
// ".exe" without the suffix, so "wordsift.exe" finds a program installed as "wordsift".
std::string_view tool_default(Tool tool) {
    switch (tool) {
    case Tool::Browser:
        return "xdg-open";
    case Tool::Index:
        return "wordsift.exe";
    case Tool::Admin:
        return "setdesk.exe";
    case Tool::Spotdraw:
        return "spotdraw.exe";
    case Tool::Stats:
        return "tallyv.exe";
    case Tool::Wizard:
        return "";
    }
    return "";
}

// The default is used when the key or the value cannot be read, and also when the value reads but
// is empty after registry_text; for example, an empty BrowserCommand gives "xdg-open".
std::string tool_command(const reg::Key& local_root, Tool tool) {
    reg::Key key;
    std::string value;
    if (!tool_value_name(tool).empty() && reg::open_key(local_root, VIEWER_KEY, key) == reg::ERROR_SUCCESS &&
        reg::query_string(key, tool_value_name(tool), value) == reg::ERROR_SUCCESS) {
        value = registry_text(value);
        if (!value.empty()) return value;
    }
    return std::string(tool_default(tool));
}

// A quote toggles quoted mode, is dropped from the word and marks a word as begun, so `""` gives
// one empty word and `a"b c"d` gives the single word "ab cd". An unclosed quote runs to the end,
// and runs of white space give no empty words.
std::vector<std::string> split_command(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

namespace {

// Only a regular file that the real user may execute counts, so a directory with the program's
// name is passed over.
bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name holding a slash is never looked up in `dirs` or PATH. A relative one is joined to `cwd`,
// or left relative to the viewer's own directory when `cwd` is empty.
std::string find_exact(std::string_view name, std::string_view cwd, const std::vector<std::string>& dirs) {
    std::string program = forward_slashes(name);
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) {
        std::string path = program[0] == '/' || cwd.empty() ? program : join_path(cwd, program);
        return executable(path) ? path : std::string();
    }
    for (const std::string& dir : dirs)
        if (!dir.empty() && executable(join_path(dir, program))) return join_path(dir, program);
    // Without PATH in the environment the three fixed directories are searched. Empty PATH entries
    // are skipped rather than taken as the current directory.
    const char* path_env = std::getenv("PATH");
    std::string_view rest = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    // Example: "/a:/b" tries "/a", drops "/a:", then tries "/b" and stops because no colon is
    // left.
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && executable(join_path(dir, program))) return join_path(dir, program);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

// argv points into the strings of `args`, which stay alive for the whole call. posix_spawn does
// not search PATH, so args[0] must already be a path, which is why start() resolves it first.
// Returns -1 on any failure, else the child's pid.
pid_t spawn(const std::vector<std::string>& args, const std::string& cwd) {
    if (args.empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of directory happens in the child before exec, so the viewer's own working
    // directory is untouched.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A tool gets a process group of its own, so ending it ends what it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id, which end() relies on when it signals -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

// The suffix test ignores case, so "Tool.EXE" is retried as "Tool". A name of exactly four
// characters such as ".exe" is not retried.
std::string find_program(std::string_view name, std::string_view cwd, const std::vector<std::string>& dirs) {
    std::string found = find_exact(name, cwd, dirs);
    if (found.empty() && name.size() > 4) {
        std::string lower(name.substr(name.size() - 4));
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == ".exe") found = find_exact(name.substr(0, name.size() - 4), cwd, dirs);
    }
    return found;
}

// "-r" and the machine always follow every word of the command.
std::vector<std::string> tool_arguments(std::string_view command, std::string_view machine) {
    std::vector<std::string> args = split_command(command);
    if (!machine.empty()) {
        args.emplace_back("-r");
        args.emplace_back(machine);
    }
    return args;
}

std::vector<std::string> map_editor_arguments(std::string_view command, std::string_view machine,
                                              std::string_view map_name) {
    std::vector<std::string> args = tool_arguments(command, machine);
    args.emplace_back(map_name);
    return args;
}

// Only the first "%s" of the whole line is replaced; later ones stay as written. "%%" becomes "%"
// everywhere, and a lone trailing "%" is kept. Example: "conv %s -o %s" with path "/a b" gives
// ["conv", "/a b", "-o", "%s"].
std::vector<std::string> wizard_arguments(std::string_view command_line, std::string_view path,
                                          std::string_view machine) {
    // The path is one word whatever it holds: the words are split first, "%s" filled in after.
    std::vector<std::string> words = split_command(command_line);
    bool filled = false;
    for (std::string& word : words) {
        std::string out;
        for (size_t i = 0; i < word.size(); ++i) {
            if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') {
                out += '%';
                ++i;
            } else if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == 's' && !filled) {
                out += path;
                filled = true;
                ++i;
            } else {
                out += word[i];
            }
        }
        word = std::move(out);
    }
    if (!machine.empty() && !words.empty()) {
        // Inserting the machine and then "-r" at the same position leaves "-r" first: [program,
        // "-r", machine, ...]. With no words nothing is added.
        words.insert(words.begin() + 1, std::string(machine));
        words.insert(words.begin() + 1, "-r");
    }
    return words;
}

std::string preview_url(const SiteNode& node) {
    if (node.has(FLAG_EXTERNAL) || node.url.opaque || node.full_url.empty()) return node.full_url;
    const UrlParts& u = node.url;
    std::string url = u.scheme + "://localhost";
    if (u.port != 80) url += ":" + std::to_string(u.port);
    url += u.directory + u.file;
    if (u.has_query) url += "?" + u.query;
    if (u.has_fragment) url += "#" + u.fragment;
    return url;
}

// A VISUAL that is set but empty falls back to EDITOR. The value is split like a command line, so
// an editor given with options keeps them.
std::vector<std::string> edit_arguments(std::string_view path) {
    const char* editor = std::getenv("VISUAL");
    if (!editor || !*editor) editor = std::getenv("EDITOR");
    if (!editor || !*editor) return {};
    std::vector<std::string> args = split_command(editor);
    if (args.empty()) return {};
    // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole word is kept;
    // "/usr/bin/vim" gives "vim".
    std::string base = args[0].substr(args[0].rfind('/') + 1);
    static const char* const terminal_editors[] = {"vi",  "vim",    "nvim",  "nano", "pico", "ed", "joe",
                                                   "jed", "mcedit", "micro", "ne",   "vis",  "kak"};
    bool terminal = false;
    for (const char* name : terminal_editors)
        terminal = terminal || base == name;
    // The match is exact on the base name, so an editor under another name (such as "vim.basic")
    // is not wrapped in a terminal.
    if (terminal) args.insert(args.begin(), {"x-terminal-emulator", "-e"});
    args.emplace_back(path);
    return args;
}

std::vector<std::string> open_arguments(std::string_view path) {
    return {"xdg-open", std::string(path)};
}

// stat follows symbolic links, so a link to a directory counts. ServerRoot itself is returned
// without checking that it exists.
std::string admin_directory(const ServerSettings& server) {
    if (server.server_root.empty()) return {};
    std::string admin = join_path(server.server_root, "admin");
    struct stat st {};
    if (::stat(admin.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return admin;
    return server.server_root;
}

// Each subkey of Wizards\<type> is one wizard named after the subkey, and enumeration stops at the
// first index that fails. A subkey that cannot be opened still yields a wizard, with "None" as its
// description and an empty command line.
std::vector<Wizard> wizards_for(const reg::Key& local_root, std::string_view mime_type) {
    std::vector<Wizard> wizards;
    reg::Key type_key;
    if (mime_type.empty() ||
        reg::open_key(local_root, std::string(VIEWER_KEY) + "\\Wizards\\" + std::string(mime_type),
                      type_key) != reg::ERROR_SUCCESS)
        return wizards;
    std::string name;
    for (uint32_t i = 0; reg::enum_key(type_key, i, name) == reg::ERROR_SUCCESS; ++i) {
        Wizard w;
        w.name = name;
        reg::Key key;
        if (reg::open_key(type_key, name, key) == reg::ERROR_SUCCESS) {
            if (reg::query_string(key, "Description", w.description) == reg::ERROR_SUCCESS)
                w.description = registry_text(w.description);
            if (reg::query_string(key, "CommandLine", w.command_line) == reg::ERROR_SUCCESS)
                w.command_line = registry_text(w.command_line);
        }
        if (w.description.empty()) w.description = "None";
        wizards.push_back(std::move(w));
    }
    return wizards;
}

// Only detached programs are reaped; remembered tools are neither signalled nor waited for.
Launcher::~Launcher() {
    reap_ended();
}

// waitpid with WNOHANG returns 0 while a child still runs. A pid (reaped) or -1 (cannot be waited
// for) both remove it, so an ended child does not linger as a zombie.
void Launcher::reap_ended() {
    std::erase_if(detached_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Any nonzero result means the tool has ended and has been reaped, or cannot be waited for. The
// entry is dropped, and pid() then returns -1.
bool Launcher::running(Tool tool) {
    auto it = last_.find(tool);
    if (it == last_.end()) return false;
    if (::waitpid(it->second, nullptr, WNOHANG) == 0) return true;
    last_.erase(it);
    return false;
}

pid_t Launcher::pid(Tool tool) const {
    auto it = last_.find(tool);
    return it == last_.end() ? -1 : it->second;
}

// SIGTERM goes to the tool's process group and then to the pid itself. The loop polls every 10 ms,
// and after two seconds SIGKILL and a blocking wait reap it, so the caller's thread can be held
// for about two seconds.
void Launcher::end(Tool tool) {
    if (!running(tool)) return;
    pid_t pid = last_[tool];
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    last_.erase(tool);
}

// The previous instance is ended before the new program is looked up, so a failed start leaves the
// tool not running at all. args[0] is replaced by the resolved path because spawn needs one.
bool Launcher::start(Tool tool, std::vector<std::string> args, const std::string& cwd,
                     const std::vector<std::string>& dirs) {
    reap_ended();
    end(tool);
    if (args.empty()) return false;
    std::string program = find_program(args[0], cwd, dirs);
    if (program.empty()) return false;
    args[0] = program;
    pid_t pid = spawn(args, cwd);
    if (pid < 0) return false;
    last_[tool] = pid;
    return true;
}

// No extra directories are searched, only a path or PATH. The pid is kept only so that later calls
// to reap_ended can collect it.
bool Launcher::start_detached(std::vector<std::string> args, const std::string& cwd) {
    reap_ended();
    if (args.empty()) return false;
    std::string program = find_program(args[0], cwd, {});
    if (program.empty()) return false;
    args[0] = program;
    pid_t pid = spawn(args, cwd);
    if (pid > 0) detached_.push_back(pid);
    return pid > 0;
}

} // namespace portico::sitelens
