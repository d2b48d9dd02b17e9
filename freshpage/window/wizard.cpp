// wizard.cpp -- the wizard's start: command line, registries, the page, then the dialog.
#include "wizard.h"

#include "dialog.h"
#include "messagebox.h"
#include "registry.h"
#include "site.h"
#include "whatsnew.h"
#include "whatsnewdialog.h"

namespace freshpage {

namespace fp = portico::freshpage;
namespace reg = portico::registry;
namespace ui = portico::ui;

int run_wizard(const std::vector<std::string>& args) {
    fp::CommandLine cmd = fp::parse_command_line(args);
    if (cmd.missing_machine) {
        ui::message_box(nullptr, fp::MISSING_MACHINE, "Fatal Error", ui::Icon::Error);
        return 1;
    }
    if (cmd.page.empty()) {
        ui::message_box(nullptr, "Usage: freshpage [-r machine] page.html", ui::Icon::Information);
        return 2;
    }

    // Links are chosen from the named machine's configuration, the footer always from this one's.
    reg::Key root;
    if (cmd.machine) {
        if (reg::connect_registry(*cmd.machine, root) != reg::ERROR_SUCCESS) return 1;
    } else {
        reg::open_local_machine(root); // without a registry there are no local links to offer
    }
    portico::wordsift::SiteConfig site;
    if (root.is_open()) site = portico::wordsift::read_site_config(root);

    if (!fp::is_html_path(cmd.page)) ui::message_box(nullptr, fp::NOT_HTML, cmd.page, ui::Icon::None);
    fp::WhatsNewPage page = fp::WhatsNewPage::new_page();
    try {
        page = fp::WhatsNewPage::load(cmd.page);
    } catch (const fp::PageError& e) {
        ui::message_box(nullptr, e.what(), cmd.page, ui::Icon::Error);
        return 1;
    }
    WhatsNewDialog dialog(cmd.page, std::move(page), std::move(site), fp::read_server_admin());
    ui::exec_modal(dialog);
    return 0;
}

} // namespace freshpage
