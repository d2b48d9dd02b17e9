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

} // namespace setdesk
