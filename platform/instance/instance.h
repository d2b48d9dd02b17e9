// instance.h -- one running copy per registry: an exclusive lock on a file beside the registry.
#pragma once

#include <string>

namespace portico::instance {

enum class LockResult { acquired, held_elsewhere, failed };

// Holds the lock from a successful acquire until destruction. The descriptor is close-on-exec, so
// child processes never keep the lock alive after the server has gone.
class InstanceLock {
  public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    LockResult acquire(const std::string& lock_path);
    void release();

  private:
    int fd_ = -1;
};

// The lock file for a registry database: its path with ".lock" appended.
std::string lock_path_for(const std::string& registry_file);

} // namespace portico::instance
