// config_sheet.cpp -- ConfigSheet, the program's one window.
#include "config_sheet.h"

#include "access_page.h"
#include "cgi_page.h"
#include "dialog.h"
#include "general_page.h"
#include "groups_page.h"
#include "help.h"
#include "indexing_page.h"
#include "logging_page.h"
#include "mapping_page.h"
#include "notice_dialog.h"
#include "users_page.h"

#include <QTabWidget>

namespace ui = portico::ui;

namespace setdesk {

// The pages are added in the same order as the PageIndex enum in config_sheet.h (GENERAL through
// CGI), so any change to this order must be made to the enum as well.
ConfigSheet::ConfigSheet(ConfigApp& app, QWidget* parent)
    : PropertySheet(QString::fromUtf8(app_title.data(), app_title.size()), parent), app_(app) {
    setObjectName("config_sheet");
    setWindowIcon(program_icon());
    add_page(std::make_unique<GeneralPage>(app));
    add_page(std::make_unique<MappingPage>(app));
    add_page(std::make_unique<IndexingPage>(app));
    add_page(std::make_unique<UsersPage>(app));
    add_page(std::make_unique<GroupsPage>(app));
    add_page(std::make_unique<AccessPage>(app));
    add_page(std::make_unique<LoggingPage>(app));
    add_page(std::make_unique<CgiPage>(app));

    add_window_menu_entry("&About Portico Server Admin...", [this] { show_about(); });
    // Help opens the program's page at the front page's section.
    set_help_handler([this] {
        // The help keyword is the active page's caption in lower case with its spaces removed. For
        // example, "General" becomes "general". With no active page the keyword is empty.
        const std::string keyword = active_page() ? str(active_page()->caption().toLower().remove(' ')) : "";
        ui::open_help(this, "setdesk.html", keyword);
    });
}

// Runs the About box modally and returns only after it is closed.
void ConfigSheet::show_about() {
    AboutBox about(this);
    ui::exec_modal(about);
}

} // namespace setdesk
