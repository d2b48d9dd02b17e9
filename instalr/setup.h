// setup.h -- installing, upgrading and removing the suite: the logic behind instalr's wizard and its
// unattended mode. No windows here; both front ends call these functions with the user's answers.
//
// An installation copies the installed tree (what `cmake --install` lays out: bin/, admin/, the site)
// from a source into a destination, seeds the registry from admin/ARVEL.INI and admin/QOR.INI (values
// that exist are kept), writes the values that belong to this machine, creates the performance key,
// the logs/ and temp/ folders, the systemd unit (when asked for) and the desktop entries, and starts
// the server once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace instalr {

inline constexpr std::string_view DEFAULT_DESTINATION = "/opt/portico";
inline constexpr std::string_view DEFAULT_DOCROOT = "htdocs";
inline constexpr std::string_view DEFAULT_INDEX = "index.html";
inline constexpr size_t NAME_LIMIT = 64;

// The registry key whose presence means that the suite is installed.
inline constexpr const char* INSTALLATION_KEY = "SOFTWARE\\Arvel\\WebServer";
inline constexpr const char* SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";
inline constexpr const char* SITELENS_KEY = "SOFTWARE\\Qor\\Sitelens\\CurrentVersion";
inline constexpr const char* SERVICE_KEY = "System\\CurrentControlSet\\Services\\WebServer";
inline constexpr const char* PERFORMANCE_KEY = "System\\CurrentControlSet\\Services\\WebServer\\Performance";

// The answers of the wizard's pages, or of the unattended mode's options.
struct Answers {
    std::string destination = std::string(DEFAULT_DESTINATION);
    std::string server_name;
    std::string admin;
    std::string docroot = std::string(DEFAULT_DOCROOT);
    std::string index = std::string(DEFAULT_INDEX);
    std::string source;   // the installed tree to copy from
    bool service = false; // write and enable the systemd unit; the server runs as a service
    bool start = true;    // start the server once at the end
};

// Where this machine keeps what the installation writes outside the destination.
struct Environment {
    std::string registry;     // the registry file (PORTICO_REGISTRY, else the system one)
    std::string unit_dir;     // where the systemd unit goes
    std::string applications; // where the desktop entries go
    bool root = false;        // running as root: /opt, systemd and the system registry are ours
    bool systemd = false;     // systemd runs this machine (daemon-reload and enable make sense)
    std::string home;         // the user's home directory
};

// The environment of this process: PORTICO_REGISTRY, PORTICO_UNIT_DIR (else /etc/systemd/system),
// PORTICO_APPLICATIONS_DIR (else /usr/local/share/applications for root, ~/.local/share/applications
// for others), whether systemd runs, the user.
Environment current_environment();

// For a user other than root: a destination and a registry in the home directory.
std::string home_destination(const Environment& env);
std::string home_registry(const Environment& env);

// The installed tree this program runs from: the parent of the directory holding the executable
// (the tree has admin/instalr).
std::string own_source();

// The checks of the answers, each answering "" or the message to show.
std::string check_destination(std::string_view destination, std::string_view source);
std::string check_names(std::string_view server_name, std::string_view admin);
// Everything above, plus what the environment forbids (a service without root or systemd's unit dir).
std::string check_answers(const Answers& answers, const Environment& env);

// A destination as it is stored: absolute, without a final "/" ("/opt/portico/" is "/opt/portico").
std::string normalize_directory(std::string_view dir);

// Whether the registry holds an installation (the installation key exists).
bool is_installed(const std::string& registry);

// Whether a server runs on the registry: its single-instance lock is held.
bool server_running(const std::string& registry);

// Whether `dir` holds an installed suite (bin/kestrel32 and admin/): the uninstall deletes nothing else.
bool looks_like_installation(const std::string& dir);

// The server root an installation recorded (ServerRoot), "" when none.
std::string installed_root(const std::string& registry);

// What a step reports while it works: a line for the progress page or the terminal.
using Progress = std::function<void(std::string_view)>;

struct Outcome {
    bool ok = false;
    std::string error;              // why it stopped (names the file or the key)
    std::vector<std::string> notes; // things the user should know (a skipped systemd step, ...)
    std::string url;                // "http://" + server name + "/"
    int server_pid = 0;             // the server started as a normal process, 0 when none
};

// Installs with checked answers. Steps run in order; the first that fails stops the installation with
// a message naming the file or key, and what was done before stays usable.
Outcome install(const Answers& answers, const Environment& env, const Progress& progress = {});

// The contents of the unit for a destination and registry, from the template text.
std::string fill_unit_template(std::string_view text, std::string_view destination,
                               std::string_view registry);

// The three answers of an uninstall.
struct UninstallAnswers {
    bool service = false;  // remove the systemd unit and the service's registry key
    bool registry = false; // delete SOFTWARE\Arvel and SOFTWARE\Qor
    bool files = false;    // delete the server root with everything below it
    bool programs = false; // without `files`: delete only the suite's programs (bin/, admin/, docs/),
                           // keeping the site, the logs and the registry (what a package removal does)
};

// The texts of the three questions.
inline constexpr const char* ASK_SERVICE = "Remove WebServer service?";
inline constexpr const char* ASK_REGISTRY = "Delete Portico registry keys?";
std::string ask_files(std::string_view root); // "Delete %s?"
inline constexpr const char* UNINSTALL_CAPTION = "Setup: Uninstall";
inline constexpr const char* RUNNING_MESSAGE =
    "The web server is running. Stop it (systemctl stop kestrel32, or close it) and run the uninstall again.";

// Removes what an installation made. Stops at once, changing nothing, while the server runs.
Outcome uninstall(const UninstallAnswers& answers, const Environment& env, const Progress& progress = {});

} // namespace instalr
