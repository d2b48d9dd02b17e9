// users_page.h -- the "Users" page: realms, the users of a realm with their passwords, and the groups a
// user belongs to. Every change is written at once.
#pragma once

#include "config_page.h"

#include <string>

class QListWidget;
class QPushButton;

namespace setdesk {

class RealmPane;

class UsersPage : public ConfigPage {
    Q_OBJECT
  public:
    explicit UsersPage(ConfigApp& app);

    void on_init_dialog() override;
    bool on_set_active() override;

    RealmPane* realms() const { return realms_; }

  private:
    void realm_selected(const std::string& realm);
    void user_selected();
    void fill_groups();
    void update_buttons();
    std::string user() const;
    void written();

    void new_user();
    void delete_user();
    void change_password();
    void add_to_group();
    void remove_from_group();

    std::string realm_;
    RealmPane* realms_;
    QListWidget* users_;
    QPushButton* new_user_;
    QPushButton* delete_user_;
    QPushButton* password_;
    QListWidget* available_;
    QListWidget* member_of_;
    QPushButton* add_;
    QPushButton* remove_;
};

} // namespace setdesk
