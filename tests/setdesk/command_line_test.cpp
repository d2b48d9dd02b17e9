// command_line_test.cpp -- the configuration program's options, one table of command lines.
#include "command_line.h"

#include <gtest/gtest.h>

using namespace setdesk;

// Each case lists the words after the program name and the expected debug, remote and ask flags,
// machine and error text. The cases show that -r takes its argument attached or as the next word,
// that "-" as the machine sets ask_machine, that a later -r replaces an earlier machine, and that
// parsing stops at "--" or at the first word that is not an option.
TEST(CommandLineTest, OptionsMachineNamesAndErrors) {
    struct Case {
        std::vector<std::string> words;
        bool debug, remote, ask;
        std::string machine, error;
    };
    const Case cases[] = {
        {{}, false, false, false, "", ""},
        {{"-d"}, true, false, false, "", ""},
        {{"-r", "webhost"}, false, true, false, "webhost", ""},
        {{"-rwebhost"}, false, true, false, "webhost", ""},
        {{"-r", "\\\\webhost"}, false, true, false, "\\\\webhost", ""},
        {{"-dr", "webhost"}, true, true, false, "webhost", ""},
        {{"-d", "-rwebhost"}, true, true, false, "webhost", ""},
        {{"-r", "-"}, false, true, true, "-", ""},
        {{"-r-"}, false, true, true, "-", ""},
        {{"-r", "one", "-r", "two"}, false, true, false, "two", ""},
        {{"--", "-x"}, false, false, false, "", ""},
        {{"file", "-x"}, false, false, false, "", ""},
        {{"-x"}, false, false, false, "", "Unknown command line option: \"x\"\n"},
        {{"-dx"}, true, false, false, "", "Unknown command line option: \"x\"\n"},
        {{"-r"}, false, false, false, "", "Command line option requires an argument: \"r\"\n"},
        {{"-d", "-r"}, true, false, false, "", "Command line option requires an argument: \"r\"\n"},
    };
    for (const Case& c : cases) {
        // The joined words, each followed by a space, only label a failing case through
        // SCOPED_TRACE.
        std::string line;
        for (const auto& w : c.words)
            line += w + " ";
        SCOPED_TRACE(line);
        CommandLine parsed = parse_command_line(c.words);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.debug, c.debug);
        // When an error is expected, only error and debug are compared: a -d before the bad option
        // still counts, as "-dx" and "-d -r" show.
        if (!c.error.empty()) continue;
        EXPECT_EQ(parsed.remote, c.remote);
        EXPECT_EQ(parsed.ask_machine, c.ask);
        EXPECT_EQ(parsed.machine, c.machine);
    }
}
