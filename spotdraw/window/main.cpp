// main.cpp -- spotdraw, the image map editor: opens the map named on the command line, else a new one.
#include <string>
#include <vector>

#include "exceptions.h"
#include "mainframe.h"
#include "messagebox.h"

int main(int argc, char** argv) {
    portico::ui::Application application(argc, argv);
    portico::ui::set_app_title("Portico Image Map Editor");
    QApplication::setApplicationName("Image Map Editor");
    std::vector<std::string> args(argv + 1, argv + argc);
    spotdraw::CMainFrame frame;
    frame.show();
    frame.open_from_command_line(spotdraw::command_line_map_name(args));
    return application.exec();
}
