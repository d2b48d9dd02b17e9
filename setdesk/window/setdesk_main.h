// setdesk_main.h -- the configuration program from start to end: start-up checks, the sheet, the
// RevNumber raise and the profile.
#pragma once

#include <string>
#include <vector>

namespace setdesk {

// Runs the program with the words after its name; answers the exit code (1 when start-up failed).
// A QApplication must exist.
int run_setdesk(const std::vector<std::string>& words);

} // namespace setdesk
