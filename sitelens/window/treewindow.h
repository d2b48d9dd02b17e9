// treewindow.h -- one window of the frame: a site tree shown as a tree of items, one per node, made
// as the user opens branches. Several windows may show one document (Window, New Window).
#pragma once

#include "search.h"
#include "sitedocument.h"

#include <QHash>
#include <QTreeWidget>
#include <QWidget>

#include <memory>

namespace portico::sitelens::window {

class TreeWindow : public QWidget {
    Q_OBJECT
  public:
    explicit TreeWindow(std::shared_ptr<SiteDocument> document, QWidget* parent = nullptr);
    ~TreeWindow() override;

    const std::shared_ptr<SiteDocument>& document() const { return document_; }
    QTreeWidget* tree_widget() const { return tree_; }

    // Shows the root (once the document has one).
    void show_root();

    ViewMode view_mode() const { return mode_; }
    void set_view_mode(ViewMode mode);

    SiteNode* selected_node() const;
    // Makes items down to the node, opens its parents and selects it.
    void select_node(SiteNode* node);
    QTreeWidgetItem* item_for(SiteNode* node) const { return items_.value(node, nullptr); }
    // The node an item of any tree window shows; nullptr for none.
    static SiteNode* node_of(const QTreeWidgetItem* item);

    // The selected node's branch opened (scanning it when needed) or closed.
    void expand_selected();
    void collapse_selected();
    // Drops the selected node's children and scans it afresh.
    void refresh_selected();

    // The node's text in the current mode.
    QString text_of(const SiteNode& node) const;

  signals:
    void selection_changed();
    void context_menu_requested(const QPoint& global);
    void activated(); // a node was double-clicked or Enter pressed

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QTreeWidgetItem* make_item(SiteNode* node);
    void fill(QTreeWidgetItem* item);          // items for the node's children
    void drop_children(QTreeWidgetItem* item); // removes them
    void update_item(QTreeWidgetItem* item);
    void on_expanded(QTreeWidgetItem* item);
    void on_children_dropping(SiteNode* node);
    void on_children_changed(SiteNode* node);

    std::shared_ptr<SiteDocument> document_;
    QTreeWidget* tree_;
    QHash<SiteNode*, QTreeWidgetItem*> items_;
    ViewMode mode_ = ViewMode::Hyperlink;
    bool close_pending_ = false;
};

} // namespace portico::sitelens::window
