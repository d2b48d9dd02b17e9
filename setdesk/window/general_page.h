// general_page.h -- the "General" page: working directory, administrator, run mode, server name,
// port and time-outs, and the sockets description.
#pragma once

#include "config_page.h"
#include "general.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace setdesk {

class GeneralPage : public ConfigPage {
    Q_OBJECT
  public:
    explicit GeneralPage(ConfigApp& app);

    void on_init_dialog() override;
    bool on_kill_active() override;
    bool on_apply() override;

    const GeneralModel& model() const { return model_; }

  private:
    void show_values();
    // Takes the fields into the model; false (with the message shown) when a number field holds none.
    bool take_values();

    GeneralModel model_;
    QLineEdit* server_root_;
    QLineEdit* server_admin_;
    QComboBox* run_mode_;
    QLineEdit* server_name_;
    QLineEdit* port_;
    QLineEdit* recv_;
    QLineEdit* send_;
    QLabel* vendor_;
};

} // namespace setdesk
