// accesspage.h -- the Access page: the protected path that covers the node, edited in the server's
// Access\Basic through the configuration program's own operations (setdesk/security).
#pragma once

#include "property_sheet.h"
#include "sitedocument.h"

#include <memory>

namespace portico::sitelens::window {

std::unique_ptr<ui::PropertyPage> make_access_page(SiteDocument& document, const SiteNode& node);

// The protected path among `paths` that covers `url_path` (the longest one that begins it at a "/"
// boundary, without regard to case); "" when none does.
std::string covering_path(const std::vector<std::string>& paths, std::string_view url_path);

} // namespace portico::sitelens::window
