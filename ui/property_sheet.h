// property_sheet.h -- a tabbed property sheet of pages with OK, Cancel, "Apply Now" and Help.
//
// A page is initialised the first time it comes to the front, validated (kill active) before another
// page takes its place, and applied by OK and "Apply Now". A page that has written its values calls
// cancel_to_close(): from then on Cancel reads Close, because there is nothing left to cancel.
// Every page operation runs inside guard(), so an exception it lets escape is reported and the sheet
// stays open.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTabWidget;
class QMenu;

namespace portico::ui {

class PropertySheet;

class PropertyPage : public QWidget {
    Q_OBJECT
  public:
    explicit PropertyPage(QString caption);

    const QString& caption() const { return caption_; }
    PropertySheet* sheet() const { return sheet_; }
    bool is_initialised() const { return initialised_; }
    bool is_modified() const { return modified_; }

    // The modified mark: it enables "Apply Now".
    void set_modified(bool modified = true);
    // Cancel becomes Close: changes already written cannot be cancelled.
    void cancel_to_close();

    // Reads the page's values; called once, the first time the page comes to the front.
    virtual void on_init_dialog() {}
    // The page comes to the front; false sends it back.
    virtual bool on_set_active() { return true; }
    // The page is about to leave the front (or be applied): validate; false keeps it in front.
    virtual bool on_kill_active() { return true; }
    // Writes the page's values; false keeps the sheet open. OK and "Apply Now" call it also on a page
    // never shown (is_initialised() false), which has nothing to write.
    virtual bool on_apply() { return true; }
    // The sheet closes without applying.
    virtual void on_cancel() {}

  private:
    friend class PropertySheet;
    QString caption_;
    PropertySheet* sheet_ = nullptr;
    bool initialised_ = false;
    bool modified_ = false;
};

class PropertySheet : public QDialog {
    Q_OBJECT
  public:
    explicit PropertySheet(const QString& caption, QWidget* parent = nullptr);
    ~PropertySheet() override;

    // Adds a page as the next tab, captioned with the page's caption.
    PropertyPage* add_page(std::unique_ptr<PropertyPage> page);
    // Puts `page` in place of the page at `index` (which must not have been initialised yet).
    PropertyPage* replace_page(int index, std::unique_ptr<PropertyPage> page);

    int page_count() const;
    PropertyPage* page(int index) const;
    int active_index() const { return active_; }
    PropertyPage* active_page() const { return page(active_); }

    // Brings a page to the front as a click on its tab does; false when the active page refused to leave.
    bool set_active_page(int index);

    // The buttons' actions. apply_now() and press_ok() answer false when a page refused or failed.
    bool apply_now();
    bool press_ok();
    void press_cancel();
    void press_help();

    void cancel_to_close();
    bool cancel_is_close() const;

    // What Help does; by default nothing.
    void set_help_handler(std::function<void()> handler) { help_ = std::move(handler); }
    // An entry of the window's own menu (the context menu of the sheet's frame and tabs, also on Alt+Space).
    void add_window_menu_entry(const QString& text, std::function<void()> action);
    QMenu* window_menu() const { return window_menu_; }

    QTabWidget* tabs() const { return tabs_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* apply_button() const { return apply_; }
    QPushButton* help_button() const { return help_button_; }

    // Updates "Apply Now" from the pages' modified marks.
    void update_apply_button();

    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    bool activate(int index);
    bool apply_pages();
    void on_tab_changed(int index);

    QTabWidget* tabs_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* help_button_ = nullptr;
    QMenu* window_menu_ = nullptr;
    std::vector<PropertyPage*> pages_; // owned by the tab widget
    std::function<void()> help_;
    int active_ = -1;
    bool switching_ = false;
};

} // namespace portico::ui
