// mainframe.h -- CMainFrame: the "Image Map Editor" window with its menus, toolbar and two-pane status
// bar around the map view; it holds the one document and carries out the File and Edit commands.
#pragma once

#include <QMainWindow>
#include <map>
#include <memory>
#include <string>

#include "document.h"
#include "mapview.h"

class QLabel;

namespace spotdraw {

// The clipboard format of hotspots between editors.
constexpr const char* CLIPBOARD_FORMAT = "WWW ImageMap Editor";

// Message boxes captioned with the application's title, and the map-name dialog.
class WindowPrompter : public Prompter {
  public:
    explicit WindowPrompter(QWidget* owner) : owner_(owner) {}
    Answer message(std::string_view text, Icon icon, Buttons buttons = Buttons::ok) override;
    std::optional<std::string> map_name(NameMode mode) override;

  private:
    QWidget* owner_;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    CMainFrame();
    ~CMainFrame() override;

    CSpotdrawDoc& document() { return doc_; }
    CSpotdrawView& view() { return *view_; }
    Prompter& prompter() { return prompter_; }
    // The action of a menu or toolbar command by its objectName ("file_new", "tool_polygon", ...).
    QAction* action(const std::string& name) const;
    QLabel* url_pane() const { return url_pane_; }
    QLabel* position_pane() const { return position_pane_; }

    // Opens the map named on the command line; a new map when it cannot be opened.
    void open_from_command_line(const std::string& name);
    // Enables, checks and titles everything after a change.
    void update_ui();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QAction* add_action(const std::string& name, const QString& text, const QKeySequence& shortcut = {});
    void build_menus_and_toolbar();
    void after_document_replaced();
    void select_image();
    void copy();
    void paste();
    void about();

    CSpotdrawDoc doc_;
    WindowPrompter prompter_{this};
    CSpotdrawView* view_ = nullptr;
    QLabel* url_pane_ = nullptr;
    QLabel* position_pane_ = nullptr;
    std::map<std::string, QAction*> actions_;
    bool paste_available_ = false; // the clipboard offers our format: asked only when it changes
};

} // namespace spotdraw
