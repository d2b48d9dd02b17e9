// properties.h -- the node's property sheet: General, Diagnostics, Access and Activity.
#pragma once

#include "sitedocument.h"

#include <QString>

#include <memory>

class QWidget;

namespace portico::ui {
class PropertySheet;
}

namespace portico::sitelens::window {

// Builds the sheet "Properties for <name>" for a node of `document`, `page` in front (not shown).
std::unique_ptr<ui::PropertySheet> make_properties_sheet(QWidget* parent, SiteDocument& document,
                                                         SiteNode& node, const QString& name, int page = 0);

// Shows the sheet modally.
void show_properties_sheet(QWidget* parent, SiteDocument& document, SiteNode& node, const QString& name,
                           int page = 0);

} // namespace portico::sitelens::window
