// mapping_page.cpp -- the "Mapping" page.
#include "mapping_page.h"

#include "exceptions.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ui = portico::ui;

namespace setdesk {

namespace {

// The list's two columns divide its width in halves, as its one tab stop does.
class HalvedList : public QTreeWidget {
  public:
    using QTreeWidget::QTreeWidget;

  protected:
    // The base class lays the list out first. Column 0 is then set to half the viewport width, and
    // because the header stretches its last section, column 1 takes the rest. For example, a
    // 401-pixel viewport gives column 0 200 pixels and column 1 the remaining 201.
    void resizeEvent(QResizeEvent* event) override {
        QTreeWidget::resizeEvent(event);
        header()->resizeSection(0, viewport()->width() / 2);
    }
};

} // namespace

MappingPage::MappingPage(ConfigApp& app) : ConfigPage(app, "Mapping") {
    setObjectName("mapping_page");

    auto* selector_box = new QGroupBox("List &Selector", this);
    auto* selector_grid = new QGridLayout(selector_box);
    // The selectors go in columns of four: button i sits in row i % 4, column i / 4, so i = 5
    // lands in row 1, column 1. Each button captures its own index and passes it to choose, which
    // reads that map and repaints the page.
    for (int i = 0; i < map_count; ++i) {
        auto* button = new QRadioButton(map_selectors[i].button, selector_box);
        button->setObjectName(QString("selector_%1").arg(i));
        selectors_.push_back(button);
        selector_grid->addWidget(button, i % 4, i / 4);
        ui::on(button, &QRadioButton::clicked, this, [this, i] { choose(i); });
    }

    list_ = new HalvedList(this);
    list_->setObjectName("map_list");
    list_->setColumnCount(2);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // A stretched last section together with HalvedList's resize keeps the two columns splitting
    // the width. With fixed, unclickable sections the user cannot reorder or sort the rows, so
    // list row numbers stay equal to the model's row numbers.
    list_->header()->setStretchLastSection(true);
    list_->header()->setSectionsMovable(false);
    list_->header()->setSectionsClickable(false);
    list_->setMinimumHeight(150);

    name_label_ = new QLabel(this);
    data_label_ = new QLabel(this);
    name_ = new QLineEdit(this);
    name_->setObjectName("map_name");
    name_->setMaxLength(255);
    data_ = new QLineEdit(this);
    data_->setObjectName("map_data");
    data_->setMaxLength(255);
    name_label_->setBuddy(name_);
    data_label_->setBuddy(data_);

    add_ = new QPushButton("&Add", this);
    add_->setObjectName("map_add");
    replace_ = new QPushButton("&Replace", this);
    replace_->setObjectName("map_replace");
    delete_ = new QPushButton("&Delete", this);
    delete_->setObjectName("map_delete");
    // With auto-default off, none of these buttons becomes the button that Enter presses in a
    // dialog, so Enter in a field adds, replaces or deletes nothing.
    for (QPushButton* button : {add_, replace_, delete_})
        button->setAutoDefault(false);

    auto* fields = new QGridLayout;
    fields->addWidget(name_label_, 0, 0);
    fields->addWidget(name_, 1, 0);
    fields->addWidget(data_label_, 2, 0);
    fields->addWidget(data_, 3, 0);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(replace_);
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    // The Add, Replace and Delete column sits in grid column 1 and spans all four rows of labels
    // and fields.
    fields->addLayout(buttons, 0, 1, 4, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(selector_box);
    // Stretch factor 1 sends any extra page height to the list, not to the selector box or the
    // fields.
    layout->addWidget(list_, 1);
    layout->addLayout(fields);

    // While showing_ is set, the change comes from the page itself and is ignored. Otherwise the
    // user's pick goes to the model as a row index, or -1 when nothing is selected, and both
    // fields are refilled from the model's values for that row.
    ui::on(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (showing_) return;
        const auto selected = list_->selectedItems();
        model_.select_row(selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.front()));
        name_->setText(qstr(model_.name_field()));
        data_->setText(qstr(model_.data_field()));
        show_state();
    });
    // textEdited fires only for user typing, not for setText, so filling the fields from the model
    // never feeds back into it.
    ui::on(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.type_name(str(text));
        show_state();
    });
    ui::on(data_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.type_data(str(text));
        show_state();
    });
    // Runs the model operation through a member pointer, marks the page modified, then rebuilds
    // the whole list because the operation may have added, changed or removed rows.
    auto edit = [this](void (MappingModel::*operation)()) {
        (model_.*operation)();
        set_modified();
        show_list();
    };
    ui::on(add_, &QPushButton::clicked, this, [edit] { edit(&MappingModel::add); });
    ui::on(replace_, &QPushButton::clicked, this, [edit] { edit(&MappingModel::replace); });
    ui::on(delete_, &QPushButton::clicked, this, [edit] { edit(&MappingModel::remove); });
    // This shows the model as it was constructed. The first map is read only when on_init_dialog
    // calls choose(0).
    show_list();
}

void MappingPage::on_init_dialog() {
    choose(0);
}

void MappingPage::choose(int selector) {
    // The guard's destructor calls show_list when choose exits, whether model_.choose returns or
    // throws. The exception still propagates after the list has been repainted.
    struct Show {
        MappingPage* page;
        ~Show() { page->show_list(); }
    } show{this}; // the list shows what was read also when the map could not be read whole
    model_.choose(app_.server_key, selector);
}

void MappingPage::show_list() {
    // clear and addTopLevelItem can emit itemSelectionChanged; showing_ keeps those signals from
    // resetting the model's selection.
    showing_ = true;
    list_->clear();
    for (const KeyValueList::Row& row : model_.list().rows())
        list_->addTopLevelItem(new QTreeWidgetItem(QStringList{qstr(row.name), qstr(row.data)}));
    name_->setText(qstr(model_.name_field()));
    data_->setText(qstr(model_.data_field()));
    showing_ = false;
    show_state();
}

void MappingPage::show_state() {
    showing_ = true;
    // The selection is rebuilt from model_.selected(). topLevelItem returns null for an index out
    // of range, such as -1, so nothing is left selected then.
    list_->clearSelection();
    if (QTreeWidgetItem* item = list_->topLevelItem(model_.selected())) {
        list_->setCurrentItem(item);
        item->setSelected(true);
        list_->scrollToItem(item);
    }
    showing_ = false;
    selectors_[static_cast<size_t>(model_.selector())]->setChecked(true);
    for (QRadioButton* button : selectors_)
        button->setEnabled(model_.selector_enabled());
    const QString name_caption = qstr(model_.name_caption());
    const QString data_caption = qstr(model_.data_caption());
    // The same two captions head the list columns and label the fields, so both change with the
    // chosen map.
    list_->setHeaderLabels({name_caption, data_caption});
    name_label_->setText(name_caption);
    data_label_->setText(data_caption);
    name_->setEnabled(model_.name_enabled());
    add_->setEnabled(model_.can_add());
    replace_->setEnabled(model_.can_replace());
    delete_->setEnabled(model_.can_delete());
}

bool MappingPage::on_apply() {
    // An unmodified page writes nothing and reports success.
    if (!is_modified()) return true;
    // The guard re-shows the list after store, even if store throws. In that case finish_apply is
    // skipped.
    struct Show {
        MappingPage* page;
        ~Show() { page->show_list(); }
    } show{this};
    model_.store(app_.server_key);
    finish_apply();
    return true;
}

} // namespace setdesk
