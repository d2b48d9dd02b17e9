// security_dialogs.h -- the dialogs of the Users, Groups and Access Control pages: new realm, group,
// user, path and class, the password change, and the pick of a user or group for a require line.
//
// Each checks its fields when OK is pressed; a refusal is shown in a message box, the fields named by it
// are emptied and the dialog stays open.
#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace setdesk {

// "New Authentication Realm" and "New Group": one name, refused when it is in `existing` (letter case
// ignored) or malformed.
class NewNameDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Kind { Realm, Group };
    NewNameDialog(QWidget* parent, Kind kind, std::vector<std::string> existing);

    std::string name() const;
    QLineEdit* name_field() const { return name_; }
    void accept() override;

  private:
    Kind kind_;
    std::vector<std::string> existing_;
    QLineEdit* name_;
};

// "New User": name and password twice.
class NewUserDialog : public QDialog {
    Q_OBJECT
  public:
    NewUserDialog(QWidget* parent, std::vector<std::string> existing);

    std::string name() const;
    std::string password() const;
    void accept() override;

  private:
    std::vector<std::string> existing_;
    QLineEdit* name_;
    QLineEdit* password_;
    QLineEdit* again_;
};

// "Change password for <user>": the old password is checked against the stored hash.
class ChangePasswordDialog : public QDialog {
    Q_OBJECT
  public:
    ChangePasswordDialog(QWidget* parent, const std::string& user, std::string stored);

    std::string password() const;
    void accept() override;

  private:
    std::string stored_;
    QLineEdit* old_;
    QLineEdit* new_;
    QLineEdit* again_;
};

// "New Protected Path": the URL path and its realm (the default realm preselected).
class NewPathDialog : public QDialog {
    Q_OBJECT
  public:
    NewPathDialog(QWidget* parent, std::vector<std::string> existing, const std::vector<std::string>& realms,
                  const std::string& default_realm);

    std::string path() const;
    std::string realm() const;
    void accept() override;

  private:
    std::vector<std::string> existing_;
    QLineEdit* path_;
    QComboBox* realm_;
};

// "New Allow Class" or "New Deny Class".
class NewClassDialog : public QDialog {
    Q_OBJECT
  public:
    NewClassDialog(QWidget* parent, const QString& list_word);

    std::string entry() const;
    void accept() override;

  private:
    QLineEdit* class_;
};

// "Available Users & Groups": the realm's users and [groups], sorted; a double-click confirms.
class PickUserDialog : public QDialog {
    Q_OBJECT
  public:
    PickUserDialog(QWidget* parent, const std::string& realm, std::vector<std::string> entries);

    // The chosen entry: a user name, or a group name in square brackets.
    std::string entry() const;
    QListWidget* list() const { return list_; }

  private:
    QListWidget* list_;
    QPushButton* ok_;
};

} // namespace setdesk
