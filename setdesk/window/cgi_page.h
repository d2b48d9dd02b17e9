// cgi_page.h -- the "CGI" page: shells, options and templates of the three CGI gateways.
#pragma once

#include "cgi.h"
#include "config_page.h"

class QCheckBox;
class QLineEdit;

namespace setdesk {

// model_ holds the CGI values between the registry read in on_init_dialog and the write in
// on_apply, and the fields only show and edit them.
class CgiPage : public ConfigPage {
    Q_OBJECT
  public:
    explicit CgiPage(ConfigApp& app);

    void on_init_dialog() override;
    bool on_kill_active() override;
    bool on_apply() override;

    // The values as of the last read, or as of the last time the page was left or applied.
    const CgiModel& model() const { return model_; }

  private:
    void show_values();
    void take_values();

    CgiModel model_;
    QLineEdit* win_exec_template_;
    QLineEdit* shell_exec_name_;
    QLineEdit* shell_exec_template_;
    QCheckBox* ncsa_extra_headers_;
    QLineEdit* cons_exec_name_;
    QLineEdit* cons_exec_option_;
    QLineEdit* cons_exec_option_debug_;
    QLineEdit* cons_exec_template_;
    QLineEdit* cons_init_template_;
    QLineEdit* cons_quiet_cmd_;
};

} // namespace setdesk
