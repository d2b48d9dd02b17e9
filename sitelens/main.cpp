// main.cpp -- sitelens: the site viewer. With a display it opens its window; with --report it writes
// the whole site tree as a report.
//
//   sitelens [-r MACHINE] [URL]
//   sitelens --report [-r MACHINE] [--parallel N] [URL]
#include "registry.h"
#include "report.h"
#include "siteconfig.h"
#include "sitetree.h"
#include "viewer.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace reg = portico::registry;
namespace sl = portico::sitelens;

namespace {

// Exit status for a run that stops before or during the report, including a failed write to
// standard output.
constexpr int EXIT_FATAL = 1;
// Returned when the report finished and at least one of its lines carried Broken.
constexpr int EXIT_BROKEN = 2;
// A malformed command line. main checks for a missing -r machine first, which exits with
// EXIT_FATAL instead.
constexpr int EXIT_USAGE = 2;

constexpr const char* NOT_INSTALLED = "The Portico server must be installed to create a Web window";

// Parsed arguments. The three flags record problems for main to report, because parsing never
// exits by itself.
struct CommandLine {
    bool report = false;
    bool missing_machine = false;
    bool bad_option = false;
    std::optional<std::string> machine;
    std::optional<unsigned> parallel;
    std::string url;
};

// Options may come in any order. Only the first argument that is not an option becomes the URL,
// and later ones are ignored. A single-dash argument that does not begin "-r" is not treated as an
// option, so it can become the URL.
CommandLine parse_command_line(int argc, char** argv) {
    CommandLine cmd;
    for (int i = 1; i < argc; ++i) {
        std::string_view item = argv[i];
        if (item == "--report") {
            cmd.report = true;
        } else if (item == "--parallel") {
            if (i + 1 >= argc) {
                cmd.bad_option = true;
                break;
            }
            char* end = nullptr;
            unsigned long n = std::strtoul(argv[++i], &end, 10);
            // The count must be all digits to its end and within 1..MAX_PARALLEL_CHECKS. Otherwise
            // bad_option is set, and main exits with the usage line before the stored value is
            // read.
            if (!end || *end || n == 0 || n > sl::MAX_PARALLEL_CHECKS) cmd.bad_option = true;
            cmd.parallel = unsigned(n);
        } else if (item.starts_with("-r") || item.starts_with("/r")) {
            if (i + 1 >= argc) {
                cmd.missing_machine = true;
                break;
            }
            cmd.machine = argv[++i];
        } else if (item.starts_with("--")) {
            cmd.bad_option = true;
        } else if (cmd.url.empty()) {
            cmd.url = item;
        }
    }
    return cmd;
}

// A display counts as present only when DISPLAY or WAYLAND_DISPLAY is set and non-empty.
bool have_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

// Progress on standard error while it is a terminal: one line, rewritten in place.
class ReportControl : public sl::ScanControl {
  public:
    // Progress is shown only when standard error is a terminal, so redirected error output
    // receives no escape sequences.
    ReportControl() : terminal_(::isatty(STDERR_FILENO) == 1) {}
    ~ReportControl() override { clear(); }
    void status(std::string_view text) override {
        if (!terminal_) return;
        auto now = std::chrono::steady_clock::now();
        // Updates within 100 ms of the last one shown are dropped, which limits redraws to about
        // ten a second.
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        // The text is cut to 76 characters and its control characters are replaced, so it stays on
        // one terminal line. "\r\033[K" returns to the line start and erases the old text first.
        std::string line(text.substr(0, 76));
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        shown_ = true;
    }
    void clear() {
        // Erases the progress line so a following error message or the shell prompt starts on an
        // empty line; the destructor calls this too.
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

  private:
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace

int main(int argc, char** argv) {
    CommandLine cmd = parse_command_line(argc, argv);
    if (cmd.missing_machine) {
        std::fputs("No remote server registry supplied for -r switch\n", stderr);
        return EXIT_FATAL;
    }
    if (cmd.bad_option) {
        std::fputs("usage: sitelens --report [-r MACHINE] [--parallel N] [URL]\n", stderr);
        return EXIT_USAGE;
    }
    // Without --report the window viewer gets the untouched arguments. With no display the run
    // fails rather than falling back to a report.
    if (!cmd.report) {
        if (have_display()) return portico::sitelens::window::run_viewer(argc, argv, cmd.machine, cmd.url);
        std::fputs("sitelens: no display to open the viewer's window on; "
                   "sitelens --report [-r MACHINE] [URL] writes the site tree to standard output\n",
                   stderr);
        return EXIT_FATAL;
    }

    // The server's configuration from the chosen machine; the viewer's own settings from this one.
    reg::Key local;
    reg::Key server_root;
    if (cmd.machine) {
        if (reg::connect_registry(*cmd.machine, server_root) != reg::ERROR_SUCCESS) {
            std::fputs("Error connecting to remote server registry\n", stderr);
            return EXIT_FATAL;
        }
    }
    sl::ServerSettings server;
    sl::ViewerSettings viewer;
    // Evaluated left to right, stopping at the first failure. The local machine's key opens first,
    // the server's settings come from the remote key under -r, and the viewer's settings always
    // come from this machine.
    bool installed = reg::open_local_machine(local) == reg::ERROR_SUCCESS &&
                     read_server_settings(cmd.machine ? server_root : local, server) &&
                     read_viewer_settings(local, viewer);
    if (!installed) {
        std::fprintf(stderr, "%s\n", NOT_INSTALLED);
        return EXIT_FATAL;
    }
    // --parallel overrides the registry's count for this run only.
    if (cmd.parallel) viewer.parallel_checks = *cmd.parallel;

    ReportControl control;
    sl::SiteTree tree(cmd.machine ? server_root : local, std::move(server), viewer);
    tree.set_keep_copies(false); // the report reads no external document but the root
    std::string message;
    // On failure create leaves its reason in message. The progress line is cleared first so the
    // message does not land on top of it.
    sl::SiteNode* root = tree.create(cmd.url, control, &message);
    if (!root) {
        control.clear();
        std::fprintf(stderr, "%s\n", message.c_str());
        return EXIT_FATAL;
    }
    sl::ReportCounts counts = sl::write_report(tree, *root, stdout, control);
    control.clear();
    // A failed flush or an earlier write error counts as fatal, even though every line was
    // attempted.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return EXIT_FATAL;
    return counts.broken > 0 ? EXIT_BROKEN : 0;
}
