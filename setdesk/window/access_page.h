// access_page.h -- the "Access Control" page: protected URL paths, their order, their allow and deny
// classes and the users and groups authorised for them. Every change is written at once.
#pragma once

#include "access_paths.h"
#include "config_page.h"

#include <QColor>
#include <QListWidget>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QRadioButton;

namespace setdesk {

// A class list that shows whether it is the target of "New..." and "Delete": a frame drawn inside its
// border, yellow for the target, in the window colour otherwise.
class ClassListWidget : public QListWidget {
    Q_OBJECT
  public:
    explicit ClassListWidget(QWidget* parent);
    void set_target(bool target);
    bool is_target() const { return target_; }
    QColor frame_colour() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool target_ = false;
};

class AccessPage : public ConfigPage {
    Q_OBJECT
  public:
    explicit AccessPage(ConfigApp& app);

    void on_init_dialog() override;
    bool on_set_active() override;
    bool on_apply() override;

    const std::string& path() const { return path_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refill_paths(const std::string& select);
    void path_selected();
    void load();
    void show_record();
    void show_classes();
    void update_buttons();
    void written();
    // The list shown in the upper or lower class list for the current order.
    security::ClassList list_of(const ClassListWidget* widget) const;
    ClassListWidget* target() const;
    void set_target(ClassListWidget* widget);

    void new_path();
    void delete_path();
    void change_order(uint32_t order);
    void new_class();
    void delete_class();
    void add_authorized();
    void remove_authorized();

    security::ProtectedPath record_;
    std::string path_;
    bool had_target_ = false;
    bool loaded_ = false; // record_ holds the selected path as the registry does

    QListWidget* paths_;
    QPushButton* new_path_;
    QPushButton* delete_path_;
    QRadioButton* deny_allow_;
    QRadioButton* allow_deny_;
    QLabel* upper_title_;
    QLabel* lower_title_;
    ClassListWidget* upper_;
    ClassListWidget* lower_;
    QPushButton* new_class_;
    QPushButton* delete_class_;
    QLabel* realm_label_;
    QListWidget* authorized_;
    QPushButton* add_authorized_;
    QPushButton* remove_authorized_;
};

} // namespace setdesk
