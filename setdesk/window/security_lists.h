// security_lists.h -- small helpers the Users, Groups and Access Control pages share for their lists.
#pragma once

#include <QListWidget>
#include <QPushButton>
#include <string>
#include <vector>

namespace setdesk {

// A single-selection list with a stable objectName.
QListWidget* make_list(QWidget* parent, const char* object_name, int min_height = 90);

// A push button that never becomes the sheet's default.
QPushButton* make_button(QWidget* parent, const QString& text, const char* object_name);

// Fills `list` with `entries` in their order, nothing selected.
void fill_list(QListWidget* list, const std::vector<std::string>& entries);

// The selected entry's text, "" when none.
std::string selected_text(const QListWidget* list);

// Selects the entry with that text (letter case ignored) and makes it current.
void select_text(QListWidget* list, const std::string& text);

} // namespace setdesk
