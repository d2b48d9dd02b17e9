// password_input.cpp -- password prompts on the terminal, and password lines on standard input.
#include "password_input.h"

#include "messages.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace portico_admin {

namespace {

// The terminal and its settings while echo is off, for the signal handler that puts them back.
int echo_off_fd = -1;
struct termios saved_settings;

extern "C" void restore_and_reraise(int sig) {
    if (echo_off_fd >= 0) tcsetattr(echo_off_fd, TCSAFLUSH, &saved_settings);
    ssize_t ignored = write(echo_off_fd >= 0 ? echo_off_fd : 2, "\n", 1);
    (void)ignored;
    signal(sig, SIG_DFL);
    raise(sig);
}

const int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads up to a line end; false when input ends (or fails) before one.
bool read_line(int fd, std::string& line, bool& got_any) {
    line.clear();
    got_any = false;
    char c;
    while (true) {
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got_any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return false;
}

// Turns the terminal's echo off for its lifetime; a signal that ends the program meanwhile puts it back.
class EchoOff {
  public:
    explicit EchoOff(int fd) {
        if (tcgetattr(fd, &saved_settings) != 0) return;
        struct termios settings = saved_settings;
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        settings.c_lflag |= ECHONL;
        echo_off_fd = fd;
        for (int sig : CAUGHT_SIGNALS)
            signal(sig, restore_and_reraise);
        // Off before any prompt is shown, so that nothing typed after the prompt is ever echoed.
        tcsetattr(fd, TCSAFLUSH, &settings);
    }
    ~EchoOff() {
        if (echo_off_fd < 0) return;
        tcsetattr(echo_off_fd, TCSADRAIN, &saved_settings);
        echo_off_fd = -1;
        for (int sig : CAUGHT_SIGNALS)
            signal(sig, SIG_DFL);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

// One prompt on the terminal `fd`, whose echo is off.
std::string ask(int fd, const std::string& prompt) {
    write_all(fd, prompt);
    std::string line;
    bool got_any = false;
    if (!read_line(fd, line, got_any)) {
        write_all(fd, "\n");
        throw PasswordError{"the terminal's input ended before a password was given"};
    }
    return line;
}

} // namespace

std::string ask_new_password() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw PasswordError{"no terminal to ask for the password on (use --password-stdin to read it from "
                            "standard input)"};
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    std::string first, second;
    {
        EchoOff quiet(fd);
        first = ask(fd, "New password: ");
        second = ask(fd, "Re-type new password: ");
    }
    if (first != second) throw PasswordError{std::string(setdesk::security::PASSWORDS_DIFFER)};
    return first;
}

std::string read_password_line() {
    std::string line;
    bool got_any = false;
    if (!read_line(0, line, got_any) && !got_any)
        throw PasswordError{"standard input ended before a password line"};
    return line;
}

} // namespace portico_admin
