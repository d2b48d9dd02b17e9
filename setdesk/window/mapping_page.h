// mapping_page.h -- the "Mapping" page: one of seven name/value maps at a time, chosen in the
// "List Selector", edited with two fields and Add, Replace and Delete.
#pragma once

#include "config_page.h"
#include "mapping.h"

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace setdesk {

class MappingPage : public ConfigPage {
    Q_OBJECT
  public:
    explicit MappingPage(ConfigApp& app);

    void on_init_dialog() override;
    bool on_apply() override;

    const MappingModel& model() const { return model_; }

  private:
    void choose(int selector);
    // Shows the model: rows, selection, fields, captions and what is enabled.
    void show_list();
    void show_state();

    MappingModel model_;
    std::vector<QRadioButton*> selectors_;
    QTreeWidget* list_;
    QLabel* name_label_;
    QLabel* data_label_;
    QLineEdit* name_;
    QLineEdit* data_;
    QPushButton* add_;
    QPushButton* replace_;
    QPushButton* delete_;
    bool showing_ = false; // the page itself changes the list's selection
};

} // namespace setdesk
