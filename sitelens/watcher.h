// watcher.h -- a thread that waits for changes below one directory (names of files and directories,
// and writes) and reports each changed path. No window code: the viewer posts the reports to its
// window thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>

namespace portico::sitelens {

class DirWatcher {
  public:
    // `on_change` is called on the watcher's thread with the full path of what changed. A directory
    // that cannot be watched leaves the watcher idle.
    DirWatcher(std::string directory, std::function<void(const std::string&)> on_change);
    ~DirWatcher(); // stops and joins the thread
    DirWatcher(const DirWatcher&) = delete;
    DirWatcher& operator=(const DirWatcher&) = delete;

    bool watching() const { return watching_; }
    const std::string& directory() const { return directory_; }

  private:
    void run();
    void add_tree(const std::string& directory);

    std::string directory_;
    std::function<void(const std::string&)> on_change_;
    int inotify_ = -1;
    int wake_[2] = {-1, -1};
    std::unordered_map<int, std::string> watches_; // watch descriptor -> directory
    std::atomic<bool> watching_{false};
    std::thread thread_;
};

// Directories below one tree are watched up to this many; a larger tree is watched in part.
inline constexpr size_t MAX_WATCHED_DIRECTORIES = 8192;

} // namespace portico::sitelens
