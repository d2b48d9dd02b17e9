// viewer.cpp -- start-up of the windowed viewer: the registries, the frame, the first tree.
#include "viewer.h"

#include "exceptions.h"
#include "mainframe.h"
#include "messagebox.h"
#include "siteconfig.h"

#include <QTimer>

namespace portico::sitelens::window {

namespace reg = portico::registry;
namespace ui = portico::ui;

// Without a machine, the local registry serves as both roots. Returns 1 when a registry cannot be
// opened, otherwise the application's exit code.
int run_viewer(int& argc, char** argv, const std::optional<std::string>& machine, const std::string& url) {
    ui::Application application(argc, argv);
    ui::set_app_title("Portico Sitelens");
    QApplication::setApplicationName("Sitelens");
    reg::Key local, server_root;
    if (machine && reg::connect_registry(*machine, server_root) != reg::ERROR_SUCCESS) {
        ui::message_box(nullptr, "Error connecting to remote server registry", "Fatal Error",
                        ui::Icon::Error);
        return 1;
    }
    reg::Key server_key, viewer_key;
    // The server and viewer keys are opened only to check that they exist; the frame opens what it
    // needs from the root handles.
    if (reg::open_local_machine(local) != reg::ERROR_SUCCESS ||
        reg::open_key(machine ? server_root : local, SERVER_KEY, server_key) != reg::ERROR_SUCCESS ||
        reg::open_key(local, VIEWER_KEY, viewer_key) != reg::ERROR_SUCCESS) {
        ui::message_box(nullptr, "The Portico server must be installed to create a Web window", "Fatal Error",
                        ui::Icon::Error);
        return 1;
    }
    MainFrame frame(duplicate_key(local), duplicate_key(machine ? server_root : local), machine.value_or(""));
    frame.show();
    // The first tree opens once the event loop runs, so the frame is already shown behind the
    // scan's messages. `url` is captured by copy.
    QTimer::singleShot(0, &frame, [&frame, url] { frame.open_tree(url); });
    return application.exec();
}

} // namespace portico::sitelens::window
