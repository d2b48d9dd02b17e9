// terminal.cpp -- process title, bell, yes/no question and menu keys on the controlling terminal.
#include "terminal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace portico::msgqueue {

namespace {

// Serialises the key thread against a question: both read the same terminal.
std::mutex tty_lock;
bool saved_mode_valid = false;

// The memory of the original command line and environment, rewritten by set_process_title.
char* title_area = nullptr;
size_t title_area_size = 0;
std::string program_name;
termios saved_mode{};

void write_tty(std::string_view text) {
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

} // namespace

bool on_terminal() {
    if (!isatty(STDIN_FILENO)) return false;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void init_process_title(int argc, char** argv) {
    if (argc <= 0 || !argv || !argv[0] || title_area) return;
    // The argument strings and then the environment strings lie end to end in memory. Move both to
    // the heap (the options are scanned later, and the environment goes to CGI programs) and the whole
    // run becomes room for the title that ps shows.
    char* end = argv[0] + std::strlen(argv[0]) + 1;
    for (int i = 1; i < argc; ++i)
        if (argv[i] == end) end = argv[i] + std::strlen(argv[i]) + 1;
    size_t env_count = 0;
    while (environ[env_count])
        ++env_count;
    for (size_t i = 0; i < env_count; ++i)
        if (environ[i] == end) end = environ[i] + std::strlen(environ[i]) + 1;

    // Never destroyed: environ points into them until the very end, when libraries' own clean-up
    // (gnutls's, under libpq) still reads the environment.
    static auto& saved_strings = *std::make_unique<std::vector<std::string>>().release();
    static auto& saved_environ = *std::make_unique<std::vector<char*>>().release();
    saved_strings.reserve(static_cast<size_t>(argc) + env_count); // no reallocation: pointers stay valid
    char* area = argv[0];
    for (int i = 0; i < argc; ++i) {
        saved_strings.emplace_back(argv[i]);
        argv[i] = saved_strings.back().data();
    }
    for (size_t i = 0; i < env_count; ++i) {
        saved_strings.emplace_back(environ[i]);
        saved_environ.push_back(saved_strings.back().data());
    }
    saved_environ.push_back(nullptr);
    environ = saved_environ.data();

    const char* base = std::strrchr(argv[0], '/');
    program_name = base ? base + 1 : argv[0];
    title_area = area;
    title_area_size = static_cast<size_t>(end - area);
}

void set_process_title(std::string_view title, bool terminal_title) {
    if (title_area && title_area_size > 1) {
        // "kestrel32: Portico idle" in the command line that ps shows; the process name (comm) stays
        // the program's own, so pgrep and pkill still find the server by name.
        std::string text = program_name + ": ";
        text += title;
        size_t n = std::min(text.size(), title_area_size - 1);
        std::memcpy(title_area, text.data(), n);
        std::memset(title_area + n, 0, title_area_size - n);
    }
    if (!terminal_title || !on_terminal()) return;
    std::string escape = "\033]0;";
    for (char c : title)
        if (std::isprint(static_cast<unsigned char>(c))) escape += c;
    escape += '\007';
    write_tty(escape);
}

void beep() {
    if (on_terminal()) write_tty("\a");
}

bool ask_yes_no(std::string_view caption, std::string_view question) {
    if (!on_terminal()) return false;
    std::lock_guard lock(tty_lock);
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // The key thread may have the terminal in non-canonical mode; a question wants whole lines.
    termios current{};
    bool have_mode = tcgetattr(fd, &current) == 0;
    if (have_mode && saved_mode_valid) tcsetattr(fd, TCSANOW, &saved_mode);
    std::string prompt = "\n";
    prompt += caption;
    prompt += ": ";
    prompt += question;
    prompt += " [y/n] ";
    bool answer = false;
    for (;;) {
        ssize_t ignored = write(fd, prompt.data(), prompt.size());
        (void)ignored;
        char line[64];
        ssize_t n = read(fd, line, sizeof line - 1);
        if (n <= 0) break; // end of input: No
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
        if (c == 'y' || c == 'n') {
            answer = c == 'y';
            break;
        }
    }
    if (have_mode) tcsetattr(fd, TCSANOW, &current);
    close(fd);
    return answer;
}

bool TerminalKeys::start(std::function<void(char)> handler) {
    stop();
    if (!on_terminal()) return false;
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return false;
    {
        std::lock_guard lock(tty_lock);
        saved_mode = mode;
        saved_mode_valid = true;
    }
    mode.c_lflag &= ~(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    stopping_ = false;
    thread_ = std::thread([this, handler = std::move(handler)] {
        while (!stopping_) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char key = 0;
            {
                std::lock_guard lock(tty_lock);
                // A question may have taken the key while we waited for the lock.
                pollfd again{STDIN_FILENO, POLLIN, 0};
                if (poll(&again, 1, 0) <= 0) continue;
                if (read(STDIN_FILENO, &key, 1) != 1) {
                    stopping_ = true; // the terminal went away
                    break;
                }
            }
            handler(key);
        }
    });
    return true;
}

void TerminalKeys::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(tty_lock);
    if (saved_mode_valid) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    saved_mode_valid = false;
}

} // namespace portico::msgqueue
