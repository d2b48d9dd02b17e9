// realm_pane.h -- the realm list with "New Realm..." and "Delete Realm", as the Users and Groups pages
// both show it (each page has its own).
#pragma once

#include "config_app.h"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;

namespace setdesk {

class RealmPane : public QWidget {
    Q_OBJECT
  public:
    // `selected` runs whenever another realm is selected (also by refill); `written` after every change
    // the pane writes to the registry.
    RealmPane(QWidget* parent, ConfigApp& app, std::function<void(const std::string&)> selected,
              std::function<void()> written);

    // Fills the list with the realms and selects the default realm.
    void refill();
    std::string current() const;
    const std::string& default_realm() const { return default_realm_; }

    QComboBox* list() const { return list_; }
    QPushButton* new_button() const { return new_; }
    QPushButton* delete_button() const { return delete_; }

  private:
    void select(const std::string& realm);
    void new_realm();
    void delete_realm();
    void on_selection();

    ConfigApp& app_;
    std::function<void(const std::string&)> selected_;
    std::function<void()> written_;
    std::vector<std::string> realms_;
    std::string default_realm_;
    QComboBox* list_;
    QPushButton* new_;
    QPushButton* delete_;
    bool filling_ = false;
};

} // namespace setdesk
