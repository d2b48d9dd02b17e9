// mainframe.h -- the viewer's multiple-document frame: one window per site tree, the menus, toolbar
// and status bar, and the commands that act on the selected node or start the other tools.
#pragma once

#include "search.h"
#include "sitedocument.h"
#include "tools.h"
#include "treewindow.h"

#include <QMainWindow>
#include <QSet>

#include <map>
#include <memory>
#include <string>

class QAction;
class QActionGroup;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class QToolBar;

namespace portico::sitelens::window {

class MainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // `local_root`: this machine's registry (the viewer's settings); `server_root`: the registry of the
    // machine whose server is viewed; `machine`: its name ("" when local).
    MainFrame(registry::Key local_root, registry::Key server_root, std::string machine);
    ~MainFrame() override;

    // Opens a tree window on `url` (the server's home when empty); false with a message shown when
    // the tree cannot be made.
    bool open_tree(const std::string& url);

    TreeWindow* active_tree() const;
    QList<TreeWindow*> tree_windows() const;
    QMdiArea* mdi_area() const { return mdi_; }
    QAction* action(const QString& name) const; // by objectName
    Launcher& launcher() { return launcher_; }
    ViewMode view_mode() const { return mode_; }

    // The commands, as the menus run them.
    void new_tree();
    void open_node();
    void show_properties(int page = 0);
    void browser_preview();
    void preferences();
    void find_node();
    void find_next();
    void set_view_mode(ViewMode mode);
    void refresh();
    void stop();
    void expand();
    void collapse();
    void start_tool(Tool tool);
    void wizards();
    void new_window();
    void arrange_icons();

    // Refreshes the nodes of every tree whose document is `path` or lies in it (the watcher's notice).
    void files_changed(const QString& path);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void make_actions();
    void make_menus();
    void update_commands();
    QMdiSubWindow* add_window(std::shared_ptr<SiteDocument> document);
    std::shared_ptr<SiteDocument> make_document();
    bool run_search(bool next);
    void open_file(const std::string& path);
    bool create_directories(const std::string& path);
    void run_wizard(SiteNode& node, const Wizard& wizard, std::string path);
    void node_menu(const QPoint& global);
    void watch(const std::shared_ptr<SiteDocument>& document);
    SiteNode* selected() const;

    registry::Key local_root_;
    registry::Key server_root_;
    std::string machine_;
    ServerSettings server_;
    bool server_ok_ = false;
    ViewerSettings viewer_;
    QMdiArea* mdi_;
    QToolBar* toolbar_;
    std::map<QString, QAction*> actions_;
    QActionGroup* modes_;
    QList<QMenu*> tree_menus_; // Search, Tree and Window: shown only with a tree window
    ViewMode mode_ = ViewMode::Hyperlink;
    Launcher launcher_;
    FindQuery last_query_;
    SiteNode* last_found_ = nullptr;
    std::weak_ptr<SiteDocument> last_search_document_;
    bool close_pending_ = false;
    QSet<QString> pending_changes_; // paths the watchers reported, not yet refreshed
    QTimer* change_timer_ = nullptr;
    struct Watching;
    std::vector<std::unique_ptr<Watching>> watchers_;
};

} // namespace portico::sitelens::window
