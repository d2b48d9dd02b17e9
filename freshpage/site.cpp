// site.cpp -- the local administrator, the site's URL directories and files, the command line.
#include "site.h"

#include "urlspace.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace portico::freshpage {

namespace reg = portico::registry;

// Any item starting with "-r" (so "-rsrv" too) or exactly "/r" takes the next item as the machine,
// a later switch replacing an earlier one. Only the first other item becomes the page, and the
// rest are dropped: {"-r", "srv", "a.html", "b.html"} gives machine "srv" and page "a.html".
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cmd;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& item = args[i];
        // A page path may begin with "/r" ("/root/news.html"): only "/r" alone is the switch.
        if (item.starts_with("-r") || item == "/r") {
            // A switch as the last item stops parsing with missing_machine set, which run_wizard
            // checks before it looks at the page.
            if (i + 1 >= args.size()) {
                cmd.missing_machine = true;
                return cmd;
            }
            cmd.machine = args[++i];
            continue;
        }
        if (cmd.page.empty()) cmd.page = item;
    }
    return cmd;
}

std::string read_server_admin() {
    reg::Key root, server;
    std::string admin;
    if (reg::open_local_machine(root) != reg::ERROR_SUCCESS) return admin;
    if (reg::open_key(root, wordsift::SERVER_KEY, server) != reg::ERROR_SUCCESS) return admin;
    // Clearing means a failed query returns "" rather than anything query_string may have left in
    // admin.
    if (reg::query_string(server, "ServerAdmin", admin) != reg::ERROR_SUCCESS) admin.clear();
    return admin;
}

std::vector<std::string> url_directories(const wordsift::SiteConfig& site) {
    return wordsift::scan_url_space(site);
}

std::vector<std::string> directory_files(const wordsift::SiteConfig& site, std::string_view url_directory) {
    std::vector<std::string> names;
    auto dir = wordsift::resolve_url_directory(site, url_directory);
    if (!dir || dir->empty()) return names;
    std::string base = *dir;
    // The slash lets base + name form each path, e.g. "/srv/www" and "a.html" give
    // "/srv/www/a.html".
    if (base.back() != '/') base += '/';
    DIR* d = opendir(base.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        struct stat st;
        // stat follows links, so a link to a regular file is listed; subdirectories and names that
        // stat fails on are left out.
        if (stat((base + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(std::move(name));
    }
    closedir(d);
    // readdir gives no order, so the names are sorted bytewise, uppercase before lowercase.
    std::sort(names.begin(), names.end());
    return names;
}

// ("/docs", "a.html") and ("/docs/", "a.html") both give "/docs/a.html", and an empty directory
// gives "/a.html".
std::string local_href(std::string_view url_directory, std::string_view file_name) {
    std::string href(url_directory);
    if (href.empty() || href.back() != '/') href += '/';
    href += file_name;
    return href;
}

} // namespace portico::freshpage
