// config_sheet.h -- ConfigSheet, the program's one window: eight pages in their order, OK, Cancel,
// "Apply Now" and Help, and the About box in its window menu.
#pragma once

#include "config_app.h"
#include "config_page.h"
#include "property_sheet.h"

namespace setdesk {

// Tab order of the pages.
enum PageIndex { GENERAL, MAPPING, INDEXING, USERS, GROUPS, ACCESS, LOGGING, CGI };

class ConfigSheet : public portico::ui::PropertySheet {
    Q_OBJECT
  public:
    explicit ConfigSheet(ConfigApp& app, QWidget* parent = nullptr);

    void show_about();

  private:
    ConfigApp& app_;
};

// Stands in for a page that has not been built yet: its tab, a line saying so, nothing to write.
// The Access Control page's apply always counts as a change (the server re-reads its access records),
// and so does this placeholder's when it stands in for that page.
class PlaceholderPage : public ConfigPage {
    Q_OBJECT
  public:
    PlaceholderPage(ConfigApp& app, QString caption, bool apply_counts_as_change = false);
    bool on_apply() override;

  private:
    bool apply_counts_as_change_;
};

} // namespace setdesk
