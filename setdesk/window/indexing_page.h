// indexing_page.h -- the "Indexing" page: directory listing switches, special files, icons and the
// ignore patterns.
#pragma once

#include "config_page.h"
#include "indexing.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace setdesk {

// Holds model_ as the page's state. The widgets are created in the constructor and refreshed from
// model_ by the show_ methods.
class IndexingPage : public ConfigPage {
    Q_OBJECT
  public:
    explicit IndexingPage(ConfigApp& app);

    void on_init_dialog() override;
    bool on_kill_active() override;
    bool on_apply() override;

    const IndexingModel& model() const { return model_; }

  private:
    void show_values();
    void show_switches();
    // Rebuilds the list from model_.ignore and makes row selected current; -1 means no row.
    void show_patterns(int selected);
    void update_pattern_buttons();
    void take_values();

    IndexingModel model_;
    QCheckBox* enable_;
    QCheckBox* fancy_;
    QCheckBox* icons_are_links_;
    QCheckBox* extract_html_;
    QCheckBox* content_type_;
    QLineEdit* index_doc_;
    QLineEdit* heading_;
    QLineEdit* readme_;
    QLineEdit* description_;
    QLineEdit* default_icon_;
    QLineEdit* par_dir_icon_;
    QLineEdit* sub_dir_icon_;
    QLineEdit* blank_icon_;
    QListWidget* patterns_;
    QLineEdit* pattern_;
    QPushButton* add_;
    QPushButton* delete_;
    // Set while the page itself changes the list's current row, so the currentRowChanged handler
    // leaves pattern_ untouched.
    bool showing_ = false;
};

} // namespace setdesk
