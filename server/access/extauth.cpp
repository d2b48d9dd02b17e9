// extauth.cpp -- the external authentication library (Authentication: ExtAuthDLL, ExtAuthEntry): loaded
// at every configuration load, it replaces the password check for all realms while its entry is found.
#include <dlfcn.h>
#include <string>

#include "../config.h"
#include "../events.h"
#include "../serverlog.h"
#include "access.h"
#include "registry.h"
#include "security.h"

namespace reg = portico::registry;

namespace kestrel {

namespace {
// Set only by the configuration load and unload, while no connection runs; read-only in between.
void* library = nullptr;
ExtAuthEntry entry = nullptr;
} // namespace

ExtAuthEntry external_auth_entry() {
    return entry;
}

void load_external_auth() {
    unload_external_auth();

    reg::Key key = open_server_subkey("Authentication");
    std::string library_name = read_config_string("ExtAuthDLL", key);
    std::string entry_name = read_config_string("ExtAuthEntry", key);
    key.close();

    if (library_name.empty()) return;
    library = ::dlopen(library_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Basic authentication stays in force; the reason is worth a trace.
        const char* why = ::dlerror();
        TRACE(TRACE_AUTH, "External Authentication DLL %s not loaded: %s\n", library_name.c_str(),
              why ? why : "");
        return;
    }
    if (entry_name.empty()) {
        unload_external_auth();
        return;
    }
    // A library without the entry stays loaded until the unload, and Basic authentication is used.
    entry = reinterpret_cast<ExtAuthEntry>(::dlsym(library, entry_name.c_str()));
    if (!entry) return;
    server_log("External Authentication DLL %s (%s) enabled.\n", library_name.c_str(), entry_name.c_str());
    report_event(EV_EXT_AUTH_ENABLED, {library_name.c_str(), entry_name.c_str()});
}

void unload_external_auth() {
    entry = nullptr;
    if (library) ::dlclose(library);
    library = nullptr;
}

} // namespace kestrel
