// accesspage.cpp -- the Access page. Every change is written at once, when it is confirmed, by the
// same operations the configuration program's Access Control page uses.
#include "accesspage.h"

#include "access_paths.h"
#include "dialog.h"
#include "groups.h"
#include "messagebox.h"
#include "names.h"
#include "realms.h"
#include "regops.h"
#include "siteconfig.h"
#include "users.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>

namespace portico::sitelens::window {

namespace sec = setdesk::security;
namespace reg = portico::registry;

// Compares without regard to case and returns the longest path that equals url_path or is its
// prefix ending at a '/' boundary, in its stored case, or "" when none covers it. Example: "/docs"
// and "/docs/private" against "/Docs/private/a.html" give "/docs/private", while "/doc" does not
// cover "/docs/a".
std::string covering_path(const std::vector<std::string>& paths, std::string_view url_path) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    std::string url = lower(url_path);
    std::string best;
    for (const std::string& p : paths) {
        std::string l = lower(p);
        bool covers = url == l || (url.starts_with(l) && (l.ends_with("/") || url[l.size()] == '/'));
        if (covers && p.size() > best.size()) best = p;
    }
    return best;
}

namespace {

QStringList to_list(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& s : items)
        list << QString::fromStdString(s);
    return list;
}

class AccessPage : public ui::PropertyPage {
  public:
    // External nodes get an empty node path, so no path is preselected and New starts blank. If
    // the server key does not open, server_ is reset and the page shows no paths, with every
    // button disabled.
    AccessPage(SiteDocument& document, const SiteNode& node)
        : ui::PropertyPage("Access"),
          node_path_(node.has(FLAG_EXTERNAL) ? std::string() : node.url.directory + node.url.file) {
        setObjectName("accessPage");
        if (reg::open_key(document.server_root(), SERVER_KEY, server_) != reg::ERROR_SUCCESS) server_ = {};
        auto* layout = new QVBoxLayout(this);

        auto* path_row = new QHBoxLayout;
        auto* path_label = new QLabel("URL Path:", this);
        paths_ = new QComboBox(this);
        paths_->setObjectName("paths");
        paths_->setMinimumWidth(220);
        path_label->setBuddy(paths_);
        auto* new_path = button("New...", "newPath");
        delete_path_ = button("Delete", "deletePath");
        path_row->addWidget(path_label);
        path_row->addWidget(paths_, 1);
        path_row->addWidget(new_path);
        path_row->addWidget(delete_path_);
        layout->addLayout(path_row);

        auto* users_box = new QGroupBox("Authorized Users && Groups", this);
        auto* users_layout = new QVBoxLayout(users_box);
        realm_ = new QLabel(users_box);
        realm_->setObjectName("realm");
        users_ = new QListWidget(users_box);
        users_->setObjectName("users");
        auto* users_buttons = new QHBoxLayout;
        remove_user_ = button("Remove", "removeUser");
        add_user_ = button("Add...", "addUser");
        users_buttons->addStretch(1);
        users_buttons->addWidget(remove_user_);
        users_buttons->addWidget(add_user_);
        users_layout->addWidget(realm_);
        users_layout->addWidget(users_);
        users_layout->addLayout(users_buttons);

        auto* class_box = new QGroupBox("Class Restrictions", this);
        auto* class_layout = new QVBoxLayout(class_box);
        order_ = new QComboBox(class_box);
        order_->setObjectName("order");
        order_->addItems({"Deny, then Allow", "Allow, then Deny"});
        class_layout->addWidget(order_);
        auto* lists = new QHBoxLayout;
        for (int i = 0; i < 2; ++i) {
            auto* column = new QVBoxLayout;
            list_labels_[i] = new QLabel(class_box);
            class_lists_[i] = new QListWidget(class_box);
            class_lists_[i]->setObjectName(i == 0 ? "firstClasses" : "thenClasses");
            auto* buttons = new QHBoxLayout;
            new_class_[i] = button("New...", i == 0 ? "newFirstClass" : "newThenClass");
            delete_class_[i] = button("Delete", i == 0 ? "deleteFirstClass" : "deleteThenClass");
            buttons->addWidget(new_class_[i]);
            buttons->addWidget(delete_class_[i]);
            column->addWidget(list_labels_[i]);
            column->addWidget(class_lists_[i]);
            column->addLayout(buttons);
            lists->addLayout(column);
        }
        class_layout->addLayout(lists);
        auto* boxes = new QHBoxLayout;
        boxes->addWidget(users_box);
        boxes->addWidget(class_box, 1);
        layout->addLayout(boxes, 1);

        // load_paths blocks this signal while it repopulates and calls show_path once itself.
        connect(paths_, &QComboBox::currentIndexChanged, this, [this] { show_path(); });
        // Each action runs inside guarded, so a registry operation that throws shows its message
        // and the page is redrawn from what was actually stored.
        connect(new_path, &QPushButton::clicked, this, [this] { guarded([this] { new_protected_path(); }); });
        connect(delete_path_, &QPushButton::clicked, this,
                [this] { guarded([this] { delete_protected_path(); }); });
        connect(add_user_, &QPushButton::clicked, this, [this] { guarded([this] { add_user(); }); });
        connect(remove_user_, &QPushButton::clicked, this, [this] { guarded([this] { remove_user(); }); });
        // activated fires only on the user's choice, not on show_path's setCurrentIndex. The order
        // is written at once, and show_path then swaps the column labels and their contents.
        connect(order_, &QComboBox::activated, this, [this](int index) {
            guarded([&] {
                sec::set_order(server_, current_path(),
                               index == 0 ? sec::ORDER_DENY_ALLOW : sec::ORDER_ALLOW_DENY);
            });
            show_path();
        });
        // `i` is captured by value because the lambdas outlive the loop.
        for (int i = 0; i < 2; ++i) {
            connect(new_class_[i], &QPushButton::clicked, this,
                    [this, i] { guarded([&] { new_class(i); }); });
            connect(delete_class_[i], &QPushButton::clicked, this,
                    [this, i] { guarded([&] { delete_class(i); }); });
        }
        connect(users_, &QListWidget::currentRowChanged, this, [this] { update_buttons(); });
        for (auto* l : class_lists_)
            connect(l, &QListWidget::currentRowChanged, this, [this] { update_buttons(); });
    }

    // Selects the stored path that covers the node's URL. The paths are listed here to find it and
    // again inside load_paths.
    void on_init_dialog() override {
        guarded([this] {
            load_paths(covering_path(
                server_.is_open() ? sec::list_paths(server_) : std::vector<std::string>{}, node_path_));
        });
    }

  private:
    QPushButton* button(const char* text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        return b;
    }

    // Only std::exception is caught; anything else propagates to the caller.
    template <typename F>
    void guarded(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            ui::message_box(this, e.what(), ui::Icon::Exclamation);
            show_path();
        }
    }

    std::string current_path() const { return paths_->currentText().toStdString(); }

    // The class list shown first holds the classes the order reads first.
    sec::ClassList list_of(int column) const {
        // Column 0 holds Allow when the combo reads "Allow, then Deny" (index 1), else Deny;
        // column 1 holds the other. show_path keeps the combo in step with the stored order.
        bool allow_first = order_->currentIndex() == 1;
        return (column == 0) == allow_first ? sec::ClassList::Allow : sec::ClassList::Deny;
    }

    // `select` is matched ignoring case (MatchFixedString). When no path matches, the first path
    // is selected, or none if the list is empty.
    void load_paths(const std::string& select) {
        QSignalBlocker block(paths_);
        paths_->clear();
        if (server_.is_open()) paths_->addItems(to_list(sec::list_paths(server_)));
        int at = paths_->findText(QString::fromStdString(select), Qt::MatchFixedString);
        paths_->setCurrentIndex(at >= 0 ? at : (paths_->count() ? 0 : -1));
        show_path();
    }

    // Everything is cleared first, so a failed load leaves empty lists, the bare "Realm: " label
    // and buttons enabled only by the selection.
    void show_path() {
        users_->clear();
        for (auto* l : class_lists_)
            l->clear();
        realm_->setText("Realm: ");
        if (paths_->currentIndex() < 0 || !server_.is_open()) {
            update_buttons();
            return;
        }
        sec::ProtectedPath p;
        try {
            p = sec::load_path(server_, current_path());
        } catch (const std::exception& e) {
            ui::message_box(this, e.what(), ui::Icon::Exclamation);
            update_buttons();
            return;
        }
        realm_->setText(QString("Realm: %1").arg(QString::fromStdString(p.realm)));
        for (const std::string& line : p.require)
            users_->addItem(QString::fromStdString(sec::require_entry(line)));
        {
            QSignalBlocker block(order_);
            order_->setCurrentIndex(p.order == sec::ORDER_ALLOW_DENY ? 1 : 0);
        }
        // Column 0 is filled with the list the order reads first, matching list_of, so rows map
        // back to the right stored list.
        bool allow_first = p.order == sec::ORDER_ALLOW_DENY;
        list_labels_[0]->setText(allow_first ? "Allow classes:" : "Deny classes:");
        list_labels_[1]->setText(allow_first ? "... then Deny classes:" : "... then Allow classes:");
        class_lists_[0]->addItems(to_list(allow_first ? p.allow : p.deny));
        class_lists_[1]->addItems(to_list(allow_first ? p.deny : p.allow));
        update_buttons();
    }

    // A selected path can be deleted only when sec::path_deletable accepts it; every other button
    // needs only a selected path, plus a selected row for the removals.
    void update_buttons() {
        bool path = paths_->currentIndex() >= 0;
        delete_path_->setEnabled(path && sec::path_deletable(current_path()));
        add_user_->setEnabled(path);
        remove_user_->setEnabled(path && users_->currentRow() >= 0);
        order_->setEnabled(path);
        for (int i = 0; i < 2; ++i) {
            new_class_[i]->setEnabled(path);
            delete_class_[i]->setEnabled(path && class_lists_[i]->currentRow() >= 0);
        }
    }

    // Proposes the node's path and the server's default realm. The text is only trimmed here, and
    // an error thrown by create_path is shown by guarded.
    void new_protected_path() {
        QDialog dialog(this);
        dialog.setObjectName("NewProtectedPathDialog");
        dialog.setWindowTitle("New Protected Path");
        auto* form = new QFormLayout(&dialog);
        auto* path = new QLineEdit(QString::fromStdString(node_path_), &dialog);
        path->setObjectName("path");
        path->setMinimumWidth(260);
        auto* realm = new QComboBox(&dialog);
        realm->setObjectName("realm");
        realm->addItems(to_list(sec::list_realms(server_)));
        realm->setCurrentText(QString::fromStdString(sec::default_realm(server_)));
        form->addRow("URL Path:", path);
        form->addRow("Realm:", realm);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        form->addRow(buttons);
        if (ui::exec_modal(dialog) != QDialog::Accepted) return;
        std::string p = path->text().trimmed().toStdString();
        sec::create_path(server_, p, realm->currentText().toStdString());
        load_paths(p);
    }

    void delete_protected_path() {
        if (ui::message_box(
                this,
                "This will immediately remove all access control for the selected path. Are you sure "
                "you want to do this?",
                ui::Icon::Question, ui::Buttons::YesNo) != ui::Answer::Yes)
            return;
        sec::delete_path(server_, current_path());
        // With no name to select, the first remaining path is shown.
        load_paths({});
    }

    // Groups are listed in brackets before users, and the list is empty when the path has no
    // realm. Each added line is pushed onto p.require, so a line already stored, or chosen twice,
    // is written only once.
    void add_user() {
        sec::ProtectedPath p = sec::load_path(server_, current_path());
        QDialog dialog(this);
        dialog.setObjectName("AvailableUsersDialog");
        dialog.setWindowTitle("Available Users & Groups");
        auto* layout = new QVBoxLayout(&dialog);
        auto* list = new QListWidget(&dialog);
        list->setObjectName("available");
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setMinimumSize(240, 200);
        if (!p.realm.empty()) {
            for (const std::string& g : sec::list_groups(server_, p.realm))
                list->addItem(QString("[%1]").arg(QString::fromStdString(g)));
            list->addItems(to_list(sec::list_users(server_, p.realm)));
        }
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(list);
        layout->addWidget(buttons);
        if (ui::exec_modal(dialog) != QDialog::Accepted) return;
        for (QListWidgetItem* item : list->selectedItems()) {
            std::string line = sec::require_line(item->text().toStdString());
            if (std::find(p.require.begin(), p.require.end(), line) != p.require.end()) continue;
            sec::add_require_line(server_, current_path(), line);
            p.require.push_back(line);
        }
        show_path();
    }

    // Rows match p.require positions because show_path adds one item per line, in order. The path
    // is reloaded so the row maps to the lines stored now, and then all of them are rewritten
    // without that one.
    void remove_user() {
        int row = users_->currentRow();
        sec::ProtectedPath p = sec::load_path(server_, current_path());
        if (row < 0 || size_t(row) >= p.require.size()) return;
        p.require.erase(p.require.begin() + row);
        sec::rewrite_require_lines(server_, current_path(), p.require);
        show_path();
    }

    // The entry is checked before anything is written. The need for reverse lookup is tested
    // before the class is added, and lookup is turned on only after the add succeeds.
    void new_class(int column) {
        sec::ClassList list = list_of(column);
        QDialog dialog(this);
        dialog.setObjectName("NewClassDialog");
        dialog.setWindowTitle(QString("New %1 Class").arg(QString::fromUtf8(sec::class_list_word(list))));
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel("A partial domain name, a partial IP address, or \"all\":", &dialog));
        auto* entry = new QLineEdit(&dialog);
        entry->setObjectName("entry");
        layout->addWidget(entry);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        if (ui::exec_modal(dialog) != QDialog::Accepted) return;
        std::string text = entry->text().trimmed().toStdString();
        if (std::string problem = sec::class_problem(text); !problem.empty()) {
            ui::message_box(this, problem, ui::Icon::Exclamation);
            return;
        }
        bool lookup = sec::needs_reverse_lookup(server_, text);
        sec::add_class(server_, current_path(), list, text);
        if (lookup) {
            sec::enable_reverse_lookup(server_);
            ui::message_box(this, sec::REVERSE_LOOKUP_NOTICE, ui::Icon::Information);
        }
        show_path();
    }

    // list_of maps the column to Allow or Deny the same way show_path filled it, and the chosen
    // list is rewritten without the removed row.
    void delete_class(int column) {
        sec::ClassList list = list_of(column);
        int row = class_lists_[column]->currentRow();
        sec::ProtectedPath p = sec::load_path(server_, current_path());
        std::vector<std::string>& entries = list == sec::ClassList::Allow ? p.allow : p.deny;
        if (row < 0 || size_t(row) >= entries.size()) return;
        entries.erase(entries.begin() + row);
        sec::rewrite_classes(server_, current_path(), list, entries);
        show_path();
    }

    std::string node_path_;
    reg::Key server_;
    QComboBox* paths_;
    QPushButton* delete_path_;
    QLabel* realm_;
    QListWidget* users_;
    QPushButton *remove_user_, *add_user_;
    QComboBox* order_;
    QLabel* list_labels_[2];
    QListWidget* class_lists_[2];
    QPushButton* new_class_[2];
    QPushButton* delete_class_[2];
};

} // namespace

// The page is returned to the caller as a plain PropertyPage; the AccessPage type itself stays
// inside this file.
std::unique_ptr<ui::PropertyPage> make_access_page(SiteDocument& document, const SiteNode& node) {
    return std::make_unique<AccessPage>(document, node);
}

} // namespace portico::sitelens::window
