// desktop.h -- the suite's desktop entries (freedesktop .desktop files), the program group of Linux.
#pragma once

#include <string>
#include <vector>

namespace instalr {

// One entry: its file name in the applications directory and its contents.
struct DesktopEntry {
    std::string file;
    std::string text;
};

// The entries for an installation in `destination` on `registry`: the server, Server Admin, Sitelens,
// Image Map Editor, Wordsift (each only when its program is installed), the browser on the site and
// Read Me First. Each belongs to the menu category X-Portico.
std::vector<DesktopEntry> desktop_entries(const std::string& destination, const std::string& registry,
                                          const std::string& server_name);

// Writes them (each whole) into `applications`, creating it.
void write_desktop_entries(const std::string& applications, const std::string& destination,
                           const std::string& registry, const std::string& server_name);

// Deletes every entry the setup program may have written there.
void remove_desktop_entries(const std::string& applications);

} // namespace instalr
