// terminal.h -- what a control window shows and asks, on a process and its terminal: the title, a
// beep, a yes/no question, and single keys that act as menu commands.
//
// Everything here works on the controlling terminal (/dev/tty) and only while standard input is that
// terminal; a process without one (a service, a script, a test) gets no title escape, no beep, and
// the answer No to every question, so that a close it is asked to make always goes ahead.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

namespace portico::msgqueue {

// True when standard input is a terminal and /dev/tty can be opened.
bool on_terminal();

// Makes the memory of the command line available for titles. Call first thing in main(), before any
// thread starts: it moves the argument and environment strings to the heap (argv entries are re-pointed).
void init_process_title(int argc, char** argv);

// Shows "<program>: <title>" as the process's command line (what ps shows) and, when `terminal_title`
// and on a terminal, sets the terminal window's title.
void set_process_title(std::string_view title, bool terminal_title);

// Rings the terminal bell, when there is a terminal.
void beep();

// Asks `question` on the terminal and waits for y or n; false (No) without a terminal.
bool ask_yes_no(std::string_view caption, std::string_view question);

// Reads single key presses from the terminal on a thread of its own and hands each to `handler`;
// the terminal is put into non-canonical mode while it runs and restored by stop().
class TerminalKeys {
  public:
    TerminalKeys() = default;
    ~TerminalKeys() { stop(); }
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    bool start(std::function<void(char)> handler); // false when not on a terminal
    void stop();

  private:
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

} // namespace portico::msgqueue
