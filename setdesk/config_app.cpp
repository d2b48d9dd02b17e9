// config_app.cpp -- the configuration program's start-up and close steps.
#include "config_app.h"

#include "regops.h"

#include <sys/utsname.h>

namespace reg = portico::registry;

namespace setdesk {

namespace {

// Gives back a closed Key when the local root cannot be opened; callers check is_open().
Key local_machine() {
    Key root;
    if (reg::open_local_machine(root) != reg::ERROR_SUCCESS) return {};
    return root;
}

} // namespace

uint32_t load_profile_flags() {
    Key root = local_machine();
    Key profile;
    if (!root.is_open() || reg::create_key(root, profile_key_path, profile) != reg::ERROR_SUCCESS)
        throw StartupError("Failed to create app profile. Are you an administrator?");
    uint32_t flags = 0;
    try {
        // A missing or unreadable Flags value starts the profile at 0 rather than ending the
        // program.
        flags = read_number(profile, "Flags");
    } catch (const CRegException&) {
        flags = 0;
    }
    // Writes the value back as REG_BINARY; a refusal here means the user cannot change the
    // registry at all.
    if (reg::set_number(profile, "Flags", flags, reg::REG_BINARY) != reg::ERROR_SUCCESS)
        throw StartupError("Can't make changes in the registry. Are you an administrator?");
    return flags;
}

void open_server_registry(ConfigApp& app) {
    if (app.remote) {
        if (reg::connect_registry(app.machine, app.root) != reg::ERROR_SUCCESS)
            throw StartupError("Failed to connect to registry on \"" + app.machine + "\".");
    } else {
        app.root = local_machine();
    }
    try {
        // A closed root is turned into a CRegException so that it ends with the same installation
        // message as a missing server key.
        if (!app.root.is_open())
            throw CRegException(RegOperation::OpenKey, server_key_path, reg::ERROR_CANTOPEN);
        app.server_key = open_key(app.root, server_key_path);
    } catch (const CRegException&) {
        throw StartupError("There was an installation problem. The setup data for the server appears to be "
                           "missing from the registry.");
    }
}

std::string sockets_description() {
    utsname system{};
    // Falls back to the plain words when uname fails; otherwise the text is the system name, its
    // release, then "BSD sockets".
    if (uname(&system) != 0) return "BSD sockets";
    return std::string(system.sysname) + " " + system.release + " BSD sockets";
}

void raise_revision(ConfigApp& app) {
    if (!app.config_changed) return;
    uint32_t revision = read_number(app.server_key, "RevNumber");
    // Read and write are both unsigned, so a revision at the largest value wraps to 0.
    write_number(app.server_key, "RevNumber", revision + 1);
}

void store_profile_flags(ConfigApp& app) {
    // Both keys are closed first because root may belong to a remote machine, while the profile
    // always lives on this one.
    app.server_key.close();
    app.root.close();
    Key root = local_machine();
    if (!root.is_open()) throw CRegException(RegOperation::CreateKey, profile_key_path, reg::ERROR_CANTOPEN);
    // The profile key was already created at start-up; create_key opens it again.
    Key profile = create_key(root, profile_key_path);
    write_number(profile, "Flags", app.flags);
}

} // namespace setdesk
