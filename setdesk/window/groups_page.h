// groups_page.h -- the "Groups" page: realms, the groups of a realm, and their members. Every change is
// written at once.
#pragma once

#include "config_page.h"

#include <string>

class QListWidget;
class QPushButton;

namespace setdesk {

class RealmPane;

class GroupsPage : public ConfigPage {
    Q_OBJECT
  public:
    explicit GroupsPage(ConfigApp& app);

    void on_init_dialog() override;
    bool on_set_active() override;

    RealmPane* realms() const { return realms_; }

  private:
    void realm_selected(const std::string& realm);
    void group_selected();
    void fill_members();
    void update_buttons();
    std::string group() const;
    void written();

    void new_group();
    void delete_group();
    void add_member();
    void remove_member();

    std::string realm_;
    RealmPane* realms_;
    QListWidget* groups_;
    QPushButton* new_group_;
    QPushButton* delete_group_;
    QListWidget* non_members_;
    QListWidget* members_;
    QPushButton* add_;
    QPushButton* remove_;
};

} // namespace setdesk
