// logging_page.h -- the "Logging" page: log file names and directory, reverse lookups, tracing.
#pragma once

#include "config_page.h"
#include "logging.h"

#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace setdesk {

class LoggingPage : public ConfigPage {
    Q_OBJECT
  public:
    explicit LoggingPage(ConfigApp& app);

    void on_init_dialog() override;
    bool on_set_active() override;
    bool on_kill_active() override;
    bool on_apply() override;

    const LoggingModel& model() const { return model_; }

  private:
    void show_values();
    void take_values();

    LoggingModel model_;
    bool dns_edited_ = false; // the user changed the DNS box since it was last read
    QLineEdit* transfer_log_;
    QLineEdit* server_log_;
    QLineEdit* error_log_;
    QLineEdit* log_dir_;
    QCheckBox* dns_;
    std::vector<QCheckBox*> trace_boxes_;
    QPushButton* clear_tracing_;
};

} // namespace setdesk
