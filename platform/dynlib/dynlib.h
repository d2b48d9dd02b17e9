// dynlib.h -- a shared library loaded by name (dlopen), unloaded when its owner goes.
#pragma once

#include <string>

namespace portico::dynlib {

class Library {
  public:
    Library() = default;
    ~Library() { close(); }
    Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads `name` (a path, or a name the dynamic linker searches for); false on failure, with the
    // linker's reason in error().
    bool open(const char* name);
    void close();
    bool is_open() const { return handle_ != nullptr; }

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

    const std::string& error() const { return error_; }

  private:
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace portico::dynlib
