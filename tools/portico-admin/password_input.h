// password_input.h -- how portico-admin takes a password: twice on the terminal without echo, or one
// line of standard input. Never from the command line, where other users could read it.
#pragma once

#include <string>

namespace portico_admin {

// Raised when no password could be taken; the text says why.
struct PasswordError {
    std::string message;
};

// Asks twice on the controlling terminal (/dev/tty) with echo off; the terminal's settings come back
// also when a signal ends the program while it waits. PasswordError when there is no terminal, when
// input ends, or when the two answers differ.
std::string ask_new_password();

// Reads one line of standard input, without its line end ("\n" or "\r\n"). An empty line is an empty
// password; input that ends before any line is a PasswordError.
std::string read_password_line();

} // namespace portico_admin
