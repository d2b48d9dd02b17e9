// dynlib.cpp -- dlopen and dlsym behind an owning handle.
#include "dynlib.h"

#include <dlfcn.h>

namespace portico::dynlib {

// A self-move is skipped, so the handle is not closed and then kept. Otherwise any library this
// object already holds is closed before it takes over the other's handle.
Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool Library::open(const char* name) {
    close();
    error_.clear();
    if (!name || !*name) {
        error_ = "no library name";
        return false;
    }
    // RTLD_NOW resolves every undefined symbol at load time, so a missing dependency fails here
    // and not at a later call. RTLD_LOCAL keeps this library's symbols from serving later loads.
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        error_ = reason ? reason : "dlopen failed";
        return false;
    }
    return true;
}

void Library::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void* Library::symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return dlsym(handle_, name);
}

} // namespace portico::dynlib
