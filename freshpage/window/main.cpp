// main.cpp -- freshpage, the What's New wizard: freshpage [-r machine] page.html
#include <QApplication>
#include <string>
#include <vector>

#include "exceptions.h"
#include "messagebox.h"
#include "wizard.h"

int main(int argc, char** argv) {
    portico::ui::Application application(argc, argv);
    portico::ui::set_app_title("What's New Wizard");
    QApplication::setApplicationName("What's New Wizard");
    return freshpage::run_wizard(std::vector<std::string>(argv + 1, argv + argc));
}
