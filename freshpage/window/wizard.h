// wizard.h -- the What's New wizard from its command line to the end of its dialog.
#pragma once

#include <string>
#include <vector>

namespace freshpage {

// Runs the wizard for the command line's items (the program name left out): "-r" without a machine is
// a fatal error (1); a machine that cannot be reached ends it silently (1); a page that cannot be read
// is reported (1); otherwise the dialog runs and the answer is 0. A command line without a page shows
// the usage (2).
int run_wizard(const std::vector<std::string>& args);

} // namespace freshpage
