// viewer.h -- the sitelens program with its window: the frame, and a tree on the named URL or the
// server's home.
#pragma once

#include <optional>
#include <string>

namespace portico::sitelens::window {

// Runs the frame until it is closed; answers the program's exit status. `machine` names the remote
// registry ("-r"), `url` the first tree's root ("" for the server's home).
int run_viewer(int& argc, char** argv, const std::optional<std::string>& machine, const std::string& url);

} // namespace portico::sitelens::window
