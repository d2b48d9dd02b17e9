// command_line.h -- the configuration program's options: "-d" and "-r machine" (getopt style, "dr:").
#pragma once

#include <string>
#include <vector>

namespace setdesk {

struct CommandLine {
    bool debug = false;       // "-d": bit 0x100 of Flags
    bool remote = false;      // "-r" was given
    bool ask_machine = false; // "-r -": ask for the machine in a dialog
    std::string machine;      // the argument of "-r"
    std::string error;        // when not empty, the message to show before ending
};

// Parses the words after the program name. Options may be grouped ("-dr host"); the argument of "-r"
// follows the letter directly ("-rhost") or comes as the next word; "--" or the first word that is not
// an option ends the options. A later "-r" replaces an earlier one.
CommandLine parse_command_line(const std::vector<std::string>& words);

} // namespace setdesk
