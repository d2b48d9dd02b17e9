// instance.cpp -- the single-instance lock (flock on "<registry>.lock").
#include "instance.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace portico::instance {

InstanceLock::~InstanceLock() {
    release();
}

LockResult InstanceLock::acquire(const std::string& lock_path) {
    release();
    // O_CREAT makes the lock file on first use. Its contents are never read or written; only the
    // lock held on it counts.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return LockResult::failed;
    // With LOCK_NB, flock fails at once when another process holds the lock instead of waiting.
    // EINTR retries, EWOULDBLOCK becomes held_elsewhere and any other error becomes failed, and
    // the descriptor is closed in both cases.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? LockResult::held_elsewhere : LockResult::failed;
    }
    fd_ = fd;
    return LockResult::acquired;
}

void InstanceLock::release() {
    if (fd_ < 0) return;
    ::close(fd_); // closing the only descriptor drops the lock
    fd_ = -1;
}

std::string lock_path_for(const std::string& registry_file) {
    return registry_file + ".lock";
}

} // namespace portico::instance
