// command_line.cpp -- the configuration program's options: "-d" and "-r machine" (getopt style, "dr:").
#include "command_line.h"

namespace setdesk {

namespace {

// Wraps one option letter for a message, e.g. 'x' gives "x" in double quotes followed by a
// newline.
std::string quoted(char letter) {
    return std::string("\"") + letter + "\"\n";
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string>& words) {
    CommandLine result;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") break;
        // A lone "-" or a word without a leading dash ends the options, like "--".
        if (word.size() < 2 || word[0] != '-') break;
        for (size_t at = 1; at < word.size(); ++at) {
            const char letter = word[at];
            if (letter == 'd') {
                result.debug = true;
                continue;
            }
            // Stops at the first unknown letter; flags already seen, such as a "-d" before it,
            // stay set in the result.
            if (letter != 'r') {
                result.error = "Unknown command line option: " + quoted(letter);
                return result;
            }
            if (at + 1 < word.size()) {
                result.machine = word.substr(at + 1);
            } else if (i + 1 < words.size()) {
                result.machine = words[++i];
            } else {
                result.error = "Command line option requires an argument: " + quoted(letter);
                return result;
            }
            result.remote = true;
            result.ask_machine = result.machine == "-";
            // The argument used up the rest of this word (or the next word), so no further letters
            // are read from it.
            break;
        }
    }
    return result;
}

} // namespace setdesk
