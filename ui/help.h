// help.h -- opens a program's help page (an HTML page of data/help/) in the browser.
//
// The page is looked for in $PORTICO_HELP_DIR, then in help/ and ../share/portico/help beside the
// program, then in the source tree's data/help/ (a program run from the build tree). The browser is
// xdg-open, or the command named by $PORTICO_HELP_COMMAND; it gets the page's file:// URL, with
// "#keyword" when a keyword is given.
#pragma once

#include <string>
#include <string_view>

class QWidget;

namespace portico::ui {

// The full path of `page` ("setdesk.html"), or "" when it is nowhere to be found.
std::string find_help_page(std::string_view page);

// Opens `page` at `keyword` (may be empty). A missing page or a browser that cannot be started is
// reported in an error box over `parent`; answers false then.
bool open_help(QWidget* parent, std::string_view page, std::string_view keyword = {});

} // namespace portico::ui
