// desktop.cpp -- writing and removing the desktop entries.
#include "desktop.h"

#include "files.h"

#include "registry.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace instalr {

namespace {

// Every entry's file name starts with this prefix, both when desktop_entries names it and when
// remove_desktop_entries deletes it, so the two only agree while they share it.
constexpr const char* PREFIX = "portico-";

// One argument of an Exec line: quoted when it holds a reserved character, with the characters that
// quoting reserves escaped; then escaped again as a desktop-entry string ("\\" for "\").
std::string exec_argument(const std::string& arg) {
    // Example: "a\b" holds a reserved character, so it is quoted. The first pass gives a\\b inside
    // quotes, and the second pass doubles every backslash again, giving "a\\\\b". A '%' is always
    // doubled, whether or not the argument is quoted.
    std::string out;
    // An empty argument is quoted so that it stays an argument as "" and does not vanish from the
    // line.
    bool quote = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") != std::string::npos;
    for (char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out = "\"" + out + "\"";
    // This pass runs over the quoted text, so it also doubles the backslashes that the first pass
    // added; swapping the two passes would change the result.
    std::string escaped;
    for (char c : out) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A desktop-entry string value: backslashes and line breaks escaped.
std::string string_value(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// One menu entry's fixed data; desktop_entries turns each Item into a DesktopEntry.
struct Item {
    const char* file;
    const char* name;
    const char* comment;
    std::vector<std::string> command; // "" entries are left out
    bool terminal = false;
    // When set, the entry is only written if this file exists, and it gets the env prefix and a
    // Path= line; xdg-open entries leave it null.
    const char* program = nullptr; // relative to the destination; the entry needs it installed
};

} // namespace

std::vector<DesktopEntry> desktop_entries(const std::string& destination, const std::string& registry,
                                          const std::string& server_name) {
    // Programs find their registry through PORTICO_REGISTRY; the system one needs no word.
    std::vector<std::string> env;
    // Any registry other than the system one is passed on through an env prefix. Example: a
    // registry at /home/u/r.db gives Exec=env PORTICO_REGISTRY=/home/u/r.db /opt/p/bin/kestrel32.
    if (registry != "/var/lib/portico/registry.db") env = {"env", "PORTICO_REGISTRY=" + registry};
    const std::vector<Item> items = {
        {"kestrel32",
         "Web Server",
         "Run the Portico web server in a terminal",
         {destination + "/bin/kestrel32"},
         true,
         "bin/kestrel32"},
        {"setdesk",
         "Server Admin",
         "Change the web server's settings",
         {destination + "/admin/setdesk"},
         false,
         "admin/setdesk"},
        {"sitelens",
         "Sitelens",
         "Look at the site as a tree of documents and links",
         {destination + "/admin/sitelens"},
         false,
         "admin/sitelens"},
        {"spotdraw",
         "Image Map Editor",
         "Draw the clickable regions of an image map",
         {destination + "/admin/spotdraw"},
         false,
         "admin/spotdraw"},
        {"wordsift",
         "Wordsift",
         "Build the site's full-text index",
         {destination + "/admin/wordsift"},
         false,
         "admin/wordsift"},
        {"browser",
         "Web Browser",
         "Open the site in the web browser",
         {"xdg-open", "http://" + server_name + "/"},
         false,
         nullptr},
        {"readme",
         "Read Me First",
         "What the suite holds and how to run it",
         {"xdg-open", destination + "/docs/README.md"},
         false,
         nullptr},
    };
    std::vector<DesktopEntry> entries;
    std::error_code ec;
    for (const auto& item : items) {
        // The error_code overload makes a missing or unreadable program skip the entry rather than
        // throw.
        if (item.program && !fs::is_regular_file(fs::path(destination) / item.program, ec)) continue;
        std::vector<std::string> command = item.command;
        // env comes first so that it sets the variable and then runs the program with the
        // remaining words.
        if (item.program) command.insert(command.begin(), env.begin(), env.end());
        std::string exec;
        for (const auto& arg : command)
            exec += (exec.empty() ? "" : " ") + exec_argument(arg);
        std::string text = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Version=1.0\n"
                           "Name=" +
                           string_value(item.name) + "\nGenericName=Portico " + string_value(item.name) +
                           "\nComment=" + string_value(item.comment) + "\nExec=" + exec + "\n";
        // The working directory is set only for installed programs, to the destination.
        if (item.program) text += "Path=" + string_value(destination) + "\n";
        text += std::string("Terminal=") + (item.terminal ? "true" : "false") + "\n";
        text += "Categories=Network;X-Portico;\n";
        // Example: the item "sitelens" becomes the file portico-sitelens.desktop.
        entries.push_back({std::string(PREFIX) + item.file + ".desktop", text});
    }
    return entries;
}

void write_desktop_entries(const std::string& applications, const std::string& destination,
                           const std::string& registry, const std::string& server_name) {
    // The directory is made first, because write_file_whole needs it to exist; failure throws
    // SetupError.
    make_directories(applications);
    // Each file goes through a temporary file and a rename with mode 0644, so a failure leaves any
    // earlier entry intact.
    for (const auto& entry : desktop_entries(destination, registry, server_name))
        write_file_whole(fs::path(applications) / entry.file, entry.text);
}

void remove_desktop_entries(const std::string& applications) {
    // This list has to match the items' file names in desktop_entries; an item added there and not
    // here would survive the uninstall.
    for (const char* name :
         {"kestrel32", "setdesk", "sitelens", "spotdraw", "wordsift", "browser", "readme"}) {
        std::error_code ec;
        // The error_code overload ignores entries that are missing, and also ignores failures to
        // delete.
        fs::remove(fs::path(applications) / (std::string(PREFIX) + name + ".desktop"), ec);
    }
}

} // namespace instalr
