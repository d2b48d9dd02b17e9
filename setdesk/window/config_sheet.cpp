// config_sheet.cpp -- ConfigSheet, the program's one window.
#include "config_sheet.h"

#include "cgi_page.h"
#include "dialog.h"
#include "general_page.h"
#include "help.h"
#include "indexing_page.h"
#include "logging_page.h"
#include "mapping_page.h"
#include "notice_dialog.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ui = portico::ui;

namespace setdesk {

ConfigSheet::ConfigSheet(ConfigApp& app, QWidget* parent)
    : PropertySheet(QString::fromUtf8(app_title.data(), app_title.size()), parent), app_(app) {
    setObjectName("config_sheet");
    setWindowIcon(program_icon());
    add_page(std::make_unique<GeneralPage>(app));
    add_page(std::make_unique<MappingPage>(app));
    add_page(std::make_unique<IndexingPage>(app));
    // The Users, Groups and Access Control pages: when a page is built, its line here becomes
    //     add_page(std::make_unique<UsersPage>(app));
    // (GroupsPage, AccessPage likewise), with its header included above.
    add_page(std::make_unique<PlaceholderPage>(app, "Users"));
    add_page(std::make_unique<PlaceholderPage>(app, "Groups"));
    add_page(std::make_unique<PlaceholderPage>(app, "Access Control", true));
    add_page(std::make_unique<LoggingPage>(app));
    add_page(std::make_unique<CgiPage>(app));

    add_window_menu_entry("&About Portico Server Admin...", [this] { show_about(); });
    // Help opens the program's page at the front page's section.
    set_help_handler([this] {
        const std::string keyword = active_page() ? str(active_page()->caption().toLower().remove(' ')) : "";
        ui::open_help(this, "setdesk.html", keyword);
    });
}

void ConfigSheet::show_about() {
    AboutBox about(this);
    ui::exec_modal(about);
}

PlaceholderPage::PlaceholderPage(ConfigApp& app, QString caption, bool apply_counts_as_change)
    : ConfigPage(app, std::move(caption)), apply_counts_as_change_(apply_counts_as_change) {
    setObjectName("placeholder_page");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("This page is not available in this version.", this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

bool PlaceholderPage::on_apply() {
    if (apply_counts_as_change_) {
        cancel_to_close();
        app_.config_changed = true;
    }
    return true;
}

} // namespace setdesk
