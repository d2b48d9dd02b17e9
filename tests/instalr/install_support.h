// install_support.h -- a staged installation tree, runs of the real instalr and HTTP checks, for the
// setup program's tests.
#pragma once

#include "tool_process.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace instalrtest {

// The tree `cmake --install` lays out from this build, made once per test program.
const std::string& staged_tree();

// The instalr of the staged tree.
std::string staged_instalr();

// A port nobody listens on.
uint16_t free_port();

// GET `path` from localhost:port, retrying while nothing listens (up to `seconds`); "" when it never
// answered.
std::string http_get(uint16_t port, const std::string& path, int seconds = 60);

// The process id in "The web server runs (process N)."; 0 when the line is missing.
int started_pid(const std::string& output);

// Ends a server process and waits until it has gone.
void stop_server(int pid);

// A registry value of the file as text (strings as they are, numbers in decimal); "<missing>" when absent.
std::string value(const std::string& registry, const std::string& key, const std::string& name);
bool key_exists(const std::string& registry, const std::string& key);
void set_string(const std::string& registry, const std::string& key, const std::string& name,
                const std::string& value);
void set_number(const std::string& registry, const std::string& key, const std::string& name, uint32_t value);

} // namespace instalrtest
