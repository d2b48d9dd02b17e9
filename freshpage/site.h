// site.h -- what the wizard takes from the server's configuration and its command line: the
// administrator for the footer, the site's URL directories and their files for choosing a local link.
#pragma once

#include "registry.h"
#include "siteconfig.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portico::freshpage {

inline constexpr const char* MISSING_MACHINE = "No remote server registry supplied for -r switch";

struct CommandLine {
    std::string page;                   // the page path (the first item that is not a switch)
    std::optional<std::string> machine; // "-r name" or "/r name"
    bool missing_machine = false;       // "-r" with nothing after it
};

CommandLine parse_command_line(const std::vector<std::string>& args);

// ServerAdmin of the server key in the LOCAL registry, whatever registry the links come from; "" when
// the registry, the key or the value is missing.
std::string read_server_admin();

// The site's URL directories, walked from the document map as the index builder walks them.
std::vector<std::string> url_directories(const wordsift::SiteConfig& site);

// The names of the regular files directly in a URL directory (names beginning with "." left out),
// sorted; empty when the directory does not resolve or cannot be read.
std::vector<std::string> directory_files(const wordsift::SiteConfig& site, std::string_view url_directory);

// The hyperlink for a file chosen in a URL directory: the directory, a "/" when it does not end in one,
// and the file name.
std::string local_href(std::string_view url_directory, std::string_view file_name);

} // namespace portico::freshpage
