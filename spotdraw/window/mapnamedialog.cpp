// mapnamedialog.cpp -- the map-name dialog: caption and questions by mode, the list of maps.
#include "mapnamedialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "document.h"

namespace spotdraw {

// The mode picks the caption and whether the list can be used. The list is filled once, here, with
// whatever names list_map_names returns for this prompter.
MapNameDialog::MapNameDialog(NameMode mode, Prompter& prompter, QWidget* parent)
    : QDialog(parent), mode_(mode), prompter_(prompter) {
    setObjectName("MapNameDialog");
    setWindowTitle(mode == NameMode::open       ? "Open Which Map?"
                   : mode == NameMode::new_name ? "New Map's Name?"
                                                : "Map to Delete?");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("Map &name:", this);
    name_ = new QLineEdit(this);
    name_->setObjectName("name");
    name_->setMaxLength(63); // the longest name the list shows
    label->setBuddy(name_);
    maps_ = new QListWidget(this);
    maps_->setObjectName("maps");
    maps_->setMinimumSize(260, 160);
    for (const std::string& map : list_map_names(&prompter))
        maps_->addItem(QString::fromStdString(map));
    // In new_name mode the list stays visible but disabled. A name can then only be typed, so an
    // existing map cannot be picked by clicking it.
    maps_->setEnabled(mode != NameMode::new_name);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName("ok");
    // OK starts disabled because the name field starts empty. The textChanged handler below
    // enables it once the field holds any text.
    ok_->setEnabled(false);
    layout->addWidget(label);
    layout->addWidget(name_);
    layout->addWidget(maps_);
    layout->addWidget(buttons);

    // An empty name would name the ImageMaps key itself.
    connect(name_, &QLineEdit::textChanged, this,
            [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
    // Moving the current row copies its text into the name field. Empty text, which comes when
    // there is no current item, is ignored so that a typed name stays.
    connect(maps_, &QListWidget::currentTextChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) name_->setText(text);
    });
    // A double click fills the name and accepts in one step. It goes through the overridden
    // accept, so the replace and delete questions are still asked.
    connect(maps_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        name_->setText(item->text());
        accept();
    });
    // OK is routed to the override rather than straight to QDialog::accept, so that the checks
    // below run.
    connect(buttons, &QDialogButtonBox::accepted, this, &MapNameDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::string MapNameDialog::name() const {
    return name_->text().toStdString();
}

// Open mode accepts any non-empty name at once. New-name mode asks only when map_exists reports
// the name. Remove mode asks every time. Any answer but yes returns before QDialog::accept.
void MapNameDialog::accept() {
    // accept can also be reached by a double click, not only through the disabled OK button, so an
    // empty name is refused here too.
    if (name().empty()) return;
    if (mode_ == NameMode::new_name && map_exists(name()) &&
        prompter_.message("A map with this name already exists. Do you want to replace it?", Icon::question,
                          Buttons::yes_no) != Answer::yes)
        return;
    if (mode_ == NameMode::remove &&
        prompter_.message("This will permanently delete this image map. Are you sure?", Icon::question,
                          Buttons::yes_no) != Answer::yes)
        return;
    QDialog::accept();
}

} // namespace spotdraw
