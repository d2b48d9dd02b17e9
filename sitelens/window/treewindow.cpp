// treewindow.cpp -- the items of a tree window follow the model: made when a branch opens, dropped
// before the model drops their nodes, remade when a node has been scanned.
#include "treewindow.h"

#include "icons.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace portico::sitelens::window {

namespace {

// Whether a node may get children when it is opened.
bool may_have_children(const SiteNode& node) {
    if (node.scanned) return !node.children.empty();
    if (node.has(FLAG_BROKEN) || node.has(FLAG_NOT_VERIFIED)) return false;
    return node.kind == Kind::HTML || node.kind == Kind::ImageMap;
}

} // namespace

TreeWindow::TreeWindow(std::shared_ptr<SiteDocument> document, QWidget* parent)
    : QWidget(parent), document_(std::move(document)), tree_(new QTreeWidget(this)) {
    setObjectName("treeWindow");
    tree_->setObjectName("siteTree");
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setUniformRowHeights(true);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setExpandsOnDoubleClick(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
    setWindowTitle(document_->title());

    connect(tree_, &QTreeWidget::itemExpanded, this, &TreeWindow::on_expanded);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &TreeWindow::selection_changed);
    connect(tree_, &QTreeWidget::itemActivated, this, [this] { emit activated(); });
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* item = tree_->itemAt(at)) tree_->setCurrentItem(item);
        emit context_menu_requested(tree_->viewport()->mapToGlobal(at));
    });
    connect(document_.get(), &SiteDocument::children_dropping, this, &TreeWindow::on_children_dropping);
    connect(document_.get(), &SiteDocument::children_changed, this, &TreeWindow::on_children_changed);
    connect(document_.get(), &SiteDocument::busy_changed, this, [this](bool busy) {
        if (!busy && close_pending_) QTimer::singleShot(0, this, [this] { window()->close(); });
    });
    show_root();
}

TreeWindow::~TreeWindow() = default;

void TreeWindow::show_root() {
    if (!tree_->topLevelItemCount() && document_->root()) {
        QTreeWidgetItem* item = make_item(document_->root());
        tree_->addTopLevelItem(item);
        tree_->setCurrentItem(item);
        setWindowTitle(document_->title());
    }
}

SiteNode* TreeWindow::node_of(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<SiteNode*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

QString TreeWindow::text_of(const SiteNode& node) const {
    return QString::fromStdString(node_text(node, mode_));
}

QTreeWidgetItem* TreeWindow::make_item(SiteNode* node) {
    auto* item = new QTreeWidgetItem;
    item->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(node)));
    items_.insert(node, item);
    update_item(item);
    return item;
}

void TreeWindow::update_item(QTreeWidgetItem* item) {
    SiteNode* node = node_of(item);
    item->setText(0, text_of(*node));
    item->setData(0, Qt::DecorationRole, node_pixmap(*node));
    item->setToolTip(0, QString::fromStdString(node->shown_url()));
    item->setChildIndicatorPolicy(may_have_children(*node) ? QTreeWidgetItem::ShowIndicator
                                                           : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void TreeWindow::fill(QTreeWidgetItem* item) {
    SiteNode* node = node_of(item);
    if (item->childCount() || !node->scanned) return;
    QList<QTreeWidgetItem*> children;
    children.reserve(qsizetype(node->children.size()));
    for (auto& child : node->children)
        children.append(make_item(child.get()));
    item->addChildren(children);
}

void TreeWindow::drop_children(QTreeWidgetItem* item) {
    // Forget every item below, deepest last, then delete them (deleting an item deletes its children).
    QList<QTreeWidgetItem*> stack;
    for (int i = 0; i < item->childCount(); ++i)
        stack.append(item->child(i));
    while (!stack.isEmpty()) {
        QTreeWidgetItem* at = stack.takeLast();
        items_.remove(node_of(at));
        for (int i = 0; i < at->childCount(); ++i)
            stack.append(at->child(i));
    }
    qDeleteAll(item->takeChildren());
}

void TreeWindow::on_expanded(QTreeWidgetItem* item) {
    SiteNode* node = node_of(item);
    if (!node->scanned) {
        if (document_->busy()) { // one scan at a time: the branch opens once the other has ended
            tree_->collapseItem(item);
            return;
        }
        bool done = document_->expand(*node);
        // The document may have been closed meanwhile; the window stays until the scan returns.
        if (!done && !node->scanned) {
            tree_->collapseItem(item);
            return;
        }
    }
    fill(item);
}

void TreeWindow::on_children_dropping(SiteNode* node) {
    if (QTreeWidgetItem* item = items_.value(node, nullptr)) drop_children(item);
}

void TreeWindow::on_children_changed(SiteNode* node) {
    QTreeWidgetItem* item = items_.value(node, nullptr);
    if (!item) return;
    bool open = item->isExpanded();
    drop_children(item);
    update_item(item);
    if (open || tree_->currentItem() == item) fill(item);
    if (open && item->childCount()) item->setExpanded(true);
    if (item == tree_->currentItem()) emit selection_changed();
}

void TreeWindow::set_view_mode(ViewMode mode) {
    mode_ = mode;
    {
        // Each text set alone would make the view find and repaint its row: a quarter of a second over
        // 30,000 items. Rows are all one height and the only column does not follow its texts, so the
        // new texts need nothing from the view but one repaint.
        QSignalBlocker quiet(tree_->model());
        for (auto it = items_.begin(); it != items_.end(); ++it)
            it.value()->setText(0, text_of(*it.key()));
    }
    tree_->viewport()->update();
}

SiteNode* TreeWindow::selected_node() const {
    return node_of(tree_->currentItem());
}

void TreeWindow::select_node(SiteNode* node) {
    if (!node) return;
    std::vector<SiteNode*> path;
    for (SiteNode* at = node; at; at = at->parent)
        path.push_back(at);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        QTreeWidgetItem* item = items_.value(*it, nullptr);
        if (!item) return; // not a node of this tree
        if (*it != node) {
            fill(item);
            tree_->blockSignals(true); // already scanned: no scan to run on opening
            item->setExpanded(true);
            tree_->blockSignals(false);
        }
    }
    if (QTreeWidgetItem* item = items_.value(node, nullptr)) {
        tree_->setCurrentItem(item);
        tree_->scrollToItem(item);
    }
}

void TreeWindow::expand_selected() {
    if (QTreeWidgetItem* item = tree_->currentItem()) item->setExpanded(true);
}

void TreeWindow::collapse_selected() {
    if (QTreeWidgetItem* item = tree_->currentItem()) item->setExpanded(false);
}

void TreeWindow::refresh_selected() {
    QTreeWidgetItem* item = tree_->currentItem();
    SiteNode* node = node_of(item);
    if (!node || document_->busy()) return;
    document_->refresh(*node);
    if ((item = items_.value(node, nullptr))) {
        fill(item);
        item->setExpanded(item->childCount() > 0);
    }
}

void TreeWindow::closeEvent(QCloseEvent* event) {
    // A scan of this document is running below us on the stack: stop it and close once it returns.
    if (document_->busy()) {
        close_pending_ = true;
        document_->stop();
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace portico::sitelens::window
