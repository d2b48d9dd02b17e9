// cli.cpp -- the options of the unattended mode and the uninstall, and their messages.
#include "cli.h"

#include "setup.h"

#include <istream>
#include <ostream>

namespace instalr {

namespace {

// Printed to `out` on --help, and to `err` after the message of every Usage caught in
// run_command_line.
const char* const USAGE =
    "usage: instalr                   the setup wizard\n"
    "       instalr --unattended --destination DIR --server-name NAME --admin ADDRESS\n"
    "               [--docroot DIR] [--index NAME] [--source DIR] [--service] [--no-start]\n"
    "       instalr --uninstall [--yes] [--keep-site]\n"
    "The registry is $PORTICO_REGISTRY, else /var/lib/portico/registry.db. --source is the installed tree\n"
    "to copy from (default: the one instalr runs from). --service installs and enables the systemd unit\n"
    "kestrel32.service (in $PORTICO_UNIT_DIR, else /etc/systemd/system) and runs the server as a service.\n"
    "--uninstall asks whether to remove the service, the registry keys and the files; --yes answers Yes to\n"
    "all three, --keep-site removes the service and the programs but keeps the registry, the documents\n"
    "and the logs.\n";

// Thrown by the option parsers and caught only in run_command_line, which prints the message
// followed by USAGE and returns 1.
struct Usage {
    std::string message;
};

// Yes, No or Cancel on the terminal.
enum class Reply { yes, no, cancel };

// Repeats the question until a recognised word arrives; end of input or a read error counts as
// Cancel. Matching is exact, so "YES" or " y" asks again.
Reply ask(std::istream& in, std::ostream& out, const std::string& question) {
    while (true) {
        out << question << " [y]es, [n]o, [c]ancel: " << std::flush;
        std::string line;
        if (!std::getline(in, line)) return Reply::cancel;
        if (line == "y" || line == "Y" || line == "yes") return Reply::yes;
        if (line == "n" || line == "N" || line == "no") return Reply::no;
        if (line == "c" || line == "C" || line == "cancel") return Reply::cancel;
    }
}

// Notes are printed even when the outcome failed, so the steps that ran before the error are still
// shown.
void print_outcome(const Outcome& outcome, std::ostream& out, std::ostream& err) {
    for (const auto& note : outcome.notes)
        out << note << "\n";
    if (!outcome.ok) err << "instalr: " << outcome.error << "\n";
}

// `source` starts as own_source(), and a later --source replaces it. The three required options
// are checked only after the loop, so options may come in any order; a repeated option keeps its
// last value.
int run_install(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Answers a;
    a.source = own_source();
    bool have_destination = false, have_name = false, have_admin = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Consumes the next word by advancing the loop index; "--index" as the last word throws
        // "--index wants a value".
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw Usage{word + " wants a value"};
            return args[++i];
        };
        // run_command_line already chose this mode by finding --unattended, so here it is only
        // skipped.
        if (word == "--unattended") continue;
        if (word == "--destination") {
            a.destination = value();
            have_destination = true;
        } else if (word == "--server-name") {
            a.server_name = value();
            have_name = true;
        } else if (word == "--admin") {
            a.admin = value();
            have_admin = true;
        } else if (word == "--docroot") {
            a.docroot = value();
        } else if (word == "--index") {
            a.index = value();
        } else if (word == "--source") {
            a.source = value();
        } else if (word == "--service") {
            a.service = true;
        } else if (word == "--no-start") {
            a.start = false;
        } else {
            throw Usage{"unknown option " + word};
        }
    }
    if (!have_destination) throw Usage{"--unattended wants --destination DIR"};
    if (!have_name) throw Usage{"--unattended wants --server-name NAME"};
    if (!have_admin) throw Usage{"--unattended wants --admin ADDRESS"};

    Environment env = current_environment();
    if (auto message = check_answers(a, env); !message.empty()) {
        err << "instalr: " << message << "\n";
        return 1;
    }
    // Refused only for a non-root user whose registry is exactly the system path; pointing
    // PORTICO_REGISTRY elsewhere lets the install go on. The hint suggests the home registry and
    // destination instead.
    if (!env.root && env.registry == "/var/lib/portico/registry.db") {
        err << "instalr: installing for the whole machine (the system registry " << env.registry
            << ", systemd) needs root.\nAs "
            << "another user, install into your home directory instead:\n"
            << "  PORTICO_REGISTRY=" << home_registry(env) << " instalr --unattended --destination "
            << home_destination(env) << " ...\n";
        return 1;
    }
    // Progress lines that begin with a space are not printed; empty lines are.
    Outcome outcome = install(a, env, [&](std::string_view line) {
        if (line.empty() || line.front() != ' ') out << line << "\n";
    });
    print_outcome(outcome, out, err);
    if (!outcome.ok) return 1;
    // The process line appears only when install reports a positive process id.
    if (outcome.server_pid > 0) out << "The web server runs (process " << outcome.server_pid << ").\n";
    out << "Installed. The site: " << outcome.url << "\n";
    return 0;
}

// Refuses to run while the server is running, before any question is asked.
int run_uninstall(const std::vector<std::string>& args, std::istream& in, bool terminal, std::ostream& out,
                  std::ostream& err) {
    bool yes = false, keep_site = false;
    for (const auto& word : args) {
        if (word == "--uninstall") continue;
        if (word == "--yes")
            yes = true;
        else if (word == "--keep-site")
            keep_site = true;
        else
            throw Usage{"unknown option " + word + " for --uninstall"};
    }
    Environment env = current_environment();
    if (server_running(env.registry)) {
        err << "instalr: " << RUNNING_MESSAGE << "\n";
        return 1;
    }
    UninstallAnswers answers;
    // --keep-site takes precedence over --yes: with both given, only the service and programs are
    // chosen and registry and files stay unset.
    if (keep_site) {
        answers.service = true;
        answers.programs = true;
    } else if (yes) {
        answers.service = answers.registry = answers.files = true;
    } else {
        // Without a terminal nothing can be asked, so --yes or --keep-site is required; otherwise
        // a Usage error ends the run.
        if (!terminal)
            throw Usage{"--uninstall asks three questions: give --yes (or --keep-site) without a terminal"};
        std::string root = installed_root(env.registry);
        Reply r = ask(in, out, ASK_SERVICE);
        // Cancel at any question returns 1 before uninstall is called, so nothing is removed.
        if (r == Reply::cancel) return 1;
        answers.service = r == Reply::yes;
        r = ask(in, out, ASK_REGISTRY);
        if (r == Reply::cancel) return 1;
        answers.registry = r == Reply::yes;
        // With no installed root known, the files question is skipped and `files` keeps the value
        // UninstallAnswers starts with.
        if (!root.empty()) {
            r = ask(in, out, ask_files(root));
            if (r == Reply::cancel) return 1;
            answers.files = r == Reply::yes;
        }
    }
    Outcome outcome = uninstall(answers, env, [&](std::string_view line) { out << line << "\n"; });
    print_outcome(outcome, out, err);
    if (!outcome.ok) return 1;
    out << "Uninstalled.\n";
    return 0;
}

} // namespace

// Any argument at all, even an unknown one, selects the command line; such input then reaches
// run_command_line's "options need" usage error.
bool wants_command_line(const std::vector<std::string>& args) {
    return !args.empty();
}

// The first pass looks at every word: --help or -h anywhere prints the usage and returns 0 before
// any other check, so "--uninstall --unattended --help" still succeeds.
int run_command_line(const std::vector<std::string>& args, std::istream& in, bool in_is_terminal,
                     std::ostream& out, std::ostream& err) {
    try {
        bool unattended = false, uninstall = false;
        for (const auto& word : args) {
            if (word == "--help" || word == "-h") {
                out << USAGE;
                return 0;
            }
            unattended |= word == "--unattended";
            uninstall |= word == "--uninstall";
        }
        if (unattended && uninstall) throw Usage{"--unattended and --uninstall exclude each other"};
        if (uninstall) return run_uninstall(args, in, in_is_terminal, out, err);
        if (unattended) return run_install(args, out, err);
        throw Usage{"options need --unattended or --uninstall"};
    } catch (const Usage& usage) {
        err << "instalr: " << usage.message << "\n" << USAGE;
        return 1;
    }
}

} // namespace instalr
