// config_app.h -- the configuration program's process-wide state and its start-up and close steps.
//
// Start-up, in order: the program's own profile (Flags) on the local machine, the command line, the
// registry to edit (this machine's or another's), the server key, the sockets description. Each step
// that fails raises StartupError with the message the user sees; the program then ends. After the sheet
// closes, finish() raises RevNumber when a page applied changes and stores Flags.
#pragma once

#include "registry.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace setdesk {

using portico::registry::Key;

// Title of the program: caption of the sheet and of every message box.
inline constexpr std::string_view app_title = "Portico Server Admin";

inline constexpr std::string_view server_key_path = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";
inline constexpr std::string_view profile_key_path = "SOFTWARE\\Arvel\\Setdesk\\CurrentVersion";

// Bits of the profile value Flags.
enum ProfileFlag : uint32_t {
    FLAG_NO_USERS_NOTICE = 0x01,
    FLAG_NO_GROUPS_NOTICE = 0x02,
    FLAG_NO_CGI_NOTICE = 0x04,
    FLAG_NO_ACCESS_NOTICE = 0x08,
    FLAG_DEBUG = 0x100, // set by "-d", kept with the others
};

// A start-up step failed; what() is the message shown before the program ends.
class StartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ConfigApp {
    std::string machine;             // "" or the machine given with "-r" (or asked for)
    bool remote = false;             // "-r" was given
    Key root;                        // HKEY_LOCAL_MACHINE of the registry edited
    Key server_key;                  // SOFTWARE\Arvel\WebServer\CurrentVersion below root
    uint32_t flags = 0;              // the profile's Flags
    bool config_changed = false;     // a page applied configuration; RevNumber is raised at the end
    std::string sockets_description; // shown by the General page
};

// Step 2 and 3: creates or opens the profile key on the local machine, reads Flags (0 when that fails)
// and writes it straight back, which proves that the user may change the registry.
uint32_t load_profile_flags();

// Step 5 and 6: opens HKEY_LOCAL_MACHINE of app.machine (when app.remote) or of this machine, then the
// server key.
void open_server_registry(ConfigApp& app);

// Step 7: the description of the sockets implementation, in the words the server's log uses.
std::string sockets_description();

// Step 9: raises RevNumber by one when a page applied changes (raises CRegException on failure).
void raise_revision(ConfigApp& app);

// Step 10: closes the server registry and writes Flags back into the profile (raises CRegException).
void store_profile_flags(ConfigApp& app);

} // namespace setdesk
