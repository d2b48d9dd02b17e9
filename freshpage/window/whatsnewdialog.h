// whatsnewdialog.h -- the "What's New Wizard" dialog: the list of items, their fields, and Build It;
// "Choose Local HREF" for picking a page of the site as an item's hyperlink.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "siteconfig.h"
#include "whatsnew.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace freshpage {

using portico::freshpage::WhatsNewItem;
using portico::freshpage::WhatsNewPage;
using portico::wordsift::SiteConfig;

class ChooseHrefDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ChooseHrefDialog(const SiteConfig& site, QWidget* parent = nullptr);

    // The chosen directory, a "/" when it lacks one, and the file name as typed or chosen.
    std::string href() const;

  private:
    void show_files();

    const SiteConfig& site_;
    QListWidget* directories_;
    QLineEdit* file_name_;
    QListWidget* files_;
    QPushButton* ok_;
};

class WhatsNewDialog : public QDialog {
    Q_OBJECT
  public:
    // `page` is the page read from `path` (or a new one); `site` gives the local links to choose from;
    // `server_admin` signs a new page's footer.
    WhatsNewDialog(std::string path, WhatsNewPage page, SiteConfig site, std::string server_admin,
                   QWidget* parent = nullptr);

    const std::vector<WhatsNewItem>& items() const { return items_; }

  private:
    void new_item();
    void add();
    void remove();
    void change();
    void build();
    void browse();
    void select(int row);
    void show_item(const WhatsNewItem& item);
    WhatsNewItem fields() const;
    void clear_fields();
    void set_enabled(bool add, bool edit);

    std::string path_;
    WhatsNewPage page_;
    SiteConfig site_;
    std::string server_admin_;
    std::vector<WhatsNewItem> items_; // first shown first, written first

    QListWidget* list_;
    QLineEdit* title_;
    QLineEdit* hyperlink_;
    QPlainTextEdit* description_;
    QLineEdit* date_;
    QPushButton* add_;
    QPushButton* delete_;
    QPushButton* change_;
    QPushButton* build_;
};

} // namespace freshpage
