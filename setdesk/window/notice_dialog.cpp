// notice_dialog.cpp -- the one-time page notice, the remote server question and the About box.
#include "notice_dialog.h"

#include "dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>

namespace ui = portico::ui;

namespace setdesk {

namespace {

// The icon is rendered at 32×32 and aligned to the top, so it stays beside the first line of
// wrapped text.
QLabel* icon_label(const QIcon& icon, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(icon.pixmap(32, 32));
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return label;
}

QDialogButtonBox* ok_buttons(QDialog* dialog, QDialogButtonBox::StandardButtons which) {
    auto* buttons = new QDialogButtonBox(which, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Drawing uses 32-unit coordinates scaled to the requested size. At size 16 the scale is 0.5, so
// the 22×20 page rectangle becomes 11×10 pixels. The transparent fill leaves only the drawn shapes
// visible.
QPixmap draw_icon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    // A property sheet: a tab row over a page.
    p.setPen(QPen(QColor(40, 40, 90), 1));
    p.setBrush(QColor(230, 230, 240));
    // The .5 offsets centre the 1-unit outlines on pixel rows and columns at the 32-unit scale, so
    // the edges stay sharp.
    p.drawRect(QRectF(3.5, 8.5, 22, 20));
    p.setBrush(QColor(250, 250, 255));
    p.drawRect(QRectF(3.5, 4.5, 8, 5));
    p.setBrush(QColor(200, 200, 215));
    p.drawRect(QRectF(11.5, 5.5, 8, 4));
    p.setPen(QPen(QColor(90, 90, 120), 1.5));
    for (double y : {14.0, 18.0, 22.0})
        p.drawLine(QPointF(7, y), QPointF(15, y));
    // A gear: the settings.
    QPainterPath gear;
    const QPointF centre(23, 22);
    // Eight teeth are placed at 45° steps. Each tooth is a 3.2×4 rectangle spanning 8 to 4 units
    // above the origin, rotated and then moved to the centre (23, 22). Since the disc has radius
    // 6, each tooth overlaps it by 2 units.
    for (int i = 0; i < 8; ++i) {
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        turn.rotate(i * 45.0);
        gear.addPolygon(turn.map(QPolygonF(QRectF(-1.6, -8, 3.2, 4))));
    }
    gear.addEllipse(centre, 6, 6);
    p.setPen(QPen(QColor(30, 60, 30), 1));
    p.setBrush(QColor(70, 150, 70));
    // simplified merges the teeth and disc into one outline, so the overlaps inside are not
    // stroked.
    p.drawPath(gear.simplified());
    p.setBrush(QColor(230, 230, 240));
    // The hub is filled with the page colour, so it reads as a hole.
    p.drawEllipse(centre, 2.2, 2.2);
    return pixmap;
}

} // namespace

// Each of the four sizes is drawn separately from the vector shapes instead of scaling one pixmap.
QIcon program_icon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(draw_icon(size));
    return icon;
}

PageNoticeDialog::PageNoticeDialog(QWidget* parent, const QString& text) : QDialog(parent) {
    setObjectName("page_notice");
    // The title is converted from its data and size, so exactly size() bytes are used and no
    // terminating null is needed.
    setWindowTitle(QString::fromUtf8(app_title.data(), app_title.size()));
    auto* message = new QLabel(text, this);
    message->setObjectName("notice_text");
    message->setWordWrap(true);
    // The minimum width is 46 'x' characters in the label's font, so word wrap cannot make the box
    // tall and narrow.
    message->setMinimumWidth(message->fontMetrics().horizontalAdvance(QString(46, 'x')));
    dont_display_ = new QCheckBox("Don't display this in the future", this);
    dont_display_->setObjectName("dont_display");

    auto* body = new QHBoxLayout;
    body->addWidget(icon_label(style()->standardIcon(QStyle::SP_MessageBoxInformation), this));
    body->addSpacing(8);
    body->addWidget(message, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addSpacing(8);
    layout->addWidget(dont_display_);
    layout->addWidget(ok_buttons(this, QDialogButtonBox::Ok));
    // A fixed size constraint sizes the dialog to its layout's hint and stops the user from
    // resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool PageNoticeDialog::dont_display() const {
    return dont_display_->isChecked();
}

void show_page_notice(QWidget* page, ConfigApp& app, uint32_t flag, const char* text) {
    // If the flag bit is already set, no dialog is shown. For example, with flags 0x4 and flag 0x4
    // the function returns at once.
    if (app.flags & flag) return;
    PageNoticeDialog notice(page, QString::fromUtf8(text));
    ui::exec_modal(notice);
    // The check box is read however the dialog closed, since the result of exec_modal is ignored.
    // This code only sets the bit and never clears it.
    if (notice.dont_display()) app.flags |= flag;
}

RemoteServerDialog::RemoteServerDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("remote_server");
    setWindowTitle("Remote Server");
    setWindowIcon(program_icon());
    // In the source text the four escaped backslashes become two backslashes in the shown prompt.
    auto* prompt = new QLabel("Enter the computer (host) name of the Web server you want to work with, "
                              "for example \\\\webhost:",
                              this);
    prompt->setWordWrap(true);
    prompt->setMinimumWidth(prompt->fontMetrics().horizontalAdvance(QString(44, 'x')));
    machine_ = new QLineEdit(this);
    machine_->setObjectName("machine");
    prompt->setBuddy(machine_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(machine_);
    layout->addWidget(ok_buttons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The name is returned exactly as typed, with no trimming.
QString RemoteServerDialog::machine() const {
    return machine_->text();
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("about_box");
    setWindowTitle("About Portico Server Admin");
    auto* line = new QLabel("Portico Server Admin (V1.0)", this);
    line->setObjectName("about_line");
    auto* body = new QHBoxLayout;
    body->addWidget(icon_label(program_icon(), this));
    body->addSpacing(12);
    body->addWidget(line, 1, Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addSpacing(8);
    layout->addWidget(ok_buttons(this, QDialogButtonBox::Ok));
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace setdesk
