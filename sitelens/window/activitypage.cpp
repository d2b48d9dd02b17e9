// activitypage.cpp -- the Activity page over the Qt-free log reader.
#include "activitypage.h"

#include "activity.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

namespace portico::sitelens::window {

namespace {

// Page that lists the access-log requests for one node over a chosen number of days, rebuilt from
// the log on each load.
class ActivityPage : public ui::PropertyPage {
  public:
    // The log path, the node's logged path and the index document are worked out once here and
    // kept for the page's lifetime. A server with no index document gives an empty string.
    ActivityPage(SiteDocument& document, const SiteNode& node)
        : ui::PropertyPage("Activity"),
          log_(access_log_path(document.server_root(), document.tree().server())), path_(logged_path(node)),
          index_doc_(document.tree().server().index_doc.value_or("")) {
        setObjectName("activityPage");
        auto* layout = new QVBoxLayout(this);
        auto* row = new QHBoxLayout;
        auto* label = new QLabel("Days:", this);
        days_ = new QSpinBox(this);
        days_->setObjectName("days");
        // The window runs from one day up to 3650 days (about ten years), and starts at a week.
        days_->setRange(1, 3650);
        days_->setValue(7);
        label->setBuddy(days_);
        auto* show = new QPushButton("Show", this);
        show->setObjectName("show");
        row->addWidget(label);
        row->addWidget(days_);
        row->addWidget(show);
        row->addStretch(1);
        layout->addLayout(row);
        list_ = new QTreeWidget(this);
        list_->setObjectName("requests");
        list_->setRootIsDecorated(false);
        list_->setHeaderLabels({"Status", "Request Time", " IP Address"});
        list_->setMinimumSize(440, 200);
        list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        layout->addWidget(list_);
        // Both clicking Show and finishing an edit in the spin box reread the log, so a new day
        // count takes effect either way.
        connect(show, &QPushButton::clicked, this, [this] { load(); });
        connect(days_, &QSpinBox::editingFinished, this, [this] { load(); });
    }

    // Fills the list when the sheet first shows the page, using the default of 7 days.
    void on_init_dialog() override { load(); }

    // Clears the list and rereads the whole log on each call, using the current time as "now" for
    // the day window. Each request becomes one row of status, time and address.
    void load() {
        list_->clear();
        for (const Request& r : read_activity(log_, path_, index_doc_, days_->value(), std::time(nullptr)))
            list_->addTopLevelItem(
                new QTreeWidgetItem({QString::fromStdString(r.status), QString::fromStdString(r.time),
                                     QString::fromStdString(r.address)}));
    }

  private:
    std::string log_, path_, index_doc_;
    QSpinBox* days_;
    QTreeWidget* list_;
};

} // namespace

std::unique_ptr<ui::PropertyPage> make_activity_page(SiteDocument& document, const SiteNode& node) {
    return std::make_unique<ActivityPage>(document, node);
}

} // namespace portico::sitelens::window
