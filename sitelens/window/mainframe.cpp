// mainframe.cpp -- the frame's menus and commands.
#include "mainframe.h"

#include "dialog.h"
#include "dialogs.h"
#include "exceptions.h"
#include "help.h"
#include "icons.h"
#include "messagebox.h"
#include "properties.h"
#include "watcher.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace portico::sitelens::window {

namespace ui = portico::ui;
namespace reg = portico::registry;

// Shown as a fatal error by make_document whenever the server or viewer settings cannot be read,
// and no tree window is made then.
constexpr const char* NOT_INSTALLED = "The Portico server must be installed to create a Web window";

// The watcher threads of one document: their notices reach the frame on its own thread.
struct MainFrame::Watching {
    // A weak reference, so a Watching never keeps its document alive after the last tree window
    // sharing it is gone.
    std::weak_ptr<SiteDocument> document;
    // Owned here; destroying a DirWatcher by clearing watchers_ is what ends its thread, which the
    // destructor and closeEvent rely on.
    std::vector<std::unique_ptr<DirWatcher>> watchers;
};

// Settings are read before the actions are built. make_actions must run before make_menus, because
// the menus fetch each action by name and action() returns nullptr for a name that was never
// added. The final update_commands gives the empty frame its start state: the Search, Tree and
// Window menus are hidden and the node commands are disabled.
MainFrame::MainFrame(reg::Key local_root, reg::Key server_root, std::string machine)
    : local_root_(std::move(local_root)), server_root_(std::move(server_root)), machine_(std::move(machine)),
      mdi_(new QMdiArea(this)) {
    setObjectName("mainFrame");
    setWindowTitle("Portico Sitelens");
    setWindowIcon(viewer_icon());
    // server_ok_ records whether the server settings could be read. server_ is the fallback that
    // start_tool and run_wizard use when no tree window is active. Each new tree rereads its own
    // settings in make_document.
    server_ok_ = read_server_settings(server_root_, server_);
    read_viewer_settings(local_root_, viewer_);
    mdi_->setObjectName("mdiArea");
    setCentralWidget(mdi_);
    make_actions();
    make_menus();
    statusBar()->setObjectName("statusBar");
    statusBar()->showMessage("Ready");
    // Switching between tree windows changes which node and document the commands act on, so their
    // enabled state is recomputed.
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { update_commands(); });
    resize(760, 520);
    update_commands();
}

MainFrame::~MainFrame() {
    watchers_.clear(); // the threads end before the windows they post to
    // The windows close as the frame goes: their notices must not reach a half-destroyed frame.
    for (TreeWindow* t : tree_windows())
        t->document()->disconnect(this);
    // This covers the subWindowActivated connection; the loop below also removes each sub-window's
    // destroyed handler, which add_window set up.
    mdi_->disconnect(this);
    for (QMdiSubWindow* sub : mdi_->subWindowList())
        sub->disconnect(this);
}

// Looks up an action by its objectName and returns nullptr for an unknown name. Most callers
// dereference the result at once, so every name they pass must be one added in make_actions.
QAction* MainFrame::action(const QString& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void MainFrame::make_actions() {
    // Each action is parented to the frame and kept in actions_ under its objectName. An empty key
    // sequence means no shortcut. A second action with the same name would replace the first in
    // the map while both stay children of the frame.
    auto add = [this](const char* name, const char* text, auto&& slot, QKeySequence key = {}) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        if (!key.isEmpty()) a->setShortcut(key);
        ui::on(a, &QAction::triggered, this, slot);
        actions_[name] = a;
        return a;
    };
    add(
        "newTree", "&New Tree...", [this] { new_tree(); }, QKeySequence("Ctrl+N"));
    add(
        "open", "&Open...", [this] { open_node(); }, QKeySequence("Ctrl+O"));
    add(
        "properties", "Properties...", [this] { show_properties(); }, QKeySequence("Alt+Return"));
    add(
        "browserPreview", "Browser Preview...", [this] { browser_preview(); }, QKeySequence("Ctrl+B"));
    add("preferences", "Preferences...", [this] { preferences(); });
    add("exit", "E&xit", [this] { close(); });
    add("findNode", "&Find Node...", [this] { find_node(); });
    add(
        "findNext", "Find &Next Node", [this] { find_next(); }, QKeySequence("F3"));
    // The five mode actions share one group, which is exclusive by default. Index i becomes
    // ViewMode(i), so the arrays must follow the ViewMode order: "viewTitle" at index 2 sets
    // ViewMode(2). update_commands checks modes_->actions()[int(mode)] on the same assumption.
    modes_ = new QActionGroup(this);
    const char* mode_names[] = {"viewHyperlink", "viewFileName", "viewTitle", "viewLabel", "viewUrl"};
    const char* mode_texts[] = {"&Hyperlink", "&File Name", "T&itle", "&Label", "&URL"};
    for (int i = 0; i < 5; ++i) {
        QAction* a = add(mode_names[i], mode_texts[i], [this, i] { set_view_mode(ViewMode(i)); });
        a->setCheckable(true);
        a->setChecked(i == 0);
        modes_->addAction(a);
    }
    // The slot does nothing. The toolbar's visibility is wired to this action's toggled signal in
    // make_menus, once toolbar_ exists.
    QAction* toolbar = add("viewToolbar", "&Toolbar", [] {});
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    QAction* status = add("viewStatusBar", "&Status Bar", [] {});
    status->setCheckable(true);
    status->setChecked(true);
    // Unlike the toolbar, the status bar already exists, so it is wired here.
    connect(status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    add(
        "refresh", "&Refresh", [this] { refresh(); }, QKeySequence("F5"));
    add(
        "stop", "St&op", [this] { stop(); }, QKeySequence("Esc"));
    add(
        "expand", "E&xpand", [this] { expand(); }, QKeySequence("+"));
    add(
        "collapse", "&Collapse", [this] { collapse(); }, QKeySequence("-"));
    add("serverAdmin", "&Server Admin ...", [this] { start_tool(Tool::Admin); });
    add("wordsift", "Word&sift ...", [this] { start_tool(Tool::Index); });
    add("imageMapEditor", "Image &Map Editor ...", [this] { start_tool(Tool::Spotdraw); });
    add("tallyView", "&TallyView ...", [this] { start_tool(Tool::Stats); });
    add("wizards", "&Wizards ...", [this] { wizards(); });
    add("newWindow", "&New Window", [this] { new_window(); });
    add("cascade", "&Cascade", [this] { mdi_->cascadeSubWindows(); });
    add("tile", "&Tile", [this] { mdi_->tileSubWindows(); });
    add("arrangeIcons", "&Arrange Icons", [this] { arrange_icons(); });
    struct Topic {
        const char* name;
        const char* text;
        const char* keyword;
    };
    static const Topic topics[] = {{"helpContents", "&Contents", "contents"},
                                   {"helpMenus", "&Menus", "menus"},
                                   {"helpIcons", "&Icons", "icons"},
                                   {"helpKeys", "&Keys", "keyboard"},
                                   {"helpCommandLine", "Command &Line", "command line"},
                                   {"helpIndex", "Inde&x", "index"},
                                   {"helpGlossary", "&Glossary", "glossary"}};
    for (const Topic& t : topics) {
        // The keyword is copied and its spaces turned into hyphens, so "command line" becomes
        // "command-line". It is captured by value because the lambda outlives the loop.
        std::string keyword = t.keyword;
        for (char& c : keyword)
            if (c == ' ') c = '-';
        QAction* a = add(t.name, t.text, [this, keyword] { ui::open_help(this, "sitelens.html", keyword); });
        // Only the Contents topic gets a shortcut, F1.
        if (std::string_view(t.name) == "helpContents") a->setShortcut(QKeySequence("F1"));
    }
    add("about", "&About Sitelens ...", [this] {
        ui::message_box(this, "Portico Sitelens\nSite viewer of the Portico web server suite, version 1.0",
                        "About Sitelens", ui::Icon::Information);
    });
}

// Builds the menu bar and toolbar from the actions made in make_actions. The same QAction appears
// in both, so enabling or disabling it in update_commands affects the menu item and the button
// together.
void MainFrame::make_menus() {
    QMenuBar* bar = menuBar();
    auto menu = [bar](const char* name, const char* title) {
        QMenu* m = bar->addMenu(title);
        m->setObjectName(name);
        return m;
    };
    QMenu* file = menu("fileMenu", "&File");
    for (const char* a : {"newTree", "open", "properties", "browserPreview"})
        file->addAction(action(a));
    file->addSeparator();
    file->addAction(action("preferences"));
    file->addSeparator();
    file->addAction(action("exit"));
    QMenu* search = menu("searchMenu", "&Search");
    search->addAction(action("findNode"));
    search->addAction(action("findNext"));
    QMenu* view = menu("viewMenu", "&View");
    for (QAction* a : modes_->actions())
        view->addAction(a);
    view->addSeparator();
    view->addAction(action("viewToolbar"));
    view->addAction(action("viewStatusBar"));
    view->addSeparator();
    view->addAction(action("refresh"));
    view->addAction(action("stop"));
    QMenu* tree = menu("treeMenu", "&Tree");
    tree->addAction(action("expand"));
    tree->addAction(action("collapse"));
    QMenu* tools = menu("toolsMenu", "T&ools");
    for (const char* a : {"serverAdmin", "wordsift", "imageMapEditor", "tallyView"})
        tools->addAction(action(a));
    tools->addSeparator();
    tools->addAction(action("wizards"));
    QMenu* window = menu("windowMenu", "&Window");
    for (const char* a : {"newWindow", "cascade", "tile", "arrangeIcons"})
        window->addAction(action(a));
    QMenu* help = menu("helpMenu", "&Help");
    for (const char* a : {"helpContents", "helpMenus", "helpIcons", "helpKeys", "helpCommandLine",
                          "helpIndex", "helpGlossary"})
        help->addAction(action(a));
    help->addSeparator();
    help->addAction(action("about"));
    // These three menus act on a tree window; update_commands hides them when there is none.
    tree_menus_ = {search, tree, window};

    toolbar_ = addToolBar("Toolbar");
    toolbar_->setObjectName("toolbar");
    toolbar_->setIconSize(QSize(24, 24));
    // Only these toolbar commands get icons and tips. For example, "&New Tree..." gives the tip
    // "New Tree" and "Find &Next Node" gives "Find Next Node".
    for (const char* a :
         {"newTree", "open", "properties", "browserPreview", "findNode", "findNext", "refresh", "stop"}) {
        QAction* command = action(a);
        command->setIcon(command_icon(a));
        // The tip names the command as the menu does, without its mnemonic or dots.
        command->setToolTip(command->text().remove('&').remove("...").trimmed());
    }
    for (const char* a : {"newTree", "open", "properties", "browserPreview"})
        toolbar_->addAction(action(a));
    toolbar_->addSeparator();
    for (const char* a : {"findNode", "findNext"})
        toolbar_->addAction(action(a));
    toolbar_->addSeparator();
    for (const char* a : {"refresh", "stop"})
        toolbar_->addAction(action(a));
    // Unchecking the action hides the toolbar. The toolbar starts visible, matching the action
    // checked in make_actions.
    connect(action("viewToolbar"), &QAction::toggled, toolbar_, &QWidget::setVisible);
}

// When no sub-window is active, falls back to the last one in the area's list, which is the most
// recently created. Returns nullptr if there are no sub-windows or the chosen one does not hold a
// TreeWindow.
TreeWindow* MainFrame::active_tree() const {
    QMdiSubWindow* sub = mdi_->activeSubWindow();
    if (!sub && !mdi_->subWindowList().isEmpty()) sub = mdi_->subWindowList().last();
    return sub ? qobject_cast<TreeWindow*>(sub->widget()) : nullptr;
}

// Collects every sub-window holding a TreeWindow, in creation order. Several windows may share one
// document (see new_window), so callers that act per document must allow for repeats.
QList<TreeWindow*> MainFrame::tree_windows() const {
    QList<TreeWindow*> list;
    for (QMdiSubWindow* sub : mdi_->subWindowList())
        if (auto* t = qobject_cast<TreeWindow*>(sub->widget())) list.append(t);
    return list;
}

// Null when there is no tree window or nothing is selected in it.
SiteNode* MainFrame::selected() const {
    TreeWindow* t = active_tree();
    return t ? t->selected_node() : nullptr;
}

// busy is true if any document in any window is scanning, so a scan in one window disables the
// node commands in all of them while Stop stays enabled. Find Next also needs a previous match in
// the active window's own document. Collapse and the view modes stay usable while busy.
void MainFrame::update_commands() {
    TreeWindow* tree = active_tree();
    SiteNode* node = tree ? tree->selected_node() : nullptr;
    bool busy = false;
    for (TreeWindow* t : tree_windows())
        busy = busy || t->document()->busy();
    for (QMenu* m : tree_menus_)
        m->menuAction()->setVisible(tree != nullptr);
    for (const char* a : {"open", "properties", "browserPreview", "wizards"})
        action(a)->setEnabled(node != nullptr && !busy);
    action("findNode")->setEnabled(tree && !busy);
    action("findNext")
        ->setEnabled(tree && !busy && last_found_ && tree->document() == last_search_document_.lock());
    action("refresh")->setEnabled(node && !busy);
    action("stop")->setEnabled(busy);
    action("expand")->setEnabled(node && !busy);
    action("collapse")->setEnabled(node != nullptr);
    for (const char* a : {"newWindow", "cascade", "tile", "arrangeIcons"})
        action(a)->setEnabled(tree != nullptr);
    for (QAction* a : modes_->actions())
        a->setEnabled(true);
    // setChecked emits toggled but not triggered, so syncing the check to the active tree does not
    // call set_view_mode. In the exclusive group it unchecks the other modes.
    if (tree) modes_->actions()[int(tree->view_mode())]->setChecked(true);
}

// Reads fresh settings for each new tree, so a tree opened later sees the current registry values.
// Returns nullptr, after the fatal error box, if either read fails.
std::shared_ptr<SiteDocument> MainFrame::make_document() {
    ServerSettings server;
    ViewerSettings viewer;
    if (!read_server_settings(server_root_, server) || !read_viewer_settings(local_root_, viewer)) {
        ui::message_box(this, NOT_INSTALLED, "Fatal Error", ui::Icon::Error);
        return nullptr;
    }
    viewer.check_external = viewer_.check_external; // Preferences may have changed it for this run
    return std::make_shared<SiteDocument>(local_root_, server_root_, machine_, std::move(server), viewer);
}

// Makes a tree window for a shared document and wires its signals to the frame, so a window opened
// by new_window shows the same nodes. The window takes the frame's current view mode, and
// WA_DeleteOnClose deletes the sub-window with its tree when it closes. Its size is 80% of the
// area, e.g. 640 by 480 in an 800 by 600 area.
QMdiSubWindow* MainFrame::add_window(std::shared_ptr<SiteDocument> document) {
    auto* tree = new TreeWindow(std::move(document));
    tree->set_view_mode(mode_);
    QMdiSubWindow* sub = mdi_->addSubWindow(tree);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(kind_pixmap(Kind::HTML));
    connect(tree, &TreeWindow::selection_changed, this, [this] { update_commands(); });
    connect(tree, &TreeWindow::activated, this, [this] { open_node(); });
    connect(tree, &TreeWindow::context_menu_requested, this, &MainFrame::node_menu);
    // An empty status text resets the bar to "Ready".
    connect(tree->document().get(), &SiteDocument::status_text, this, [this](const QString& text) {
        statusBar()->showMessage(text.isEmpty() ? QStringLiteral("Ready") : text);
    });
    connect(tree->document().get(), &SiteDocument::busy_changed, this, [this](bool busy) {
        update_commands();
        // A close that closeEvent put off because a scan was running is retried once the scan
        // ends. The zero-delay timer runs it from the event loop rather than inside this signal.
        if (!busy && close_pending_) QTimer::singleShot(0, this, &QWidget::close);
    });
    connect(sub, &QObject::destroyed, this,
            [this] { QTimer::singleShot(0, this, [this] { update_commands(); }); });
    sub->resize(mdi_->size() * 0.8);
    sub->show();
    return sub;
}

// The document is made and its window added before the root is scanned. On failure the window is
// closed before the message is shown. On success the root item is shown expanded, the title is set
// and the document's directories are watched. Returns true only in that last case.
bool MainFrame::open_tree(const std::string& url) {
    std::shared_ptr<SiteDocument> document = make_document();
    if (!document) return false;
    // The window is there while the root is scanned, so Stop and the status bar work.
    QPointer<QMdiSubWindow> sub = add_window(document);
    update_commands();
    std::string message;
    bool made = document->create(url, message);
    if (!sub) return false; // closed while the root was scanned
    if (!made) {
        sub->close();
        ui::message_box(this, message, ui::Icon::Error);
        return false;
    }
    auto* tree = qobject_cast<TreeWindow*>(sub->widget());
    tree->show_root();
    sub->setWindowTitle(document->title());
    if (QTreeWidgetItem* item = tree->item_for(document->root())) item->setExpanded(true);
    watch(document);
    update_commands();
    return true;
}

// Each watched directory gets one DirWatcher. A relative map entry is joined to server_root after
// forward_slashes, and the set keeps entries that resolve to the same path from getting two
// watchers. With an empty doc map the server root alone is watched; with neither, nothing is.
void MainFrame::watch(const std::shared_ptr<SiteDocument>& document) {
    // One watcher per directory of the document map; a remote server's directories are not here.
    if (!machine_.empty()) return;
    auto watching = std::make_unique<Watching>();
    watching->document = document;
    std::set<std::string> dirs;
    const ServerSettings& s = document->tree().server();
    for (const MapEntry& e : s.doc_map) {
        std::string d = forward_slashes(e.data);
        dirs.insert(is_absolute_path(d) ? d : join_path(s.server_root, d));
    }
    if (dirs.empty() && !s.server_root.empty()) dirs.insert(s.server_root);
    QPointer<MainFrame> self(this);
    // The callback runs on the watcher's thread. It queues the work on qApp's thread with the path
    // copied into the lambda, and the QPointer drops notices that arrive after the frame is gone.
    for (const std::string& d : dirs)
        watching->watchers.push_back(std::make_unique<DirWatcher>(d, [self](const std::string& path) {
            QMetaObject::invokeMethod(
                qApp,
                [self, p = QString::fromStdString(path)] {
                    if (self) self->files_changed(p);
                },
                Qt::QueuedConnection);
        }));
    // The frame owns the watchers from here until watchers_ is cleared in closeEvent or the
    // destructor.
    watchers_.push_back(std::move(watching));
}

// Each notice adds its path to pending_changes_ and restarts the single-shot timer. A burst of
// notices therefore ends in one pass, 300 ms after the last of them. The timer is made on the
// first notice and reused after that.
void MainFrame::files_changed(const QString& changed) {
    // Notices come in bursts (an editor writes a file in several steps): refresh once they settle.
    pending_changes_.insert(changed);
    if (!change_timer_) {
        change_timer_ = new QTimer(this);
        change_timer_->setSingleShot(true);
        connect(change_timer_, &QTimer::timeout, this, [this] {
            QSet<QString> paths;
            // Taking the whole set leaves pending_changes_ empty, so notices that arrive during
            // the pass wait for the next one.
            std::swap(paths, pending_changes_);
            std::set<SiteDocument*> seen;
            for (TreeWindow* t : tree_windows()) {
                SiteDocument* doc = t->document().get();
                // Documents with no root yet are skipped. seen makes sure a document shared by
                // several windows is handled once.
                if (!doc->root() || !seen.insert(doc).second) continue;
                if (doc->busy()) { // try again once the scan has ended
                    // The paths go back into the pending set and the timer restarts at 500 ms.
                    // Other documents in this pass are still handled now.
                    for (const QString& p : paths)
                        pending_changes_.insert(p);
                    change_timer_->start(500);
                    continue;
                }
                // The topmost nodes whose document changed, or whose document is in a changed directory.
                std::vector<SiteNode*> hits;
                std::vector<SiteNode*> stack{doc->root()};
                while (!stack.empty()) {
                    SiteNode* n = stack.back();
                    stack.pop_back();
                    bool hit = false;
                    // Nodes without a local path and external nodes never match, but their
                    // children are still searched. For a change to "/w/docs": the node
                    // "/w/docs/a.html" matches because its directory equals the path,
                    // "/w/docs/img/b.gif" matches because it lies under it, and an HtmlDir node
                    // "/w" matches because the path starts with its own.
                    if (!n->local_path.empty() && !n->has(FLAG_EXTERNAL)) {
                        QString local = QString::fromStdString(n->local_path);
                        for (const QString& p : paths) {
                            QString dir = local.left(local.lastIndexOf('/'));
                            if (local == p || dir == p || local.startsWith(p + '/') ||
                                (n->kind == Kind::HtmlDir && p.startsWith(local))) {
                                hit = true;
                                break;
                            }
                        }
                    }
                    // A matching node's children are not pushed, so only the topmost match in each
                    // branch is kept and refreshed.
                    if (hit) {
                        hits.push_back(n);
                        continue;
                    }
                    // Children are pushed in reverse so they are popped in their stored order.
                    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
                        stack.push_back(it->get());
                }
                for (SiteNode* n : hits) {
                    bool was_scanned = n->scanned;
                    // A hit that was never scanned and is neither broken nor an HtmlDir is left
                    // alone.
                    if (was_scanned || n->has(FLAG_BROKEN) || n->kind == Kind::HtmlDir) doc->refresh(*n);
                }
            }
            // The refreshes may have started scans, so the commands are recomputed.
            update_commands();
        });
    }
    change_timer_->start(300);
}

// Opens a tree for the dialog's URL when the dialog is accepted; open_tree reports any failure
// itself.
void MainFrame::new_tree() {
    NewTreeDialog dialog(this);
    if (ui::exec_modal(dialog) != QDialog::Accepted) return;
    open_tree(dialog.url());
}

// Opens a second window on the active tree's document. The title suffix is the number of tree
// windows after adding, counting every document: with two trees already open, the new title ends
// in ":3".
void MainFrame::new_window() {
    TreeWindow* tree = active_tree();
    if (!tree) return;
    QMdiSubWindow* sub = add_window(tree->document());
    sub->setWindowTitle(tree->document()->title() + QStringLiteral(":%1").arg(tree_windows().size()));
    if (auto* t = qobject_cast<TreeWindow*>(sub->widget()); t && t->document()->root())
        if (QTreeWidgetItem* item = t->item_for(t->document()->root())) item->setExpanded(true);
}

void MainFrame::arrange_icons() {
    // Minimised windows line up along the bottom edge, left to right, in the order they were
    // opened; a row that is full goes on above the last one.
    const QRect area = mdi_->viewport()->rect();
    int x = 0;
    // The viewport rect's bottom is its height minus one, so bottom starts at the height itself
    // and each window is placed with its lower edge there.
    int bottom = area.bottom() + 1;
    for (QMdiSubWindow* w : mdi_->subWindowList(QMdiArea::CreationOrder)) {
        if (!w->isMinimized()) continue;
        const QSize size = w->size();
        // With a 400-pixel-wide area and minimised windows of 160 by 30, the first two sit at x 0
        // and 160. The third would end at 480, so it starts a new row at x 0, 30 pixels higher.
        if (x > 0 && x + size.width() > area.width()) {
            x = 0;
            bottom -= size.height();
        }
        w->move(x, bottom - size.height());
        x += size.width();
    }
}

// The mode is remembered for windows opened later; of the open windows, only the active one
// changes.
void MainFrame::set_view_mode(ViewMode mode) {
    mode_ = mode;
    if (TreeWindow* t = active_tree()) t->set_view_mode(mode);
    update_commands();
}

// Refreshes the active tree's selected node.
void MainFrame::refresh() {
    if (TreeWindow* t = active_tree()) t->refresh_selected();
    update_commands();
}

// Stops every document that is scanning, not only the active one.
void MainFrame::stop() {
    for (TreeWindow* t : tree_windows())
        if (t->document()->busy()) t->document()->stop();
}

void MainFrame::expand() {
    if (TreeWindow* t = active_tree()) t->expand_selected();
}

void MainFrame::collapse() {
    if (TreeWindow* t = active_tree()) t->collapse_selected();
}

// On a deferred close, returns without closing; the busy_changed handler from add_window calls
// close again once the scan has ended. Otherwise the watchers end first, then every sub-window
// closes.
void MainFrame::closeEvent(QCloseEvent* event) {
    bool busy = false;
    for (TreeWindow* t : tree_windows())
        busy = busy || t->document()->busy();
    if (busy) { // a scan is on the stack below this event: end it, then close
        close_pending_ = true;
        stop();
        event->ignore();
        return;
    }
    // Clearing first ends the watcher threads before the windows their notices refer to are
    // closed.
    watchers_.clear();
    mdi_->closeAllSubWindows();
    event->accept();
}

// --- Find Node -------------------------------------------------------------------------------------

void MainFrame::find_node() {
    // No search runs without a tree window.
    if (!active_tree()) return;
    // The dialog starts from the last query. An accepted query replaces it, and a new search
    // starts from the selection.
    FindNodeDialog dialog(last_query_, this);
    if (ui::exec_modal(dialog) != QDialog::Accepted) return;
    last_query_ = dialog.query();
    run_search(false);
}

void MainFrame::find_next() {
    TreeWindow* t = active_tree();
    // These are the same conditions that enable Find Next in update_commands. They keep run_search
    // from starting from a last_found_ that belongs to another document.
    if (!t || !last_found_ || t->document() != last_search_document_.lock()) return;
    run_search(true);
}

// Needs an active tree; both callers check for one. A new search starts at the selection and Find
// Next at the last match, and either falls back to the root. Nothing is searched while the
// document is busy. Returns true only when a node is found and selected.
bool MainFrame::run_search(bool next) {
    TreeWindow* tree = active_tree();
    std::shared_ptr<SiteDocument> document = tree->document();
    SiteNode* start = next ? last_found_ : tree->selected_node();
    if (!start) start = document->root();
    if (!start || document->busy()) return false;
    SearchingBox box(QString::fromStdString(last_query_.text), this);
    box.setModal(true);
    ui::centre_window(box);
    box.show();
    bool cancelled = false;
    SiteNode* found = nullptr;
    {
        QPointer<TreeWindow> guard(tree);
        // The second argument is true for a new search and false for Find Next.
        found = sitelens::find_node(
            *start, !next, last_query_,
            [&](SiteNode& node) {
                box.show_url(QString::fromStdString(node.shown_url()));
                // Processing events keeps the box painted and lets its Cancel button register. It
                // also lets the tree window close, which guard detects.
                QApplication::processEvents();
                if (box.cancelled() || !guard) return false;
                // Local HTML pages and image maps not yet scanned are expanded along the way, so
                // the search reaches their links; external, virtual, broken and unverified nodes
                // are not expanded. A failed expansion ends the search.
                if (!node.scanned && !node.has(FLAG_EXTERNAL) && !node.has(FLAG_VIRTUAL) &&
                    (node.kind == Kind::HTML || node.kind == Kind::ImageMap) && !node.has(FLAG_BROKEN) &&
                    !node.has(FLAG_NOT_VERIFIED))
                    if (!document->expand(node)) return false;
                return !box.cancelled() && guard;
            },
            &cancelled);
        // If the tree window went away during the search, its document and nodes are not touched
        // further.
        if (!guard) return false;
    }
    box.hide();
    // The document is recorded even without a match, so Find Next stays tied to the document
    // searched last.
    last_search_document_ = document;
    if (found) {
        last_found_ = found;
        tree->select_node(found);
        update_commands();
        return true;
    }
    // A cancelled search keeps last_found_, so Find Next resumes from the earlier match. A search
    // that runs out clears it, which disables Find Next.
    if (!cancelled) {
        ui::message_box(this, "No match in the rest of your web.", next ? "Find Next" : "Find Node",
                        ui::Icon::Information);
        last_found_ = nullptr;
    }
    update_commands();
    return false;
}

// --- Open, Browser Preview, wizards and tools -------------------------------------------------------

bool MainFrame::create_directories(const std::string& path) {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty() || std::filesystem::is_directory(dir, error)) return true;
    std::filesystem::create_directories(dir, error);
    if (error || !std::filesystem::is_directory(dir, error)) {
        ui::message_box(this, "Problem creating directory", "Open Error", ui::Icon::Error);
        return false;
    }
    return true;
}

// The file's edit command is tried first, if there is one, then the open command; each is started
// detached in the file's own directory. The error is shown only when neither starts.
void MainFrame::open_file(const std::string& path) {
    std::string cwd = std::filesystem::path(path).parent_path().string();
    std::vector<std::string> edit = edit_arguments(path);
    if (!edit.empty() && launcher_.start_detached(edit, cwd)) return;
    if (launcher_.start_detached(open_arguments(path), cwd)) return;
    ui::message_box(this, "Sitelens cannot invoke an association for this file", path, ui::Icon::Error);
}

// The checks run in order. Nothing happens when busy or without a selection. Unverified nodes and
// broken external nodes are refused, and image maps go to the map editor. External nodes open
// their local copy after a Yes, and a directory opens its index document. A missing file is
// created first, by a wizard or as an empty file.
void MainFrame::open_node() {
    TreeWindow* tree = active_tree();
    SiteNode* node = selected();
    if (!tree || !node || tree->document()->busy()) return;
    std::shared_ptr<SiteDocument> document = tree->document();
    const ServerSettings& server = document->tree().server();
    if (node->has(FLAG_NOT_VERIFIED)) {
        ui::message_box(this, "This document is not accessible by Portico Sitelens", "Open Document",
                        ui::Icon::Error);
        return;
    }
    if (node->has(FLAG_BROKEN) && node->has(FLAG_EXTERNAL)) {
        ui::message_box(this, "This external document cannot be created by Portico Sitelens", "Open Document",
                        ui::Icon::Error);
        return;
    }
    if (node->kind == Kind::ImageMap) {
        std::string admin = admin_directory(server);
        // The map editor gets the map's URL file and runs in the server root; nothing after this
        // applies to image maps.
        launcher_.start(
            Tool::Spotdraw,
            map_editor_arguments(tool_command(local_root_, Tool::Spotdraw), machine_, node->url.file),
            server.server_root, {admin});
        return;
    }
    std::string path = node->local_path;
    if (node->has(FLAG_EXTERNAL)) {
        if (ui::message_box(
                this, "It is only possible to open a copy of an external document.\nDo you wish to continue?",
                "Open Document", ui::Icon::Question, ui::Buttons::YesNo) != ui::Answer::Yes)
            return;
        if (path.empty()) {
            ui::message_box(this, "Sitelens cannot invoke an association for this file", node->full_url,
                            ui::Icon::Error);
            return;
        }
        open_file(path);
        return;
    }
    if (node->kind == Kind::HtmlDir) {
        if (!server.index_doc || server.index_doc->empty()) {
            ui::message_box(this, "Server configuration must specify an index document to open",
                            "Open Document", ui::Icon::Error);
            return;
        }
        // The index document name is joined to the directory's path, so the file opened is that
        // index page rather than the directory.
        path = join_path(path, *server.index_doc);
    }
    if (path.empty()) {
        ui::message_box(this, "Sitelens cannot invoke an association for this file", node->shown_url(),
                        ui::Icon::Error);
        return;
    }
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        if (!create_directories(path)) return;
        // The dialog lists the wizards for the node's MIME type. Accepting with one selected runs
        // it on the missing path instead of opening a file.
        NewDocumentDialog dialog(wizards_for(local_root_, node->mime_type), this);
        if (ui::exec_modal(dialog) != QDialog::Accepted) return;
        if (const Wizard* wizard = dialog.selected()) {
            Wizard chosen = *wizard;
            run_wizard(*node, chosen, path);
            return;
        }
        // Opening for append creates the file empty and never truncates an existing one.
        std::ofstream created(path, std::ios::app);
        if (!created) {
            ui::message_box(this, "Problem creating document", "Open Error", ui::Icon::Error);
            return;
        }
    }
    open_file(path);
}

// An empty path means the node's own path. The wizard runs in the server root's "wizards"
// directory when there is one, else in the server root. It uses the active tree's settings, or the
// frame's when there is no tree.
void MainFrame::run_wizard(SiteNode& node, const Wizard& wizard, std::string path) {
    if (path.empty()) path = node.local_path;
    const ServerSettings& server = active_tree() ? active_tree()->document()->tree().server() : server_;
    std::string dir = join_path(server.server_root, "wizards");
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) dir = server.server_root;
    std::vector<std::string> args = wizard_arguments(wizard.command_line, path, machine_);
    launcher_.start(Tool::Wizard, args, dir, {dir});
}

// Lists the wizards for the selected node's MIME type and runs the chosen one on the node's path,
// after making the parent directory of a missing file.
void MainFrame::wizards() {
    SiteNode* node = selected();
    if (!node) return;
    std::vector<Wizard> list = wizards_for(local_root_, node->mime_type);
    if (list.empty()) {
        ui::message_box(this, "There are no wizards associated with the document type " + node->mime_type,
                        "Wizards", ui::Icon::Information);
        return;
    }
    SelectWizardDialog dialog(list, this);
    if (ui::exec_modal(dialog) != QDialog::Accepted || !dialog.selected()) return;
    Wizard chosen = *dialog.selected();
    std::error_code error;
    if (!node->local_path.empty() && !std::filesystem::exists(node->local_path, error) &&
        !create_directories(node->local_path))
        return;
    run_wizard(*node, chosen, node->local_path);
}

// The browser command is split into arguments and the node's preview URL is appended. A selection
// implies an active tree, so active_tree() is not null here.
void MainFrame::browser_preview() {
    SiteNode* node = selected();
    if (!node) return;
    std::vector<std::string> args = split_command(tool_command(local_root_, Tool::Browser));
    args.push_back(preview_url(*node));
    const ServerSettings& server = active_tree()->document()->tree().server();
    launcher_.start(Tool::Browser, args, server.server_root);
}

// The tool runs in the admin directory of the active tree's server, or of the frame's settings
// when there is no tree. That directory is also passed in launcher_.start's last argument.
void MainFrame::start_tool(Tool tool) {
    const ServerSettings& server = active_tree() ? active_tree()->document()->tree().server() : server_;
    std::string admin = admin_directory(server);
    launcher_.start(tool, tool_arguments(tool_command(local_root_, tool), machine_), admin, {admin});
}

void MainFrame::preferences() {
    reg::Key key;
    std::string browser = tool_command(local_root_, Tool::Browser);
    // The dialog shows the current browser command and the current external-check setting.
    PreferencesDialog dialog(QString::fromStdString(browser), viewer_.check_external, this);
    if (ui::exec_modal(dialog) != QDialog::Accepted) return;
    // The browser is stored only where the value already exists as a string.
    std::string stored;
    uint32_t type = 0;
    if (reg::open_key(local_root_, VIEWER_KEY, key) == reg::ERROR_SUCCESS &&
        reg::query_value(key, "BrowserCommand", type, stored) == reg::ERROR_SUCCESS && type == reg::REG_SZ)
        reg::set_string(key, "BrowserCommand", dialog.browser().toStdString());
    // The external check is kept in viewer_ and applied at once to every open document's tree;
    // make_document copies it into later documents.
    viewer_.check_external = dialog.verify();
    for (TreeWindow* t : tree_windows())
        t->document()->tree().set_checking_external(viewer_.check_external);
}

// page picks the sheet's tab; node_menu uses 0 to 3 for General, Diagnostics, Access Control and
// Activity.
void MainFrame::show_properties(int page) {
    TreeWindow* tree = active_tree();
    SiteNode* node = selected();
    if (!tree || !node) return;
    show_properties_sheet(this, *tree->document(), *node, tree->text_of(*node), page);
}

// Shown only with a selection. exec blocks until the menu closes, and each entry calls the same
// method as the matching frame command.
void MainFrame::node_menu(const QPoint& global) {
    if (!selected()) return;
    QMenu menu(this);
    menu.setObjectName("nodeMenu");
    menu.addAction("Open...", this, [this] { open_node(); });
    QMenu* properties = menu.addMenu("Properties");
    properties->addAction("General...", this, [this] { show_properties(0); });
    properties->addAction("Diagnostics...", this, [this] { show_properties(1); });
    properties->addAction("Access Control...", this, [this] { show_properties(2); });
    properties->addAction("Activity...", this, [this] { show_properties(3); });
    menu.addAction("Browser Preview...", this, [this] { browser_preview(); });
    menu.addAction("Wizards...", this, [this] { wizards(); });
    menu.exec(global);
}

} // namespace portico::sitelens::window
