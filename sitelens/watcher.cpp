// watcher.cpp -- directory changes through inotify, one watch per directory of the tree.
#include "watcher.h"

#include "siteconfig.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace portico::sitelens {

namespace {
// IN_ONLYDIR makes inotify_add_watch fail for a path that is not a directory. When a watched
// directory goes away the kernel sends IN_IGNORED, which run() uses to drop the watch.
constexpr uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                            IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;
}

// Trailing slashes are stripped but "/" is kept. If inotify or the pipe fails, no thread starts
// and watching_ stays false. If no watch could be added, the thread still runs but polls only the
// wake pipe.
DirWatcher::DirWatcher(std::string directory, std::function<void(const std::string&)> on_change)
    : directory_(std::move(directory)), on_change_(std::move(on_change)) {
    while (directory_.size() > 1 && directory_.back() == '/')
        directory_.pop_back();
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    add_tree(directory_);
    watching_ = !watches_.empty();
    thread_ = std::thread([this] { run(); });
}

// One byte on the pipe makes run() return. The join comes before the descriptors are closed, so
// the thread never polls a closed descriptor.
DirWatcher::~DirWatcher() {
    if (thread_.joinable()) {
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
        thread_.join();
    }
    for (int fd : {inotify_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

// Walks depth first with an explicit stack and stops adding at MAX_WATCHED_DIRECTORIES. A
// directory whose watch fails is skipped with its whole subtree. Entries whose d_type is not
// DT_DIR, such as symbolic links, are not descended.
void DirWatcher::add_tree(const std::string& top) {
    std::vector<std::string> pending{top};
    while (!pending.empty() && watches_.size() < MAX_WATCHED_DIRECTORIES) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        int wd = ::inotify_add_watch(inotify_, dir.c_str(), EVENTS);
        if (wd < 0) continue;
        watches_[wd] = dir;
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (dirent* entry = ::readdir(d)) {
            if (entry->d_type != DT_DIR || !std::strcmp(entry->d_name, ".") ||
                !std::strcmp(entry->d_name, ".."))
                continue;
            pending.push_back(join_path(dir, entry->d_name));
        }
        ::closedir(d);
    }
}

void DirWatcher::run() {
    alignas(inotify_event) char buffer[16 * 1024];
    while (true) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {inotify_, POLLIN, 0}};
        // Any poll error, such as an interrupted call, just polls again.
        if (::poll(fds, watching_ ? 2 : 1, -1) < 0) continue;
        if (fds[0].revents) return;
        ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        // Each record is a header plus `len` bytes of padded name, and `at` moves past both.
        // Events for unknown watch descriptors are skipped.
        for (ssize_t at = 0; n > 0 && at < n;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            auto it = watches_.find(event->wd);
            if (it == watches_.end()) continue;
            std::string path = event->len ? join_path(it->second, event->name) : it->second;
            if (event->mask & IN_IGNORED) {
                watches_.erase(it);
                continue;
            }
            // A directory created or moved in is watched with its subtree, so changes inside it
            // are reported too. Only this thread touches watches_ once construction is done.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) add_tree(path);
            on_change_(path);
        }
    }
}

} // namespace portico::sitelens
