// setdesk_main.cpp -- the configuration program from start to end.
#include "setdesk_main.h"

#include "command_line.h"
#include "config_app.h"
#include "config_sheet.h"
#include "dialog.h"
#include "exceptions.h"
#include "messagebox.h"
#include "notice_dialog.h"
#include "regops.h"

#include <QApplication>

namespace ui = portico::ui;

namespace setdesk {

namespace {

// Shows the error with no parent window and answers exit code 1, so a caller can return its result
// directly.
int fail(const std::string& message) {
    ui::message_box(nullptr, message, ui::Icon::Error);
    return 1;
}

} // namespace

int run_setdesk(const std::vector<std::string>& words) {
    ui::set_app_title(app_title);
    QApplication::setWindowIcon(program_icon());
    ConfigApp app;
    try {
        // The stored flags are loaded first so that the debug option below is ORed into them
        // rather than replacing them.
        app.flags = load_profile_flags();
        CommandLine options = parse_command_line(words);
        if (!options.error.empty()) return fail(options.error);
        if (options.debug) app.flags |= FLAG_DEBUG;
        app.remote = options.remote;
        app.machine = options.machine;
        if (options.ask_machine) {
            RemoteServerDialog ask;
            // Cancelling the machine dialog ends the program with 1 before the server registry is
            // opened.
            if (ui::exec_modal(ask) != QDialog::Accepted) return 1;
            app.machine = str(ask.machine());
        }
        open_server_registry(app);
        app.sockets_description = sockets_description();
    } catch (const StartupError& error) {
        // Any `StartupError` from this block is shown and ends the program with 1, before the
        // sheet is built.
        return fail(error.what());
    }

    try {
        ConfigSheet sheet(app);
        ui::exec_modal(sheet);
        // Reached only when the sheet returned without throwing.
        raise_revision(app);
    } catch (const CRegException& error) {
        ui::report_exception(error);
    } catch (const std::exception&) {
        ui::message_box(
            nullptr,
            "A serious internal error has occurred.\tPlease write down what you were doing as an aid "
            "do diagnosing the problem.",
            ui::Icon::Error);
    }
    // The profile flags are stored even after an error in the sheet. This has its own `try`, and
    // the exit code is 0 either way.
    try {
        store_profile_flags(app);
    } catch (const CRegException& error) {
        ui::report_exception(error);
    }
    return 0;
}

} // namespace setdesk
