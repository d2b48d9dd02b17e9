// main.cpp -- wordsift: builds the site's full-text index file.
//
//   wordsift [-r machine]                  the windows: choose the directories, then Make Index
//   wordsift [-r machine] --list           the Excluded and Included lists as the main dialog fills them
//   wordsift [-r machine] --make [PATH...] Make Index for the given URL directory paths, or for the
//                                          selection remembered in the registry
#include "indexdlg.h"
#include "indexer.h"
#include "registry.h"
#include "siteconfig.h"
#include "urlspace.h"

#include "dialog.h"
#include "exceptions.h"
#include "messagebox.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reg = portico::registry;
namespace ws = portico::wordsift;

namespace {

constexpr int EXIT_FATAL = 1;
constexpr int EXIT_INDEX_ERROR = 255; // the process status of exit(-1)

enum class Mode { None, List, Make };

struct CommandLine {
    Mode mode = Mode::None;
    std::optional<std::string> machine;
    bool missing_machine = false;
    std::vector<std::string> paths;
};

bool is_remote_switch(std::string_view item, bool slash_form) {
    return item.starts_with("-r") || (slash_form && item.starts_with("/r"));
}

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine cmd;
    for (int i = 1; i < argc; ++i) {
        std::string_view item = argv[i];
        // After --make, items are URL paths, and those may well begin with "/r".
        if (is_remote_switch(item, cmd.mode != Mode::Make)) {
            if (i + 1 >= argc) {
                cmd.missing_machine = true;
                break;
            }
            cmd.machine = argv[++i];
        } else if (item == "--list") {
            cmd.mode = Mode::List;
        } else if (item == "--make") {
            cmd.mode = Mode::Make;
        } else if (cmd.mode == Mode::Make) {
            cmd.paths.emplace_back(item);
        }
    }
    return cmd;
}

// Windows are shown when the program runs on a display; scripts name --list or --make.
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

// The program with its windows: the start-up dialog while the lists fill, then the main dialog.
int run_windows(int argc, char** argv, const CommandLine& cmd) {
    portico::ui::Application application(argc, argv);
    portico::ui::set_app_title("Wordsift");
    QApplication::setApplicationName("Wordsift");
    if (cmd.missing_machine) {
        portico::ui::message_box(nullptr, "No remote server registry supplied for -r switch", "Fatal Error",
                                 portico::ui::Icon::Error);
        return EXIT_FATAL;
    }
    reg::Key root;
    if (cmd.machine) {
        if (reg::connect_registry(*cmd.machine, root) != reg::ERROR_SUCCESS) return EXIT_FATAL;
    } else if (int32_t rc = reg::open_local_machine(root); rc != reg::ERROR_SUCCESS) {
        std::string text = "The registry " + reg::registry_file_path() +
                           " cannot be opened: " + reg::open_failure_reason(reg::registry_file_path(), rc);
        portico::ui::message_box(nullptr, text, "Fatal Error", portico::ui::Icon::Error);
        return EXIT_FATAL;
    }
    wordsift::CInitDlg init;
    portico::ui::centre_window(init);
    init.show();
    QApplication::processEvents();
    wordsift::CIndexDlg dialog(root);
    dialog.fill_lists(&init);
    portico::ui::exec_modal(dialog);
    return dialog.exit_status();
}

} // namespace

int main(int argc, char** argv) {
    CommandLine cmd = parse_command_line(argc, argv);
    if (cmd.mode == Mode::None && has_display()) return run_windows(argc, argv, cmd);
    if (cmd.missing_machine) {
        std::fputs("No remote server registry supplied for -r switch\n", stderr);
        return EXIT_FATAL;
    }

    reg::Key root;
    if (cmd.machine) {
        // A machine that cannot be reached ends the program without a message of its own.
        if (reg::connect_registry(*cmd.machine, root) != reg::ERROR_SUCCESS) return EXIT_FATAL;
    } else if (int32_t rc = reg::open_local_machine(root); rc != reg::ERROR_SUCCESS) {
        std::fprintf(stderr, "wordsift: registry %s: %s\n", reg::registry_file_path().c_str(),
                     reg::error_text(rc).c_str());
        return EXIT_FATAL;
    }

    if (cmd.mode == Mode::None) {
        std::fputs("usage: wordsift [-r machine] --list\n"
                   "       wordsift [-r machine] --make [URL-directory-path...]\n",
                   stderr);
        return 2;
    }

    ws::SiteConfig site = ws::read_site_config(root);
    if (cmd.mode == Mode::List) {
        ws::DirectoryLists lists = ws::fill_directory_lists(root, site);
        for (const auto& e : lists.excluded)
            std::printf("excluded %s\n", e.c_str());
        for (const auto& e : lists.included)
            std::printf("included %s\n", e.c_str());
        return std::fflush(stdout) == 0 ? 0 : EXIT_FATAL;
    }

    std::vector<std::string> included = cmd.paths;
    if (included.empty()) included = ws::fill_directory_lists(root, site).included;

    ws::Progress progress;
    progress.directory = [](std::string_view dir) {
        std::fprintf(stderr, "Directory: %.*s\n", int(dir.size()), dir.data());
    };
    progress.file_name = [](std::string_view name) {
        std::fprintf(stderr, "File Name: %.*s\n", int(name.size()), name.data());
    };
    try {
        int32_t saved = ws::make_index(root, included, progress);
        if (saved != reg::ERROR_SUCCESS && saved != reg::ERROR_FILE_NOT_FOUND)
            std::fprintf(stderr, "wordsift: the indexed directories were not saved: %s\n",
                         reg::error_text(saved).c_str());
    } catch (const ws::IndexError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return EXIT_INDEX_ERROR;
    }
    return 0;
}
