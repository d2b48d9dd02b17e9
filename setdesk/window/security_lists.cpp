// security_lists.cpp -- list helpers of the Users, Groups and Access Control pages.
#include "security_lists.h"

namespace setdesk {

// Sets up a list for the pages: only one entry can be selected at a time, so `selected_text` reads
// the single selected item.
QListWidget* make_list(QWidget* parent, const char* object_name, int min_height) {
    auto* list = new QListWidget(parent);
    list->setObjectName(object_name);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMinimumHeight(min_height);
    return list;
}

QPushButton* make_button(QWidget* parent, const QString& text, const char* object_name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    // With auto-default off, pressing Enter inside a page does not click this button.
    button->setAutoDefault(false);
    return button;
}

void fill_list(QListWidget* list, const std::vector<std::string>& entries) {
    // Signals are blocked while the list is cleared and refilled, so no `itemSelectionChanged`
    // handler runs partway through. They come back when `quiet` goes out of scope.
    QSignalBlocker quiet(list);
    list->clear();
    for (const auto& entry : entries)
        list->addItem(QString::fromStdString(entry));
    // Row -1 leaves no item current as well as none selected.
    list->setCurrentRow(-1);
}

std::string selected_text(const QListWidget* list) {
    auto items = list->selectedItems();
    return items.isEmpty() ? std::string() : items.front()->text().toStdString();
}

void select_text(QListWidget* list, const std::string& text) {
    // `MatchFixedString` compares the whole text without regard to case. When several entries
    // match, the first one is chosen.
    auto found = list->findItems(QString::fromStdString(text), Qt::MatchFixedString);
    if (found.isEmpty()) return;
    list->setCurrentItem(found.front());
    found.front()->setSelected(true);
}

} // namespace setdesk
