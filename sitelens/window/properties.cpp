// properties.cpp -- the pages of a node's property sheet.
#include "properties.h"

#include "accesspage.h"
#include "activitypage.h"
#include "dialog.h"
#include "icons.h"
#include "property_sheet.h"

#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace portico::sitelens::window {

namespace ui = portico::ui;

namespace {

QString or_none(const std::string& text) {
    return text.empty() ? QStringLiteral("(none)") : QString::fromStdString(text);
}

// Kinds that stand for something other than a document of their own.
bool has_document(const SiteNode& node) {
    // Of all kinds, only the eight listed here get no Document Properties box on the General page;
    // every other kind gets one, Unknown included.
    switch (node.kind) {
    case Kind::MailTo:
    case Kind::Telnet:
    case Kind::News:
    case Kind::Stats:
    case Kind::ZeroStats:
    case Kind::CycleAccess:
    case Kind::CycleErrors:
    case Kind::CycleAll:
        return false;
    default:
        return true;
    }
}

// The server's own functions (statistics, log cycling) carry the "Special" legend beside Virtual.
bool is_special_function(Kind kind) {
    // Used only when the legend loop reaches the Virtual entry. These kinds then get a Special row
    // right after Virtual's place, even when the node lacks FLAG_VIRTUAL.
    switch (kind) {
    case Kind::Special:
    case Kind::Stats:
    case Kind::ZeroStats:
    case Kind::CycleAccess:
    case Kind::CycleErrors:
    case Kind::CycleAll:
        return true;
    default:
        return false;
    }
}

// Plain text shows node strings literally, even ones that look like markup. Selection lets the
// user copy a URL or path. Word wrap with a 300-pixel minimum keeps long values inside the form.
// The object name lets each field be found by name.
QLabel* value_label(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    label->setMinimumWidth(300);
    return label;
}

class GeneralPage : public ui::PropertyPage {
  public:
    // Two columns: the Link and Document group boxes on the left, taking the spare width, and the
    // legend of the node's states on the right.
    explicit GeneralPage(const SiteNode& node) : ui::PropertyPage("General") {
        setObjectName("generalPage");
        auto* layout = new QHBoxLayout(this);
        auto* fields = new QVBoxLayout;
        auto* link = new QGroupBox("Link Properties", this);
        auto* link_form = new QFormLayout(link);
        link_form->addRow("Hyperlink:", value_label(or_none(node.link_text), "hyperlink", link));
        link_form->addRow("Label:", value_label(or_none(node.label), "label", link));
        link_form->addRow("URL:", value_label(or_none(node.full_url), "url", link));
        fields->addWidget(link);
        if (has_document(node)) {
            auto* doc = new QGroupBox("Document Properties", this);
            doc->setObjectName("documentProperties");
            auto* form = new QFormLayout(doc);
            form->addRow("Title:", value_label(or_none(node.title), "title", doc));
            form->addRow("File Name:", value_label(or_none(node.local_path), "fileName", doc));
            form->addRow("Type:", value_label(or_none(node.mime_type), "type", doc));
            // Rounds up to whole kilobytes, so 1 byte and 1024 bytes both give 1 K, and 1025 gives
            // 2 K. A size of 0 shows as 0 K; a negative size means unknown and shows as (none).
            QString size = node.size >= 0 ? QString("%1 K bytes").arg((node.size + 1023) / 1024) : "(none)";
            form->addRow("Size:", value_label(size, "size", doc));
            // A time of 0 or less counts as unknown. Any other value is seconds since the epoch,
            // shown in local time.
            QString modified =
                node.modified > 0
                    ? QDateTime::fromSecsSinceEpoch(node.modified).toString("yyyy-MM-dd hh:mm:ss")
                    : "(none)";
            form->addRow("Modified:", value_label(modified, "modified", doc));
            fields->addWidget(doc);
        }
        fields->addStretch(1);
        layout->addLayout(fields, 1);

        // The legend of each state the node is in.
        auto* legend = new QVBoxLayout;
        // Icon and label are parented to the page, and each row's layout joins `legend`. Each
        // label is named "legend " plus its text, e.g. "legend Broken".
        auto add_legend = [&](const QPixmap& pixmap, const char* text) {
            auto* row = new QHBoxLayout;
            auto* icon = new QLabel(this);
            icon->setPixmap(pixmap);
            auto* label = new QLabel(text, this);
            label->setObjectName(QString("legend ") + text);
            row->addWidget(icon);
            row->addWidget(label, 1);
            legend->addLayout(row);
        };
        struct Entry {
            StateFlag flag;
            const char* text;
        };
        // The table's order is the order of the legend rows. Each row appears only for a flag the
        // node has.
        static const Entry entries[] = {{FLAG_BROKEN, "Broken"},     {FLAG_NOT_VERIFIED, "Not Verified"},
                                        {FLAG_EXTERNAL, "External"}, {FLAG_VIRTUAL, "Virtual"},
                                        {FLAG_INLINED, "Inlined"},   {FLAG_MAPPED, "Mapped"}};
        for (const Entry& e : entries) {
            if (node.has(e.flag)) add_legend(flag_pixmap(e.flag), e.text);
            if (e.flag == FLAG_VIRTUAL && is_special_function(node.kind))
                add_legend(kind_pixmap(Kind::Special), "Special");
        }
        // Unknown is a kind, not a flag, so its row comes after all flag rows.
        if (node.kind == Kind::Unknown) add_legend(kind_pixmap(Kind::Unknown), "Unknown Type");
        legend->addStretch(1);
        layout->addLayout(legend);
    }
};

class DiagnosticsPage : public ui::PropertyPage {
  public:
    // One row per diagnostic, in the node's order. The type is a single character shown as it is.
    explicit DiagnosticsPage(const SiteNode& node) : ui::PropertyPage("Diagnostics") {
        setObjectName("diagnosticsPage");
        auto* layout = new QVBoxLayout(this);
        auto* list = new QTreeWidget(this);
        list->setObjectName("diagnostics");
        list->setRootIsDecorated(false);
        list->setHeaderLabels({"Line", "Type", "Message"});
        for (const Diagnostic& d : node.diagnostics) {
            auto* item = new QTreeWidgetItem(
                {QString::number(d.line), QString(QChar(d.type)), QString::fromStdString(d.message)});
            list->addTopLevelItem(item);
        }
        // Line and Type fit their contents; Message takes the rest of the width.
        list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        list->setMinimumSize(440, 200);
        layout->addWidget(list);
    }
};

} // namespace

// Pages are added in a fixed order: General 0, Diagnostics 1, Access 2, Activity 3. `page` counts
// in this order.
std::unique_ptr<ui::PropertySheet> make_properties_sheet(QWidget* parent, SiteDocument& document,
                                                         SiteNode& node, const QString& name, int page) {
    auto sheet = std::make_unique<ui::PropertySheet>(QString("Properties for %1").arg(name), parent);
    sheet->setObjectName("PropertiesSheet");
    sheet->add_page(std::make_unique<GeneralPage>(node));
    sheet->add_page(std::make_unique<DiagnosticsPage>(node));
    sheet->add_page(make_access_page(document, node));
    sheet->add_page(make_activity_page(document, node));
    // An index out of range picks the nearest page: -1 gives General, and 9 gives the last page.
    sheet->set_active_page(std::clamp(page, 0, sheet->page_count() - 1));
    return sheet;
}

void show_properties_sheet(QWidget* parent, SiteDocument& document, SiteNode& node, const QString& name,
                           int page) {
    // A new sheet is built on each call and destroyed when the modal run returns.
    std::unique_ptr<ui::PropertySheet> sheet = make_properties_sheet(parent, document, node, name, page);
    ui::exec_modal(*sheet);
}

} // namespace portico::sitelens::window
