// activitypage.h -- the Activity page: the node's requests in the access log within "Days:".
#pragma once

#include "property_sheet.h"
#include "sitedocument.h"

#include <memory>

namespace portico::sitelens::window {

std::unique_ptr<ui::PropertyPage> make_activity_page(SiteDocument& document, const SiteNode& node);

} // namespace portico::sitelens::window
