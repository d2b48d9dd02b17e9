// main.cpp -- instalr: the setup wizard, or with options the unattended installation and the uninstall.
#include "cli.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return instalr::run_command_line(args, std::cin, ::isatty(0) != 0, std::cout, std::cerr);
}
